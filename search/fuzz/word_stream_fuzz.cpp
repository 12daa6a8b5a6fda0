// libFuzzer target for the word stream over the generated conversion tables. The first input byte
// picks the character set, the second the boundaries to record and the format; the rest is the
// document. Traps when the word record leaves its bounds (text, punctuation, variants), a word
// number is out of order, or the stream does not end within one word per document byte.
#include "search/ksift.h"
#include "search/tests/test_host.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr unsigned short kSets[] = {2, 25, 26, 27, 31, 55, 59, 64, 65, 66, 0, 1, 24, 28, 33, 200};
constexpr ULONG kFormats[] = {1, 17, 67, 26, 0x400000FBu, 0x80000001u};

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

struct Engine {
    kstest::HostState host;
    kstest::MemoryRepository repository{host};
    IKSCharConvert* convert = CreateIKSCharConvert();
    IKSDetect* detect = CreateIKSDetect();

    Engine()
    {
        std::ifstream in(KSIFT_CHAR_TABLES_PATH, std::ios::binary);
        kstest::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        kstest::MemoryStream* stream = kstest::MakeStream(host, bytes);
        Check(convert->Init(0x30000, stream) == 0);
        stream->Release();
    }
};

Engine& TheEngine()
{
    static Engine* engine = new Engine;
    return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 0x10000) return 0;
    Engine& engine = TheEngine();
    const unsigned short set = kSets[data[0] % std::size(kSets)];
    const ULONG wordFlags = data[1] & 0x0E;
    const ULONG format = kFormats[(data[1] >> 4) % std::size(kFormats)];
    kstest::HostState host;
    kstest::MemoryStream* stream = kstest::MakeStream(host, kstest::Bytes(data + 2, data + size));

    auto record = std::make_unique<KS_WORDINFO>();
    KS_WORDSTREAM_SETTINGS settings{0, wordFlags, 0, 0};
    IKSWordStream* words = CreateIKSWordStream();
    KS_WORDSTREAM_INIT init{format, set, &settings, record.get(), &engine.repository, stream, nullptr,
                            engine.convert, nullptr, engine.detect, nullptr};
    const HRESULT started = words->Init(&init);
    stream->Release();
    if (started == 0) {
        std::uint32_t lastNumber = 0;
        for (std::size_t calls = 0;; ++calls) {
            Check(calls <= size);
            const HRESULT hr = words->GetNextWord();
            const KS_WORDINFO& w = *record;
            Check(w.length <= 511 && w.punctCount <= 50 && w.digitCount <= w.length);
            Check(w.variantCount <= 2046);
            if (w.length > 0) {
                Check(w.text[w.length] == 0);
                Check(w.wordNumber == lastNumber + 1);
                lastNumber = w.wordNumber;
            }
            for (int i = 0; i < w.variantCount; ++i)
                Check(w.variants[i].length > 0 && w.variants[i].start + w.variants[i].length <= w.length);
            if (hr != 0) break;
        }
    }
    words->Release();
    Check(host.LiveStreams() == 0);
    return 0;
}
