// Hand-made installer packages for tests: every trailer field as given, so that each limit of the
// reader can be broken on its own.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace extractortest {

using Bytes = std::vector<uint8_t>;

inline void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

inline Bytes Compress(const Bytes& data)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 6);
    out.resize(size);
    return out;
}

inline Bytes Pattern(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    return bytes;
}

// The content of every entry whose offset is left at -1.
inline Bytes RawContent() { return Pattern(50, 6); }

struct RawPackage {
    std::vector<std::pair<std::string, int64_t>> entries = {{"setup.exe", -1}};  // -1: the one real stream
    int64_t count = -1;                                                        // -1: the entries' number
    std::string command = "setup.exe /update";
    int64_t commandLength = -1;
    std::string magic = "QPAUEXTRACTOR";
    size_t cut = 0;  // bytes cut from the end
};

// The program bytes, one zlib stream, then the trailer as `raw` describes it.
inline Bytes WriteRawPackage(const Bytes& program, const RawPackage& raw)
{
    Bytes data = program;
    const auto offset = uint32_t(data.size());
    const Bytes stream = Compress(RawContent());
    data.insert(data.end(), stream.begin(), stream.end());
    for (const auto& [name, entryOffset] : raw.entries) {
        PutU32(data, entryOffset < 0 ? offset : uint32_t(entryOffset));
        PutText(data, name);
        PutU32(data, uint32_t(name.size()));
    }
    PutU32(data, raw.count < 0 ? uint32_t(raw.entries.size()) : uint32_t(raw.count));
    PutText(data, raw.command);
    PutU32(data, raw.commandLength < 0 ? uint32_t(raw.command.size()) : uint32_t(raw.commandLength));
    PutText(data, raw.magic);
    data.resize(data.size() - raw.cut);
    return data;
}

}  // namespace extractortest
