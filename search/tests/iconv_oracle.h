// iconv as an independent oracle for the character tables: one character at a time, flushed.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kstest {

class IconvOracle {
  public:
    IconvOracle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvOracle()
    {
        if (Ok()) iconv_close(m_cd);
    }
    IconvOracle(const IconvOracle&) = delete;
    IconvOracle& operator=(const IconvOracle&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // All of `input` converted, or nothing when iconv refuses any of it.
    std::optional<std::vector<std::uint8_t>> Convert(const std::vector<std::uint8_t>& input)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> in(input.begin(), input.end());
        std::vector<char> out(input.size() * 8 + 16);
        char* inPtr = in.data();
        char* outPtr = out.data();
        std::size_t inLeft = in.size(), outLeft = out.size();
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
            return std::nullopt;
        if (iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        return std::vector<std::uint8_t>(out.data(), outPtr);
    }

  private:
    iconv_t m_cd;
};

// `text` (UTF-16) in `charset`, through iconv.
inline std::vector<std::uint8_t> Encode(const char* charset, const std::u16string& text)
{
    IconvOracle oracle(charset, "UTF-16LE");
    std::vector<std::uint8_t> in;
    for (char16_t c : text) {
        in.push_back(static_cast<std::uint8_t>(c & 0xFF));
        in.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return oracle.Convert(in).value_or(std::vector<std::uint8_t>{});
}

}  // namespace kstest
