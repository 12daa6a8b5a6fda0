// libFuzzer target for the conversion-table loader: the input is a table file, read as it is and
// once more behind a valid signature and version (so the fuzzer spends its time on the records and
// segments). Every lookup of every family then runs over it with a small cache budget, so segments
// are loaded and dropped. AddressSanitizer catches any read past the input or the loaded data.
#include "search/convert/char_convert.h"
#include "search/tests/test_host.h"

#include <cstring>
#include <vector>

namespace {

void Exercise(const std::uint8_t* data, std::size_t size)
{
    kstest::HostState host;
    KSCharConvert convert(nullptr);
    kstest::MemoryStream* stream = kstest::MakeStream(host, kstest::Bytes(data, data + size));
    const HRESULT init = convert.Init(34816, stream);
    stream->Release();
    if (init != 0) return;

    unsigned short unit = 0;
    unsigned char byte = 0;
    for (short set = -1; set < 70; ++set) {
        for (unsigned code : {0u, 0x41u, 0xFFu})
            convert.FAST_SingleByteChrToUnicode(set, static_cast<unsigned char>(code), &unit);
        for (unsigned segment = 0; segment < 8; ++segment) {
            const auto ch = static_cast<unsigned short>(segment * 8192 + 0x41);
            convert.FAST_UnicodeToSingleByteChr(set, ch, &byte);
            unsigned char out[3];
            short count = 0;
            convert.UnicodeToMultiByteChr(set, ch, 3, &count, out);
            unsigned char pair[3] = {static_cast<unsigned char>(segment * 32 + 0x8F), 0xA1, 0xA2};
            convert.MultiByteChrToUnicode(set, 2, pair, &unit);
        }
    }
    for (unsigned segment = 0; segment < 8; ++segment) {
        const auto ch = static_cast<unsigned short>(segment * 8192 + 0x1FFF);
        convert.UppercaseUnicodeChr(ch, &unit);
        convert.LowercaseUnicodeChr(ch, &unit);
        convert.UnicodeBaseChr(ch, &unit);
        convert.UnicodeChrAttrib(ch, &unit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Exercise(data, size);
    if (size >= 11) {
        std::vector<std::uint8_t> patched(data, data + size);
        std::memcpy(patched.data(), "KS_CHRCNV\x02\x00", 11);
        Exercise(patched.data(), patched.size());
    }
    return 0;
}
