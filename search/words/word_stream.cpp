// CKSWordStream: the word stream over one document stream, and the choice of its enumerators.
#include "search/words/word_stream.h"

#include "search/convert/table_file.h"
#include "search/include/ks_results.h"

#include <cstring>
#include <new>

namespace {

constexpr HRESULT kNotStarted = KSFailure(KS_COMP_OBJECT, KS_CODE_BAD_FORMAT);  // 0x8000F039
constexpr std::uint32_t kFormatUnreadable = 0x80000000u;
constexpr std::uint16_t kCommercialAt = 0x0040;

}  // namespace

HRESULT GetWordEnum(std::uint32_t format, const KSChrEnumArgs& args, const KS_WORDSTREAM_SETTINGS& settings,
                    std::unique_ptr<IKSWordEnum>* out)
{
    // This must come before MakeChrEnum, which masks bit 31 away: 0x80000011 would otherwise be
    // read as HTML.
    if ((format & kFormatUnreadable) != 0) return KS_RESERVATION;
    // Every enumerator reads a byte stream; the formats read straight from a storage have no
    // reader here, so such a document has no words rather than failing.
    if (args.stream == nullptr) return KS_RESERVATION;
    std::unique_ptr<IKSChrEnum> chars = MakeChrEnum(format, args);
    if (!chars) return KS_E_OUTOFMEMORY;
    const HRESULT hr = chars->Init();
    // KS_RESERVATION is a success code, so FAILED does not catch it. Either way *out is left as it
    // was.
    if (FAILED(hr) || hr == KS_RESERVATION) return hr;
    auto* words = new (std::nothrow) CKSWordEnum(std::move(chars), settings);
    if (words == nullptr) return KS_E_OUTOFMEMORY;
    out->reset(words);
    return hr;
}

IVNUnknown* CKSWordStream::Create(IUnknown* outer)
{
    return new (std::nothrow) CKSWordStream(outer);
}

// m_word stays set, so that a later GetNextWord can still put the end flag in the caller's record.
void CKSWordStream::ReleaseAll()
{
    m_wordEnum.reset();
    m_stream.Reset();
    m_storage.Reset();
    m_repository.Reset();
    m_convert.Reset();
    m_detect.Reset();
}

HRESULT CKSWordStream::Init(KS_WORDSTREAM_INIT* init)
{
    if (init == nullptr || init->format == 0 || init->settings == nullptr || init->wordInfo == nullptr ||
        init->repository == nullptr || init->charConvert == nullptr || init->detect == nullptr ||
        (init->stream == nullptr && init->storage == nullptr))
        return KS_E_INVALIDARG;

    // The old enumerator goes first, so a failure further down cannot leave words of the previous
    // document readable.
    m_wordEnum.reset();
    m_stream = ksift::ComPtr<IStream>::Share(init->stream);
    m_storage = ksift::ComPtr<IStorage>::Share(init->storage);
    m_repository = ksift::ComPtr<IKSRepository>::Share(init->repository);
    m_convert = ksift::ComPtr<IKSCharConvert>::Share(init->charConvert);
    m_detect = ksift::ComPtr<IKSDetect>::Share(init->detect);
    if (m_stream) m_stream->Seek(0, STREAM_SEEK_SET, nullptr);

    m_word = init->wordInfo;
    // GetNextWord clears only some fields for each word. This clears the rest once, among them
    // wordClass, wordNumber and the variants.
    std::memset(m_word, 0, sizeof(KS_WORDINFO));
    // The enumerators are given this member copy, not the caller's structure. Only the low three
    // option bits survive: 0xF becomes 7.
    m_settings = KS_WORDSTREAM_SETTINGS{init->settings->wordOptions & 7, init->settings->wordFlags & KS_WF_KEPT,
                                        init->settings->option, init->settings->wordChunk};
    m_format = init->format;
    m_charSet = init->baseCodePage;

    // The narrowing to short makes numbers above 32767 negative: 65001 is passed on as -535.
    const KSChrEnumArgs args{static_cast<short>(m_charSet), &m_settings, m_stream.Get(), m_convert.Get(),
                             m_repository.Get(), m_detect.Get()};
    const HRESULT hr = GetWordEnum(m_format, args, m_settings, &m_wordEnum);
    if (FAILED(hr) || hr == KS_RESERVATION) ReleaseAll();
    return hr;
}

