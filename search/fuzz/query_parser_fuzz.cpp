// libFuzzer target for the query parser: the first two bytes choose the index bits, the parse
// flags and whether the parser has the character converter (classes above 127, ideographic runs),
// the rest is a UTF-16 query text. Every run must answer 0 or one of the parser's codes,
// and the table (when made) is freed, so LeakSanitizer sees any entry the parser loses.
#include "search/query/parse_table.h"
#include "search/query/query_language.h"
#include "search/query/query_parser.h"
#include "search/fuzz/fuzz_converter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 0x20000) return 0;
    static constexpr ULONG kIndexBits[] = {0, 0x308, 0x108, 0x208, 0x708, 0x300, 0x008, 0x103};
    const ULONG indexBits = kIndexBits[data[0] & 7];
    const ULONG parseFlags = data[1] & 3;
    std::vector<unsigned short> text;
    for (std::size_t i = 2; i + 1 < size; i += 2) text.push_back(static_cast<unsigned short>(data[i] | data[i + 1] << 8));
    text.push_back(0);

    CQueryParser* parser = KSCreateIKSQueryParser();
    if (parser == nullptr) return 0;
    if ((data[1] & 4) && parser->Init(&ksfuzz::Converter()) != 0) std::abort();
    void* table = nullptr;
    ULONG position = 0;
    const HRESULT hr = parser->ParseQuery(text.data(), &table, &position, indexBits, parseFlags, nullptr, nullptr);
    parser->Release();
    if (hr == 0) {
        if (table == nullptr) std::abort();
        KSFreeParseTable(table);
        return 0;
    }
    if (table != nullptr) std::abort();
    // Only the parser's own codes.
    if ((static_cast<std::uint32_t>(hr) & 0xFFFFFF00u) != 0x8083F000u) std::abort();
    switch (static_cast<std::uint32_t>(hr) & 0xFF) {
    case 0x00: case 0x07: case 0x0A: case 0x0B: case 0x18: case 0x19: case 0x1A: case 0x1D: case 0x1E:
    case 0x1F: case 0x22: case 0x23: case 0x24: case 0x25: case 0x27: case 0x28: case 0x29: case 0x2A:
    case 0x2D: case 0x2F: case 0x30: case 0x31: case 0x3E:
        break;
    default:
        std::abort();
    }
    if (position > text.size() * 3 + 2) std::abort();
    return 0;
}
