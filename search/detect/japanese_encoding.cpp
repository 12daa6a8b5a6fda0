// The Japanese encoding scan.
#include "search/detect/japanese_encoding.h"

#include "search/base/com_ptr.h"
#include "search/include/ks_results.h"
#include "search/io/strm_buffer.h"

#include <new>

namespace {

// Scans a stream byte by byte and narrows down which Japanese encodings its bytes can belong to.
// Run reads a possible lead byte, then as many followers as it needs for a verdict, and goes on
// while the result is still "none" or "EUC or Shift-JIS". When a pair leaves it unclear where the
// next character starts, KSDetectJapaneseNonAligned takes over and judges neighbouring bytes
// instead of pairs. All reads go through KSGetNextJapaneseByte, which keeps the end of the data
// apart from a read failure.
bool In(int b, int low, int high)
{
    return b >= low && b <= high;
}

class JapaneseScan {
  public:
    explicit JapaneseScan(CKSIOStrmBuffer* reader) : m_reader(reader) {}

    HRESULT Run(ULONG* code);

  private:
    // 0 with *byte, 1 at the end, or a read failure.
    HRESULT KSGetNextJapaneseByte(int* byte);
    // Reads the next byte; false at the end of the data or on a failure (kept in m_failure).
    bool Next(int& byte)
    {
        m_failure = KSGetNextJapaneseByte(&byte);
        return m_failure == KS_OK;
    }
    // The scan after an undecided pair: 12, or the encoding the following bytes prove.
    ULONG KSDetectJapaneseNonAligned();

