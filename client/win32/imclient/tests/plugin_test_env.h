// Plug-in records for the tests of the windows that show them: one descriptor's text read the way the
// client reads its "plugins" folder at start, from a folder of the test's own that is removed again;
// and the bytes of a plug-in's one-colour picture file.
// The caller frees the records with qpcl::UnloadPlugins once no window shows them any more.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/win32/imclient/plugin_loader.h"

namespace qpcltest {

// COM is initialised on the calling thread.
inline void LoadDescriptorText(const std::string& xml)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qpcl-plugins-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    std::filesystem::create_directories(folder);
    std::ofstream(std::filesystem::path(folder + L"test.plx"), std::ios::binary) << xml;
    qpcl::LoadPluginsFrom(folder);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A 24-bit ".bmp" of `width` x `height` in one colour.
inline std::string SolidBitmap(int width, int height, COLORREF color)
{
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t pixels = static_cast<uint32_t>(stride * height);
    std::string bytes(54 + pixels, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
            bytes[at] = static_cast<char>(GetBValue(color));
            bytes[at + 1] = static_cast<char>(GetGValue(color));
            bytes[at + 2] = static_cast<char>(GetRValue(color));
        }
    return bytes;
}

}  // namespace qpcltest
