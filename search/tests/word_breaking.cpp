// Test helpers for word streams.
#include "search/tests/word_breaking.h"

#include <gtest/gtest.h>

#include <memory>

namespace kstest {

// Runs a word stream over bytes in memory and keeps what it hands out. Break builds the stream and
// gives Init one record; ReadAll then calls GetNextWord until the result is not KS_OK, and Capture
// copies the record after each call that left a word, because the next call uses the same record.
// Text and punct are copied by their counts, and the variants are cut out of the copied text.
// DocumentRepository serves configured content and title, and Utf8 makes text printable.
CapturedWord Capture(const KS_WORDINFO& record)
{
    CapturedWord word;
    word.text.assign(reinterpret_cast<const char16_t*>(record.text), record.length);
    word.number = record.wordNumber;
    word.field = record.field;
    word.flags = record.flags;
    word.style = record.style;
    word.digitCount = record.digitCount;
    word.wordState = record.wordState;
    word.punct.assign(reinterpret_cast<const char16_t*>(record.punct), record.punctCount);
    for (int i = 0; i < record.variantCount; ++i) {
        const KS_WORDVARIANT v = record.variants[i];
        word.variants.push_back(word.text.substr(v.start, v.length));
    }
    return word;
}

HRESULT ReadAll(IKSWordStream* stream, const KS_WORDINFO& record, std::vector<CapturedWord>* out)
{
    for (int calls = 0; calls < 100000; ++calls) {
        const HRESULT hr = stream->GetNextWord();
        // Captures before looking at the result, so a word delivered together with the ending or
        // failing result is kept.
        if (record.length > 0) out->push_back(Capture(record));
        if (hr != KS_OK) return hr;
    }
    ADD_FAILURE() << "the word stream does not end";
    return KS_OK;
}

BrokenText WordEnvironment::Break(const Bytes& bytes, ULONG format, unsigned short charSet, ULONG wordFlags,
                                  ULONG wordOptions)
{
    BrokenText result;
    auto record = std::make_unique<KS_WORDINFO>();
    // The settings take the options first and the flags second, the reverse of Break's parameters.
    KS_WORDSTREAM_SETTINGS settings{wordOptions, wordFlags, 0, 0};
    auto stream = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    MemoryStream* bytesStream = MakeStream(host, bytes);
    KS_WORDSTREAM_INIT init{format, charSet, &settings, record.get(), &repository, bytesStream, nullptr,
                            convert.Get(), nullptr, detect.Get(), nullptr};
    result.init = stream->Init(&init);
    bytesStream->Release();
    // When Init fails, last stays 0 and words stays empty, so init has to be checked first.
    if (result.init == KS_OK) result.last = ReadAll(stream.Get(), *record, &result.words);
    return result;
}

HRESULT DocumentRepository::GetContentStream(IKSDataItem*, ULONG* format, IStorage** storage, IStream** stream)
{
    if (FAILED(contentResult)) return contentResult;
    if (contentFormat != 0) *format = contentFormat;
    if (contentStorage != nullptr) {
        contentStorage->AddRef();
        *storage = contentStorage;
    } else {
        *stream = MakeStream(m_host, content);
    }
    // Returns the configured result rather than S_OK, so a success code such as S_FALSE reaches
    // the caller along with the stream or storage.
    return contentResult;
}

HRESULT DocumentRepository::GetTitleStream(IKSDataItem*, ULONG* format, IStream** stream)
{
    if (titleResult != S_OK) return titleResult;
    *format = titleFormat;
    *stream = MakeStream(m_host, title);
    return S_OK;
}

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (const char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace kstest
