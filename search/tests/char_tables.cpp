// Test helpers for the character converter.
#include "search/tests/char_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kstest {

// Reads the conversion-table file and builds converters from it or from small hand-made tables.
// Table bytes reach a converter as a stream handed to Init, so generated and hand-made contents
// take the same path.
const Bytes& GeneratedTables()
{
    static const Bytes bytes = [] {
        std::ifstream in(KSIFT_CHAR_TABLES_PATH, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

ksift::ComPtr<IKSCharConvert> MakeConverter(HostState& host, const Bytes& tables, ULONG budget)
{
    auto convert = ksift::ComPtr<IKSCharConvert>::Adopt(CreateIKSCharConvert());
    MemoryStream* stream = MakeStream(host, tables);
    EXPECT_EQ(convert->Init(budget, stream), 0);
    stream->Release();  // the converter holds its own reference
    return convert;
}

kschr::TableContents EmptyTable(int sets)
{
    kschr::TableContents contents;
    contents.families[kschr::kToUnicode].resize(sets);
    contents.families[kschr::kFromUnicode].resize(sets);
    // Relies on the map families being numbered consecutively from kLowerCase to kAttributes.
    for (int f = kschr::kLowerCase; f <= kschr::kAttributes; ++f)
        contents.families[f].resize(1);
    return contents;
}

std::u16string Utf16(const std::string& utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone decides the length, so the input must be valid UTF-8 with no
        // four-byte sequences. For é, 0xC3 gives length 2 and payload 3, and 0xA9 makes it 3 << 6
        // | 0x29 = 0xE9.
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        char16_t unit = length == 1 ? c : length == 2 ? (c & 0x1F) : (c & 0x0F);
        for (int k = 1; k < length; ++k)
            unit = static_cast<char16_t>(unit << 6 | (utf8[i + k] & 0x3F));
        out.push_back(unit);
        i += length;
    }
    return out;
}

}  // namespace kstest
