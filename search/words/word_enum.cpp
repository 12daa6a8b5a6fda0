// CKSWordEnum: word breaking by the characters' attribute bits.
#include "search/words/word_enum.h"

#include "search/convert/table_file.h"
#include "search/include/ks_results.h"

#include <utility>

namespace {

using namespace kschr;

constexpr std::uint32_t kClassBits = ATTR_WORD1 | ATTR_WORD2 | ATTR_WORD3 | ATTR_WORD4;  // 0x1E
// Used only for the character after a join. A digit with no class bit satisfies that test, yet
// GetNextWord adds to a word only what has a class bit.
constexpr std::uint32_t kWordOrDigit = kClassBits | ATTR_DIGIT;                           // 0x3E

// A tab is not in this set, so a delimiter tab does end a run of classes 3 and 4 that a space
// would not.
bool IsBlank(std::uint16_t chr)
{
    return chr == ' ' || chr == '\r' || chr == '\n';
}

}  // namespace

CKSWordEnum::CKSWordEnum(std::unique_ptr<IKSChrEnum> chars, const KS_WORDSTREAM_SETTINGS& settings)
    : m_wordFlags(settings.wordFlags), m_chars(std::move(chars))
{
}

HRESULT CKSWordEnum::GetNextWord(KS_WORDINFO* record)
{
    if (record == nullptr) return KS_E_INVALIDARG;
    KS_WORDINFO& w = *record;
    HRESULT last = KS_OK;
    // KS_WORD_HELD is a signal between AddWordChr and this loop: the next word has begun. It is
    // cleared before returning, so the caller does not see it.
    while ((w.flags & (KS_WORD_END | KS_WORD_HELD)) == 0) {
        KS_CHR_INFO c;
        // The held character goes first, or it would be lost. It is copied out because AddWordChr
        // or AddJoin may fill m_held again in the same pass.
        if (m_hasHeld) {
            c = m_held;
            m_hasHeld = false;
        } else {
            // Reading into the member keeps its language between calls when the enumerator does
            // not set one. A null enumerator counts as an ended document.
            last = m_chars ? m_chars->GetNextChrInfo(&m_current) : KS_RESERVATION;
            if (last != KS_OK) {
                if (w.length > 0) EndWord(w);
                w.flags |= KS_WORD_END;
                break;
            }
            c = m_current;
        }
        // The order settles characters with several bits: a class bit beats a delimiter bit, which
        // beats a join bit.
        if ((c.attributes & kClassBits) != 0)
            AddWordChr(w, c);
        else if ((c.attributes & ATTR_DELIMITER) != 0)
            AddDelimiter(w, c);
        else if ((c.attributes & ATTR_JOIN) != 0)
            last = AddJoin(w, c);
        // Characters with none of these bits neither enter nor end a word.
    }
    w.flags &= ~KS_WORD_HELD;
    return last;
}

void CKSWordEnum::AddWordChr(KS_WORDINFO& w, const KS_CHR_INFO& c)
{
    // A word never spans two fields (an element name and the text after it are two words, even
    // when no delimiter lies between them).
    if ((w.flags & KS_WORD_COMPLETE) != 0 ||
        (w.length > 0 && ((w.wordClass & c.attributes) == 0 || c.field != w.field))) {
        // The character starts the next word: keep it for the next call.
        Hold(c);
        w.flags |= KS_WORD_HELD;
        EndWord(w);
        return;
    }
    // The first character fixes class, style, language and field. Later ones need to share just
    // one class bit with it.
    if (w.length == 0) {
        w.wordClass = c.attributes & kClassBits;
        w.style = c.style;
        w.language = c.language;
        w.field = c.field;
    }
    // Characters past KS_MAX_WORD are dropped without ending the word, and dropped digits are not
    // counted. EndWord still writes a terminator at text[length], so text needs KS_MAX_WORD + 1
    // units.
    if (w.length < KS_MAX_WORD) {
        w.text[w.length++] = c.chr;
        if ((c.attributes & ATTR_DIGIT) != 0) ++w.digitCount;
    }
    m_lastAttributes = c.attributes;
}

