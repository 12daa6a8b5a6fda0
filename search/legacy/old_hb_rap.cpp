// CKSOldHBRap: words from an external breaker of the older generation.
#include "search/legacy/old_hb_rap.h"

#include "search/convert/table_file.h"
#include "search/include/ks_results.h"

#include <cstring>
#include <new>

namespace {

// Drives an external breaker through start, next and stop functions that share one control block.
// Init wraps the document stream in a buffered reader and starts the breaker, which pulls its
// bytes through the GetByte callback. GetNextWord clears the word part of the block, calls next
// and converts the reported bytes to UTF-16 in the caller's record. The callback can only answer
// -1 for a failed read, so the failure is kept aside and returned by GetNextWord. Words can be
// fetched only while the breaker is started.
constexpr HRESULT kNotReady = KSFailure(KS_COMP_OBJECT, KS_CODE_BAD_FORMAT);  // 0x8000F039
constexpr ULONG kInputBlock = 16384;
constexpr std::uint32_t kReady = 0x1;
constexpr std::uint32_t kEnd = 0x200;
// The breaker cannot end a stream by never answering: after this many calls without a word, the
// document is taken to have ended.
constexpr int kMaxEmptyCalls = 1 << 20;

}  // namespace

CKSOldHBRap::CKSOldHBRap(short charSet, const KS_WORDSTREAM_SETTINGS& settings, std::uint16_t charSetNumber,
                         IStream* stream, IKSCharConvert* convert, IKSRepository* repository,
                         KSOldBreakerFunction start, KSOldBreakerFunction stop, KSOldBreakerFunction next)
    : m_start(start), m_stop(stop), m_next(next), m_stream(ksift::ComPtr<IStream>::Share(stream)),
      m_convert(ksift::ComPtr<IKSCharConvert>::Share(convert)),
      m_repository(ksift::ComPtr<IKSRepository>::Share(repository))
{
    m_block.wordOptions = settings.wordOptions;
    m_block.wordFlags = settings.wordFlags;
    m_block.wordChunk = static_cast<std::uint8_t>(settings.wordChunk & 0xFF);
    m_block.option = settings.option + (charSet == 3 ? 0x400u : 0u);
    m_block.enabled = 1;
    m_block.charSet = charSetNumber;
    m_block.codePages = &m_codePages;
    m_block.getByte = &CKSOldHBRap::GetByte;
}

CKSOldHBRap::~CKSOldHBRap()
{
    // Stop is paired with a start that returned 1; after any other answer m_started is false and
    // stop is not called.
    if (m_started && m_stop != nullptr) m_stop(&m_block);
}

int CKSOldHBRap::GetByte(KSOldBreakerBlock* block)
{
    auto* self = static_cast<CKSOldHBRap*>(block != nullptr ? block->input : nullptr);
    if (self == nullptr || !self->m_input) return -1;
    std::uint8_t byte = 0;
    ULONG got = 0;
    const HRESULT hr = self->m_input->Read(&byte, 1, &got);
    if (FAILED(hr)) {
        self->m_inputFailure = hr;
        return -1;
    }
    // A data byte comes back as 0 to 255, so 0xFF stays distinct from the end marker -1.
    return got == 1 ? byte : -1;
}

HRESULT CKSOldHBRap::Init()
{
    if (!m_stream || m_start == nullptr || m_stop == nullptr || m_next == nullptr) return kNotReady;
    m_input = ksift::ComPtr<CKS_BufferedIStm>::Adopt(new (std::nothrow) CKS_BufferedIStm);
    if (!m_input) return KS_E_OUTOFMEMORY;
    const HRESULT hr = m_input->Init(m_stream.Get(), kInputBlock);
    if (FAILED(hr)) return hr;
    // GetByte finds its adapter through this pointer, so it must be set before start, which may
    // already ask for input.
    m_block.input = this;
    m_inputFailure = KS_OK;
    m_block.wordFlags |= 0x4 | 0x8;
    // A repeated Init ends the running session before opening the next.
    if (m_started) m_stop(&m_block);
    m_started = m_start(&m_block) == 1;
    return m_started ? KS_OK : kNotReady;
}