    // Not owned; KSDetectJapaneseStream holds the reader until Run has returned.
    CKSIOStrmBuffer* m_reader;
    // Result of the latest Next call, so it also holds the end-of-data code, which is not a
    // failure.
    HRESULT m_failure = KS_OK;
};

HRESULT JapaneseScan::KSGetNextJapaneseByte(int* byte)
{
    std::uint8_t b = 0;
    ULONG got = 0;
    const HRESULT hr = m_reader->Read(&b, 1, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return KS_RESERVATION;
    *byte = b;
    return KS_OK;
}

// Without a known character boundary a byte may be a lead or a trail byte, so several ranges count
// as proof only when two neighbours both fall into them: 0xEB 0xEC gives EUC, while 0xEB 0xB0
// decides nothing yet.
ULONG JapaneseScan::KSDetectJapaneseNonAligned()
{
    int previous = 0;
    for (;;) {
        int b = 0;
        // This read bypasses Next and leaves m_failure alone. Run's loop continues on the
        // undecided result and reads the stream again itself.
        if (KSGetNextJapaneseByte(&b) != KS_OK || b < 0x40) return KS_JAPANESE_EUC_OR_SJIS;
        const auto sameRange = [previous](int low, int high) { return In(previous, low, high); };
        if (In(b, 0x40, 0x7E)) {
            // One such byte can be a Shift-JIS trail byte; two in a row show that single-byte text
            // has begun, so the boundary is known again.
            if (sameRange(0x40, 0x7E)) return KS_JAPANESE_EUC_OR_SJIS;
        } else if (In(b, 0x81, 0x8D) || In(b, 0x90, 0xA0) || (In(b, 0x8E, 0x8F) && sameRange(0x8E, 0x8F))) {
            return KS_JAPANESE_SJIS;
        } else if (In(b, 0xEB, 0xEC) || In(b, 0xEF, 0xF4)) {
            if (sameRange(0xEB, 0xEC) || sameRange(0xEF, 0xF4)) return KS_JAPANESE_EUC;
        } else if (In(b, 0xFA, 0xFC)) {
            if (sameRange(0xFA, 0xFC)) return KS_JAPANESE_SJIS;
        } else if (In(b, 0xFD, 0xFE)) {
            return KS_JAPANESE_EUC;
        } else if (b == 0xFF) {
            return KS_JAPANESE_NEITHER;
        }
        // Bytes that prove nothing are kept for comparison with the next one.
        previous = b;
    }
}

HRESULT JapaneseScan::Run(ULONG* code)
{
    ULONG result = KS_JAPANESE_NONE;
    // Undecided is not final: a later decisive byte replaces it, while ASCII bytes match no branch
    // below and leave it standing.
    while (result == KS_JAPANESE_NONE || result == KS_JAPANESE_EUC_OR_SJIS) {
        int b = 0;
        if (!Next(b)) break;
        if (b == 0x1B) {
            int c = 0;
            if (!Next(c)) break;
            if (c == '$') {
                int d = 0;
                if (!Next(d)) break;
                if (d == 'B' || d == '@') {
                    result = KS_JAPANESE_JIS;
                } else if (d == '(') {
                    int e = 0;
                    if (!Next(e)) break;
                    if (e == 'D') result = KS_JAPANESE_JIS;
                }
            } else if (c == '&') {
                int seq[4] = {};
                if (!Next(seq[0]) || !Next(seq[1]) || !Next(seq[2]) || !Next(seq[3])) break;
                if (seq[0] == '@' && seq[1] == 0x1B && seq[2] == '$' && seq[3] == 'B')
                    result = KS_JAPANESE_JIS;
            } else if (c == '(') {
                int d = 0;
                if (!Next(d)) break;
                if (d == 'J' || d == 'H' || d == 'B' || d == 'I') result = KS_JAPANESE_JIS;
            } else {
                // ESC followed by anything but the three introducers rules out every encoding
                // considered here. An unknown sequence after a valid introducer is just skipped.
                result = KS_JAPANESE_NEITHER;
            }
        } else if (In(b, 0x81, 0x8D) || In(b, 0x90, 0xA0) || In(b, 0xA9, 0xAF) || In(b, 0xFA, 0xFC)) {
            result = KS_JAPANESE_SJIS;
        } else if (In(b, 0xEB, 0xEC) || In(b, 0xEF, 0xF4)) {
            result = KS_JAPANESE_EUC;
        } else if (b == 0x80 || In(b, 0xF5, 0xF9) || In(b, 0xFD, 0xFF)) {
            result = KS_JAPANESE_NEITHER;
        } else if (b == 0x8E) {
            // 0x8E is a Shift-JIS lead byte and also the EUC prefix of half-width katakana, whose
            // second byte lies in 0xA1 to 0xDF. So 0x8E 0xB1 fits both, but 0x8E 0x41 only
            // Shift-JIS.
            int c = 0;
            if (!Next(c)) break;
            if (In(c, 0x40, 0x7E) || In(c, 0x80, 0xA0) || In(c, 0xE0, 0xFC))
                result = KS_JAPANESE_SJIS;
            else if (In(c, 0xA1, 0xDF))
                result = KS_JAPANESE_EUC_OR_SJIS;
            else
                result = KS_JAPANESE_NEITHER;
        } else if (b == 0x8F) {
            int c = 0;
            if (!Next(c)) break;
            if (In(c, 0x40, 0x7E) || In(c, 0x80, 0xA1) || c == 0xA3 || c == 0xA4 || c == 0xA8 ||
                In(c, 0xAC, 0xAF) || In(c, 0xEE, 0xFC)) {
                result = KS_JAPANESE_SJIS;
            } else if (In(c, 0x40, 0xFC) && c != 0x7F) {
                // 0x8F opens a three-byte character in EUC but a pair in Shift-JIS, so the third
                // byte has to help: 0x8F 0xB0 0x41 is Shift-JIS, because 0x41 cannot end the EUC
                // form.
                int d = 0;
                if (!Next(d)) break;
                if (d < 0xA1)
                    result = KS_JAPANESE_SJIS;
                else if (In(d, 0xFD, 0xFE))
                    result = KS_JAPANESE_EUC;
                else if (d == 0xFF)
                    result = KS_JAPANESE_NEITHER;
                else
                    result = KSDetectJapaneseNonAligned();
            } else {
                result = KS_JAPANESE_NEITHER;
            }
        } else if (In(b, 0xA1, 0xA8) || In(b, 0xB0, 0xDF)) {
            // In Shift-JIS these bytes are half-width katakana, complete by themselves, while in
            // EUC they are lead bytes. The next byte may thus be a new character or a trail byte,
            // which is why the last case gives up alignment.
            int c = 0;
            if (!Next(c)) break;
            if (c < 0xA0)
                result = KS_JAPANESE_SJIS;
            else if (In(c, 0xFD, 0xFE))
                result = KS_JAPANESE_EUC;
            else if (c == 0xA0 || c == 0xFF)
                result = KS_JAPANESE_NEITHER;
            else
                result = KSDetectJapaneseNonAligned();
        } else if (In(b, 0xE0, 0xEA) || In(b, 0xED, 0xEE)) {
            // Here both encodings see a lead byte, so the pair ends at the same place in either.
            // 0xE0 0xA1 stays undecided, and the main loop can go on with the next pair.
            int c = 0;
            if (!Next(c)) break;
            if (In(c, 0x40, 0x7E) || In(c, 0x80, 0xA0))
                result = KS_JAPANESE_SJIS;
            else if (In(c, 0xFD, 0xFE))
                result = KS_JAPANESE_EUC;
            else if (c >= 0x40 && c != 0x7F && c != 0xFF)
                result = KS_JAPANESE_EUC_OR_SJIS;
            else
                result = KS_JAPANESE_NEITHER;
        }
    }
    // The loop's breaks all come from Next. The end of the data passes this test, so the verdict
    // so far is delivered: plain ASCII gives KS_JAPANESE_NONE.
    if (FAILED(m_failure)) return m_failure;
    *code = result;
    return KS_OK;
}

}  // namespace

HRESULT KSDetectJapaneseStream(IStream* stream, ULONG* code)
{
    if (const HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
    auto reader = ksift::ComPtr<CKSIOStrmBuffer>::Adopt(new (std::nothrow) CKSIOStrmBuffer(stream));
    if (!reader) return KSFailure(KS_COMP_OBJECT, KS_CODE_MEMORY);
    return JapaneseScan(reader.Get()).Run(code);
}
