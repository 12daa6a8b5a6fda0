// The character-set guess of a text document.
#include "search/detect/text_encoding.h"

#include "search/convert/charset_numbers.h"

#include <algorithm>

namespace {

constexpr ULONG kChunk = 4096;

// Follows UTF-8 through bytes fed in pieces: counts the well-formed multi-byte sequences, notes
// the first byte that cannot be UTF-8, and carries a sequence cut between two pieces.
class Utf8Judge {
  public:
    void Feed(const std::uint8_t* bytes, std::size_t n)
    {
        for (std::size_t i = 0; i < n && !m_invalid; ++i)
            Take(bytes[i]);
    }
    bool Invalid() const { return m_invalid; }
    bool Complete() const { return m_complete > 0; }

  private:
    void Take(std::uint8_t b)
    {
        if (m_pending > 0) {
            if (b < m_low || b > m_high) {
                m_invalid = true;
                return;
            }
            m_low = 0x80;
            m_high = 0xBF;
            if (--m_pending == 0) ++m_complete;
            return;
        }
        if (b < 0x80) return;
        // Lead bytes and the range of the byte after them: overlong forms, surrogates and code
        // points above U+10FFFF are not UTF-8 (RFC 3629).
        m_low = 0x80;
        m_high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            m_pending = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            m_pending = 2;
            if (b == 0xE0) m_low = 0xA0;
            if (b == 0xED) m_high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            m_pending = 3;
            if (b == 0xF0) m_low = 0x90;
            if (b == 0xF4) m_high = 0x8F;
        } else {
            m_invalid = true;
        }
    }

    int m_pending = 0;  // continuation bytes still due
    std::uint8_t m_low = 0x80, m_high = 0xBF;
    std::size_t m_complete = 0;
    bool m_invalid = false;
};

// The character set a byte-order mark at the start of `bytes` names, or KS_CHARSET_UNDECIDED.
short MarkedCharSet(const std::uint8_t* bytes, std::size_t n)
{
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return kschr::kSetUtf8;
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return kschr::kSetUtf16LE;
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return kschr::kSetUtf16BE;
    return KS_CHARSET_UNDECIDED;
}

short Verdict(const Utf8Judge& judge, bool atEnd, short fallback)
{
    if (judge.Invalid()) return fallback;
    if (judge.Complete()) return kschr::kSetUtf8;
    return atEnd ? fallback : KS_CHARSET_UNDECIDED;
}

// Reads up to `size` bytes, fewer only at the end of the stream; *got is how many.
HRESULT ReadFull(IStream* stream, std::uint8_t* into, ULONG size, ULONG* got)
{
    *got = 0;
    while (*got < size) {
        ULONG n = 0;
        if (const HRESULT hr = stream->Read(into + *got, size - *got, &n); FAILED(hr)) return hr;
        if (n == 0) break;
        *got += std::min(n, size - *got);
    }
    return S_OK;
}

}  // namespace

short KSGuessTextCharSet(const std::uint8_t* bytes, std::size_t n, bool atEnd, short fallback)
{
    if (const short marked = MarkedCharSet(bytes, n); marked != KS_CHARSET_UNDECIDED) return marked;
    Utf8Judge judge;
    judge.Feed(bytes, n);
    return Verdict(judge, atEnd, fallback);
}

HRESULT KSGuessStreamCharSet(IStream* stream, short fallback, short* charSet)
{
    if (const HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
    std::uint8_t chunk[kChunk];
    Utf8Judge judge;
    short verdict = KS_CHARSET_UNDECIDED;
    for (std::size_t total = 0; verdict == KS_CHARSET_UNDECIDED;) {
        ULONG got = 0;
        if (const HRESULT hr = ReadFull(stream, chunk, kChunk, &got); FAILED(hr)) return hr;
        if (total == 0) verdict = MarkedCharSet(chunk, got);
        if (verdict != KS_CHARSET_UNDECIDED) break;
        judge.Feed(chunk, got);
        total += got;
        verdict = Verdict(judge, got < kChunk || total >= KS_GUESS_LIMIT, fallback);
    }
    if (const HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
    *charSet = verdict;
    return S_OK;
}
