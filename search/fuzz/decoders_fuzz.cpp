// libFuzzer target for the byte decoders over the generated conversion tables, and for the
// converter's string operations on the same bytes. The first input byte picks the character set, the
// second when to put a decoder for another set (the third byte) on the same byte buffer; the rest is
// the document. Traps when a decoder hands out more units than the document has bytes (each unit
// consumes at least one byte) or a string operation writes past what it was given.
#include "search/decode/chr_strm.h"
#include "search/fuzz/fuzz_converter.h"

#include <vector>

namespace {

constexpr short kSets[] = {2,  25, 26, 27, 31, 55, 59, 64, 65, 66, 0,  1,
                           24, 28, 33, 29, 30, 57, 58, 60, 61, 62, 63, 40};

using ksfuzz::Check;
using ksfuzz::Converter;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3 || size > 0x8000) return 0;
    KSCharConvert& convert = Converter();
    const short set = kSets[data[0] % std::size(kSets)];
    const short next = kSets[data[2] % std::size(kSets)];
    const std::size_t switchAt = data[1];
    const kstest::Bytes document(data + 3, data + size);

    kstest::HostState host;
    kstest::MemoryStream* stream = kstest::MakeStream(host, document);
    auto* buffer = new CKSIOStrmBuffer(stream);
    stream->Release();
    auto decoder = CreateChrStrm(set, buffer, &convert);
    std::size_t units = 0;
    while (decoder->GetChr() >= 0) {
        Check(++units <= document.size());
        if (units == switchAt) decoder = CreateChrStrm(next, buffer, &convert);
    }
    Check(decoder->GetOffset() <= document.size());
    decoder.reset();
    buffer->Release();

    // The string operations on exactly-sized copies, so that any overrun is seen.
    const auto length = static_cast<unsigned short>(document.size());
    std::vector<unsigned char> bytes(document.begin(), document.end());
    std::vector<unsigned short> text(document.size() + 1);
    convert.MultiByteStrToUnicode(set, 0, '?', length, bytes.data(), static_cast<unsigned short>(text.size()),
                                  text.data());
    Check(bytes ==
          std::vector<unsigned char>(document.begin(), document.end()));  // the input stays as it was
    std::vector<unsigned short> units16(document.size() / 2);
    for (std::size_t i = 0; i < units16.size(); ++i)
        units16[i] = static_cast<unsigned short>(document[2 * i] | document[2 * i + 1] << 8);
    std::vector<unsigned char> out(units16.size() * 2 + 2);
    convert.UnicodeToMultiByteStr(set, 0, 0x3F3F, static_cast<unsigned short>(units16.size()), units16.data(),
                                  static_cast<unsigned short>(out.size()), out.data());
    std::vector<unsigned short> cased(units16.size());
    convert.UppercaseUnicodeStr(static_cast<unsigned short>(units16.size()), units16.data(),
                                static_cast<unsigned short>(cased.size()), cased.data());
    return 0;
}