void CKSWordEnum::AddDelimiter(KS_WORDINFO& w, const KS_CHR_INFO& c)
{
    // Ideographic and similar runs (classes 3 and 4 only) go on across blanks and line ends.
    if ((w.wordClass & (ATTR_WORD1 | ATTR_WORD2)) == 0 && IsBlank(c.chr)) return;
    // Delimiters before the first word have no word to carry them and are dropped.
    if (w.length == 0) return;
    EndWord(w);
    // Blanks collapse to one leading space, and only if nothing is recorded yet. With a plain
    // space and punctuation brackets, "ab (cd" records " (" on ab, while "ab) cd" records just
    // ")".
    if ((c.attributes & (ATTR_PUNCT1 | ATTR_PUNCT2)) != 0) {
        if (w.punctCount < KS_MAX_PUNCT) {
            w.punct[w.punctCount++] = c.chr;
            w.punct[w.punctCount] = 0;
        }
    } else if (w.punctCount == 0) {
        w.punct[0] = ' ';
        w.punct[1] = 0;
        w.punctCount = 1;
    }
    if ((c.attributes & ATTR_PARAGRAPH) != 0 && (m_wordFlags & KS_WF_PARAGRAPHS) != 0) w.flags |= KS_WORD_PARAGRAPH;
    if ((c.attributes & ATTR_SENTENCE) != 0 && (m_wordFlags & KS_WF_SENTENCES) != 0) w.flags |= KS_WORD_SENTENCE;
    if ((c.attributes & ATTR_LINE) != 0 && (m_wordFlags & KS_WF_LINES) != 0) w.flags |= KS_WORD_LINE;
}

// Decides whether a join character stays inside the word, which takes one character of look-ahead.
// It takes c by value because it adds class bits to it.
HRESULT CKSWordEnum::AddJoin(KS_WORDINFO& w, KS_CHR_INFO c)
{
    if (w.length > 0 && (w.flags & KS_WORD_COMPLETE) == 0 && (w.wordClass & ATTR_WORD1) != 0) {
        if (!m_hasHeld) {
            const HRESULT ahead = m_chars ? m_chars->GetNextChrInfo(&m_current) : KS_RESERVATION;
            if (ahead != KS_OK) {
                // Nothing follows: the join character ends the last word.
                w.flags |= KS_WORD_END;
                AddDelimiter(w, c);
                return ahead;
            }
            // The character read ahead is only looked at here. The next pass of GetNextWord takes
            // it from m_held.
            Hold(m_current);
        }
        const KS_CHR_INFO& next = m_held;
        const bool sameField = c.field == w.field && next.field == w.field;
        // A comma needs a digit on both sides, other join characters just a word character or
        // digit after them. If the comma is a join character, "1,000" stays one word and "a,b"
        // becomes two.
        const bool keep = sameField && (c.chr == ','
                                            ? (m_lastAttributes & ATTR_DIGIT) != 0 && (next.attributes & ATTR_DIGIT) != 0
                                            : (next.attributes & kWordOrDigit) != 0);
        if (keep) {
            w.wordState |= KS_WORDSTATE_JOINED;
            // With every class bit set, the join character passes AddWordChr's class test whatever
            // class the word has.
            c.attributes |= kClassBits;
            AddWordChr(w, c);
            return KS_OK;
        }
    }
    AddDelimiter(w, c);
    return KS_OK;
}

void CKSWordEnum::EndWord(KS_WORDINFO& w)
{
    // A word ended by a delimiter comes here again when the next word starts or the text ends.
    // Returning early keeps its number from advancing twice.
    if ((w.flags & KS_WORD_COMPLETE) != 0) return;
    w.text[w.length] = 0;
    w.flags |= KS_WORD_COMPLETE;
    w.wordNumber = ++m_wordCount;
}

HRESULT CKSWordEnum::Reset()
{
    // A character held from the earlier pass would otherwise come out ahead of the document's
    // first one.
    m_hasHeld = false;
    m_wordCount = 0;
    m_lastAttributes = 0;
    return m_chars ? m_chars->Reset() : KS_OK;
}
