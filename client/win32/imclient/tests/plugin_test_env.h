// Plug-in records for the tests of the windows that show them: one descriptor's text read the way the
// client reads its "plugins" folder at start, from a folder of the test's own that is removed again.
// The caller frees the records with qpcl::UnloadPlugins once no window shows them any more.
#pragma once

#include <windows.h>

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

}  // namespace qpcltest