HRESULT CKSWordStream::GetNextWord()
{
    if (m_word == nullptr) return kNotStarted;
    KS_WORDINFO& w = *m_word;
    if (!m_wordEnum) {
        // The end flag stops a caller that loops on the flags and does not look at the result.
        w.flags = KS_WORD_END;
        return kNotStarted;
    }
    // A clear flags field is what lets CKSWordEnum enter its loop, and length 0 makes the next
    // character the word's first. The text of punct is not cleared, so punctCount tells whether it
    // belongs to this word.
    w.userValue = 0;
    w.field = 0;
    w.flags = 0;
    w.digitCount = 0;
    w.text[0] = 0;
    w.wordState = 0;
    w.length = 0;
    w.punctCount = 0;
    w.variantCount = 0;

    HRESULT hr = m_wordEnum->GetNextWord(&w);
    // CKSWordEnum sets the end flag for every non-zero result, failures included, so it has to be
    // taken off here.
    if (FAILED(hr)) {
        // A document cut off by a failure is not a finished document: the caller sees the failure.
        w.flags &= ~KS_WORD_END;
    } else if (hr != KS_OK) {
        hr = KS_RESERVATION;
        w.flags |= KS_WORD_END;
    }
    // This also runs after the end or a failure, since the last word may have come with that
    // result. The class tested is that of the word's first character.
    if (w.length > 0 && (w.wordState & KS_WORDSTATE_JOINED) != 0 && (w.wordClass & kschr::ATTR_WORD4) == 0 &&
        w.field != KS_FIELD_META_NAME)
        AddVariants(w);
    return hr;
}

// A word of n non-empty segments gives n(n+1)/2 runs, the whole word among them. With the hyphen
// as join character, "a-b-c" has bounds 0, 1, 3, 5 and yields a, a-b, a-b-c, b, b-c and c.
void CKSWordStream::AddVariants(KS_WORDINFO& w)
{
    // Segment bounds: 0, each join character (at most 47), the length.
    std::uint16_t bounds[KS_MAX_JOIN_SPLITS + 2];
    int joins = 0;
    bounds[0] = 0;
    // Once the limit on splits is reached, later join characters simply stay inside the last
    // segment.
    for (std::uint16_t i = 0; i < w.length && joins < KS_MAX_JOIN_SPLITS; ++i) {
        unsigned short attributes = 0;
        if (m_convert) m_convert->UnicodeChrAttrib(w.text[i], &attributes);
        if ((attributes & kschr::ATTR_JOIN) != 0) bounds[++joins] = i;
    }
    bounds[joins + 1] = w.length;

    int count = 0;
    const auto add = [&](int start, int length) {
        w.variants[count++] = KS_WORDVARIANT{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length)};
    };
    for (int i = 0; i <= joins; ++i) {
        // Every segment but the first starts one past its join character.
        const int start = bounds[i] + (i > 0 ? 1 : 0);
        for (int k = i; k <= joins; ++k) {
            const int length = bounds[k + 1] - start;
            // An empty run (a join character at either end, possible with some tables) would read
            // as the list's terminator.
            if (length <= 0 || count >= KS_VARIANT_LIMIT) continue;
            add(start, length);
            // For "a@bc", with the at-sign as join character, this adds (1, 3) after (2, 2). The
            // limit was tested before the first add only, so count can reach KS_VARIANT_LIMIT + 1,
            // and the terminator needs one entry more.
            if (start > 0 && w.text[start - 1] == kCommercialAt) add(start - 1, length + 1);
        }
    }
    if (count > 0) w.variants[count] = KS_WORDVARIANT{0, 0};
    w.variantCount = static_cast<std::uint16_t>(count);
}

HRESULT CKSWordStream::ChangeSettings(ULONG, ULONG)
{
    return KS_E_NOTSUPPORTED;
}
