// Test helpers for the character enumerators.
#include "search/tests/chr_enum_helpers.h"

#include <gtest/gtest.h>

namespace kstest {

// Collects what an enumerator hands out and renders it as plain text or as tokens with their field
// numbers, so tests can compare strings. It also supplies the input bytes and one shared
// converter.
std::u16string Drained::Text() const
{
    std::u16string text;
    for (const KS_CHR_INFO& c : chars)
        text.push_back(static_cast<char16_t>(c.chr));
    return text;
}

std::string Drained::Tokens() const
{
    std::string out;
    std::u16string run;
    std::uint32_t field = 0;
    const auto flush = [&] {
        if (run.empty()) return;
        if (!out.empty()) out += ' ';
        out += Utf8(run) + "@" + std::to_string(field);
        run.clear();
    };
    for (const KS_CHR_INFO& c : chars) {
        if (c.chr == ' ' || c.chr == '\t' || c.chr == '\r' || c.chr == '\n' || c.chr == 0x200B || c.chr == 0) {
            flush();
            continue;
        }
        // A token carries the field of its first character; a field change inside a run does not
        // split it. "ab" in field 1, a blank and "c" in field 2 give "ab@1 c@2".
        if (run.empty()) field = c.field;
        run.push_back(static_cast<char16_t>(c.chr));
    }
    // The last run may have no blank after it to trigger the flush.
    flush();
    return out;
}

Drained Drain(IKSChrEnum& chrEnum, std::size_t limit)
{
    Drained d;
    for (;;) {
        KS_CHR_INFO info{};
        const HRESULT hr = chrEnum.GetNextChrInfo(&info);
        if (hr != 0) {
            d.end = hr;
            EXPECT_EQ(info.chr, 0xFFFF);
            return d;
        }
        d.chars.push_back(info);
        // On this exit the end result stays 0, unlike after a normal end.
        if (d.chars.size() >= limit) {
            ADD_FAILURE() << "the enumerator does not end";
            return d;
        }
    }
}

IKSCharConvert* SharedConverter()
{
    // Declared before the converter, so it is destroyed after it. The returned pointer is
    // borrowed; the static keeps the reference.
    static HostState host;
    static ksift::ComPtr<IKSCharConvert> convert = MakeConverter(host, GeneratedTables());
    return convert.Get();
}

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Utf16Bytes(const std::string& utf8, bool littleEndian, bool mark)
{
    std::u16string text = Utf16(utf8);
    if (mark) text.insert(text.begin(), u'\uFEFF');
    Bytes out;
    for (char16_t c : text) {
        const auto lo = static_cast<std::uint8_t>(c & 0xFF);
        const auto hi = static_cast<std::uint8_t>(c >> 8);
        out.push_back(littleEndian ? lo : hi);
        out.push_back(littleEndian ? hi : lo);
    }
    return out;
}

}  // namespace kstest
