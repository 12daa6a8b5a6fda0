// libFuzzer target for the XML character enumerator. The first byte chooses the paragraph flag and
// whether an XML declaration is put before the rest (so that the body is explored); the rest is
// the document. Traps when a pass does not end within what the document and the expansion budget
// allow, or when a character record is malformed.
#include "search/fuzz/fuzz_converter.h"
#include "search/text/xml_chr_enum.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0x10000) return 0;
    KSCharConvert& convert = ksfuzz::Converter();
    kstest::Bytes document;
    if ((data[0] & 1) != 0) {
        const std::string declaration = "<?xml version=\"1.0\"?>";
        document.assign(declaration.begin(), declaration.end());
    }
    document.insert(document.end(), data + 1, data + size);

    kstest::HostState host;
    kstest::MemoryStream* stream = kstest::MakeStream(host, document);
    KS_WORDSTREAM_SETTINGS settings{0, (data[0] & 2) != 0 ? 8u : 0u, 0, 0};
    CKSXMLChrEnum chrEnum(KSChrEnumArgs{2, &settings, stream, &convert, nullptr, nullptr});
    stream->Release();
    if (chrEnum.Init() != 0) return 0;
    const std::size_t limit = 2 * std::size_t{CKSXMLChrEnum::kExpansionBudget} + 4 * document.size() + 16;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t count = 0;
        KS_CHR_INFO info{};
        HRESULT hr = 0;
        while ((hr = chrEnum.GetNextChrInfo(&info)) == 0) {
            ksfuzz::Check(++count <= limit);
            ksfuzz::Check(info.field == 0 || (info.field >= 103 && info.field <= 106));
            ksfuzz::Check(info.style == 0 && info.language == 0);
        }
        ksfuzz::Check(hr == 1 && info.chr == 0xFFFF);
        if (chrEnum.Reset() != 0) break;
    }
    return 0;
}
