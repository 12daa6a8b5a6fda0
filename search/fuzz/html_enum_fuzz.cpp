// libFuzzer target for the HTML character enumerator. The first byte picks the character set of the
// bytes; the rest is the document. Traps when a pass hands out more characters than the document
// can give, or when Reset does not give the same pass again.
#include "search/fuzz/fuzz_converter.h"
#include "search/text/html_chr_enum.h"

#include <vector>

namespace {

constexpr short kSets[] = {2, 66, 64, 65, 33, 1, 25, 26, 27, 31, 55, 59, 28, 18, 40};

struct Record {
    std::uint16_t chr;
    std::uint32_t style;
    std::uint32_t field;
    bool operator==(const Record&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0x10000) return 0;
    static IKSDetect* detect = CreateIKSDetect();
    KSCharConvert& convert = ksfuzz::Converter();
    const kstest::Bytes document(data + 1, data + size);
    kstest::HostState host;
    kstest::MemoryStream* stream = kstest::MakeStream(host, document);
    CKSHTMLChrEnum chrEnum(
        KSChrEnumArgs{kSets[data[0] % std::size(kSets)], nullptr, stream, &convert, nullptr, detect});
    stream->Release();
    if (chrEnum.Init() != 0) return 0;
    // Meta contents are read twice and every tag gives at most one break: four units a byte is ample.
    const std::size_t limit = 4 * document.size() + 16;
    std::vector<Record> passes[2];
    for (auto& pass : passes) {
        KS_CHR_INFO info{};
        HRESULT hr = 0;
        while ((hr = chrEnum.GetNextChrInfo(&info)) == 0) {
            pass.push_back({info.chr, info.style, info.field});
            ksfuzz::Check(pass.size() <= limit);
        }
        ksfuzz::Check(hr == 1 && info.chr == 0xFFFF);
        ksfuzz::Check(chrEnum.Reset() == 0);
    }
    ksfuzz::Check(passes[0] == passes[1]);
    return 0;
}
