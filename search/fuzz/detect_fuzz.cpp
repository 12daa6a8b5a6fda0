// libFuzzer target for the detector: format recognition on the exact bytes (no padding, so any read
// past them is seen), the stream forms of format, Japanese encoding and text character-set
// detection, and language identification of the bytes as 8-bit and as UTF-16 text.
#include "search/detect/detect.h"
#include "search/detect/stream_type.h"
#include "search/detect/text_encoding.h"
#include "search/tests/test_host.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x10000) return 0;
    if (size > 0) {
        const std::vector<std::uint8_t> head(data, data + std::min<std::size_t>(size, KS_DETECT_BLOCK));
        DetectFormatFromBytes(head.data(), static_cast<ULONG>(head.size()));
    }
    const std::vector<std::uint8_t> exact(data, data + size);
    KSGuessTextCharSet(exact.data(), exact.size(), true, 2);
    kstest::HostState host;
    kstest::MemoryStream* stream = kstest::MakeStream(host, kstest::Bytes(data, data + size));
    CKSDetect detect(nullptr);
    ULONG result = 0;
    detect.DetectStreamType(stream, &result);
    detect.DetectJapaneseEncoding(stream, &result);
    short charSet = 0;
    KSGuessStreamCharSet(stream, 2, &charSet);
    stream->Release();

    std::vector<unsigned char> narrow(data, data + size);
    narrow.push_back(0);
    short language = 0;
    detect.DetectChrBuffLang(narrow.data(), &language);
    std::vector<unsigned short> wide(size / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        wide[i / 2] = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
    unsigned short wideLanguage = 0;
    detect.DetectUCBuffLang(wide.data(), &wideLanguage);
    return 0;
}
