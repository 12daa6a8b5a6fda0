// CKSDetect: format, language and Japanese encoding detection.
#include "search/detect/detect.h"

#include "search/detect/japanese_encoding.h"
#include "search/detect/stream_type.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Answers the detector's requests by passing the real work on: format to DetectFormatFromBytes,
// Japanese encoding to KSDetectJapaneseStream, and language to a Lingua object shared by both text
// methods. Language codes are looked up in a fixed table instead. Both text methods check their
// arguments, make sure the Lingua exists, run it with a word limit and let Answer turn its result
// into a language number and an HRESULT.
struct LanguageCode {
    char code[3];
    unsigned short number;
};

// Numbers 1 to 15 must stay in the order of Lingua's language ids, because Answer forms them as id
// + 1. The pairs pr/pt and ja/jp each share a number.
constexpr LanguageCode kLanguageCodes[] = {
    {"en", 1},  {"fr", 2},  {"de", 3},  {"es", 4},  {"it", 5},  {"nl", 6},  {"sv", 7},  {"da", 8},
    {"no", 9},  {"pr", 10}, {"pt", 10}, {"fi", 11}, {"id", 12}, {"tr", 13}, {"ru", 14}, {"el", 15},
    {"zh", 16}, {"he", 17}, {"ja", 18}, {"jp", 18}, {"ko", 19}, {"pl", 20}, {"ar", 21},
};

constexpr std::uint16_t kCharWordLimit = 60;
constexpr std::uint16_t kWideWordLimit = 100;

}  // namespace

IVNUnknown* CKSDetect::Create(IUnknown* outer)
{
    return new (std::nothrow) CKSDetect(outer);
}

HRESULT CKSDetect::DetectStreamType(IStream* stream, ULONG* format)
{
    if (stream == nullptr || format == nullptr) return KS_E_INVALIDARG;
    if (const HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
    std::uint8_t head[KS_DETECT_BLOCK];
    ULONG n = 0;
    // A stream may return fewer bytes than asked for, so reading goes on until the block is full
    // or a read brings nothing.
    while (n < KS_DETECT_BLOCK) {
        ULONG got = 0;
        if (const HRESULT hr = stream->Read(head + n, KS_DETECT_BLOCK - n, &got); FAILED(hr)) return hr;
        if (got == 0) break;
        // The clamp keeps n within the block whatever count the stream reports.
        n += std::min(got, KS_DETECT_BLOCK - n);
    }
    if (n == 0) {
        *format = KS_FORMAT_EMPTY;
        return KS_INDEX_OK;
    }
    *format = DetectFormatFromBytes(head, n);
    return KS_OK;
}

HRESULT CKSDetect::MapLangCodeToInt(unsigned char* code, unsigned short* language)
{
    if (code == nullptr || language == nullptr) return KS_E_INVALIDARG;
    *language = 0;
    // Compares two bytes, so the caller's code needs no terminating NUL.
    for (const LanguageCode& entry : kLanguageCodes)
        if (std::memcmp(entry.code, code, 2) == 0) *language = entry.number;
    return KS_OK;
}

bool CKSDetect::EnsureLingua()
{
    // After a failed allocation the pointer stays null, and the next request tries again.
    if (!m_lingua) m_lingua.reset(new (std::nothrow) Lingua());
    return m_lingua != nullptr;
}

HRESULT CKSDetect::Answer(int result, LG_LANGUAGE_ID id, int* language)
{
    // Lingua counts from 0 and the numbers from 1, so id 2 becomes 3, the number of "de". Text
    // with too few words or no score ends up as 0 with KS_RESERVATION.
    if (result == LG_FOUND) {
        *language = id + 1;
        return KS_OK;
    }
    *language = 0;
    return result == LG_NO_TEXT ? KS_E_INVALIDARG : KS_RESERVATION;
}

HRESULT CKSDetect::DetectChrBuffLang(unsigned char* text, short* language)
{
    if (text == nullptr || language == nullptr) return KS_E_INVALIDARG;
    if (!EnsureLingua()) return KS_E_OUTOFMEMORY;
    LG_LANGUAGE_ID id = -1;
    int number = 0;
    const int result = m_lingua->IdentifyLanguage(text, id, kCharWordLimit);
    const HRESULT hr = Answer(result, id, &number);
    *language = static_cast<short>(number);
    return hr;
}

HRESULT CKSDetect::DetectUCBuffLang(unsigned short* text, unsigned short* language)
{
    if (text == nullptr || language == nullptr) return KS_E_INVALIDARG;
    if (!EnsureLingua()) return KS_E_OUTOFMEMORY;
    std::size_t length = 0;
    // The length in units, at most 100, becomes the word limit. It does not cut the text: Lingua
    // reads on to the NUL or to that many words.
    while (text[length] != 0 && length < kWideWordLimit)
        ++length;
    LG_LANGUAGE_ID id = -1;
    int number = 0;
    const int result = m_lingua->IdentifyLanguage(text, id, static_cast<std::uint16_t>(length));
    const HRESULT hr = Answer(result, id, &number);
    *language = static_cast<unsigned short>(number);
    return hr;
}

HRESULT CKSDetect::DetectJapaneseEncoding(IStream* stream, ULONG* encoding)
{
    if (stream == nullptr || encoding == nullptr) return KS_E_INVALIDARG;
    return KSDetectJapaneseStream(stream, encoding);
}