void CKSOldHBRap::ClearWord()
{
    // This also drops the end bit, which is how Reset lets GetNextWord call the breaker again.
    m_block.flags = 0;
    m_block.field = 0;
    m_block.userValue = 0;
    m_block.digitCount = 0;
    m_block.wordState = 0;
    m_block.wordNumber = 0;
    m_block.length = 0;
}

bool CKSOldHBRap::CopyWord(KS_WORDINFO& w)
{
    // The breaker sets length itself, so it is capped at the 1024 bytes of word before it bounds
    // any index.
    const std::uint16_t bytes = std::min<std::uint16_t>(m_block.length, sizeof m_block.word);
    std::uint16_t units = 0;
    for (std::uint16_t i = 0; i < bytes && units < KS_MAX_WORD;) {
        unsigned char code[2] = {m_block.word[i], 0};
        short count = 1;
        if (m_block.word[i] == 0xF0) {
            if (i + 3 >= bytes) break;  // a code cut off by the end of the word
            // The block holds the low byte first but the converter is given the high byte first:
            // F0 34 12 F0 yields 12 34, and i moves on by 4.
            code[0] = m_block.word[i + 2];
            code[1] = m_block.word[i + 1];
            count = 2;
            i = static_cast<std::uint16_t>(i + 4);
        } else {
            ++i;
        }
        // The preset space ends the word below when there is no converter to replace it.
        unsigned short unit = 0x20;
        if (m_convert) m_convert->MultiByteChrToUnicode(kslegacy::kSetLegacy, count, code, &unit);
        // A character without a legacy code ends the word there.
        if (unit == 0x20) break;
        if (units == 0) {
            unsigned short attributes = 0;
            if (m_convert) m_convert->UnicodeChrAttrib(unit, &attributes);
            w.wordClass = attributes & 0x1E;
        }
        w.text[units++] = unit;
    }
    w.text[units] = 0;
    w.length = units;
    return units > 0;
}

HRESULT CKSOldHBRap::GetNextWord(KS_WORDINFO* record)
{
    if (record == nullptr) return KS_E_INVALIDARG;
    if (!m_started) return kNotReady;
    KS_WORDINFO& w = *record;
    // The end bit is tested before the block is cleared, so after the end further calls leave the
    // breaker alone and return S_FALSE until Reset.
    for (int calls = 0; (m_block.flags & kEnd) == 0; ++calls) {
        if (calls >= kMaxEmptyCalls) {
            m_block.flags = kEnd;
            break;
        }
        ClearWord();
        m_next(&m_block);
        // A ready word that converts to nothing is passed over and counts towards the limit of
        // empty calls.
        if ((m_block.flags & kReady) != 0 && m_block.length > 0 && CopyWord(w)) break;
        w.length = 0;
        w.text[0] = 0;
    }
    w.field = m_block.field;
    w.userValue = m_block.userValue;
    w.digitCount = m_block.digitCount;
    w.wordState = m_block.wordState;
    w.wordNumber = m_block.wordNumber;
    w.punctCount = 0;
    // A boundary or the end gives punct ". " with count 2; otherwise it is a single space with
    // count 1.
    if ((m_block.flags & (0x4 | 0x8 | kEnd)) != 0) w.punct[w.punctCount++] = '.';
    w.punct[w.punctCount++] = ' ';
    w.punct[w.punctCount] = 0;
    w.flags = m_block.flags;
    // A document whose reading failed is not a finished document.
    if (FAILED(m_inputFailure)) {
        w.flags &= ~kEnd;
        return m_inputFailure;
    }
    return (m_block.flags & kEnd) != 0 ? S_FALSE : KS_OK;
}

HRESULT CKSOldHBRap::Reset()
{
    if (m_started && m_stop != nullptr) m_stop(&m_block);
    m_started = false;
    ClearWord();
    // The rewind comes before start, so that a breaker reading during start sees the beginning of
    // the document.
    if (m_input) m_input->Seek(0, STREAM_SEEK_SET, nullptr);
    // An old failure left here would be returned by each later GetNextWord.
    m_inputFailure = KS_OK;
    if (m_start == nullptr || m_start(&m_block) != 1) return KS_E_OUTOFMEMORY;
    m_started = true;
    return KS_OK;
}
