// Fixed-width little-endian encoding, the byte order of the system's wire and file formats: put into a
// buffer, append to a string, decode from bytes. The caller sees to it that the bytes are there.
// Header only; any thread.
#pragma once

#include <cstdint>
#include <string>

inline void PutFixed16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutFixed32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendFixed16(std::string* out, uint16_t value)
{
    uint8_t bytes[2];
    PutFixed16(bytes, value);
    out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline void AppendFixed32(std::string* out, uint32_t value)
{
    uint8_t bytes[4];
    PutFixed32(bytes, value);
    out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline uint16_t DecodeFixed16(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t DecodeFixed32(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
