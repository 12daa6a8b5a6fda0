// Tests of the word enumerator over scripted characters: what the HTML and XML enumerators hand out
// (fields, styles, languages) reaches the words as the characters carry it.
#include "search/convert/table_file.h"
#include "search/words/word_enum.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kschr;

constexpr std::uint32_t kLetter = ATTR_WORD1;
constexpr std::uint32_t kIdeograph = ATTR_WORD3;
constexpr std::uint32_t kSpace = ATTR_DELIMITER;
constexpr std::uint32_t kJoin = ATTR_JOIN;

// Hands out a fixed list of characters, then the end.
class ScriptedChars final : public IKSChrEnum {
  public:
    // Takes the list by value and moves it into the member, so the test's own vector may go away
    // while the enumerator is still being read.
    explicit ScriptedChars(std::vector<KS_CHR_INFO> chars) : m_chars(std::move(chars)) {}
    HRESULT Init() override { return 0; }
    HRESULT GetNextChrInfo(KS_CHR_INFO* info) override
    {
        // After the last character each further call answers the end again. Only chr is written
        // there, so the other members of info keep what the caller left in them.
        if (m_next >= m_chars.size()) {
            info->chr = KS_CHR_END;
            return 1;
        }
        *info = m_chars[m_next++];
        return 0;
    }
    HRESULT Reset() override
    {
        // The list is not used up by reading, so going back to index 0 hands out the same
        // characters again.
        m_next = 0;
        return 0;
    }

  private:
    std::vector<KS_CHR_INFO> m_chars;
    std::size_t m_next = 0;
};

// Characters of `text` in `field`: letters, ' ' a delimiter, '-' a join character, '#' an ideograph.
void Add(std::vector<KS_CHR_INFO>& out, const std::string& text, std::uint32_t field, std::uint32_t style = 0)
{
    for (const char ch : text) {
        const std::uint32_t attributes = ch == ' ' ? kSpace : ch == '-' ? kJoin : ch == '#' ? kIdeograph : kLetter;
        // The 7 is the value that Words expects back as the language of each word. The byte itself
        // becomes the character, which is enough for the ASCII texts used here.
        out.push_back(KS_CHR_INFO{static_cast<std::uint16_t>(ch), 7, attributes, style, field});
    }
}

// "text@field" for every word.
std::string Words(std::vector<KS_CHR_INFO> chars)
{
    CKSWordEnum words(std::make_unique<ScriptedChars>(std::move(chars)), KS_WORDSTREAM_SETTINGS{0, 0, 0, 0});
    auto record = std::make_unique<KS_WORDINFO>();
    std::string out;
    // The bound makes an enumerator that does not report its end fail the comparison of texts
    // instead of hanging the test.
    for (int i = 0; i < 100; ++i) {
        // The same record serves every call. Without clearing it, a call that brings no word would
        // leave the previous length in place and that word would be listed twice.
        record->flags = 0;
        record->length = 0;
        record->text[0] = 0;
        // The word is taken from the record before the result is looked at, because the last word
        // can arrive together with the nonzero result that ends the loop.
        const HRESULT hr = words.GetNextWord(record.get());
        if (record->length > 0) {
            if (!out.empty()) out += "|";
            for (int k = 0; k < record->length; ++k)
                out += static_cast<char>(record->text[k]);
            out += "@" + std::to_string(record->field);
            EXPECT_EQ(record->language, 7);
        }
        if (hr != 0) break;
    }
    return out;
}

TEST(WordEnum, FieldsOfTheCharacters)
{
    struct Piece {
        const char* text;
        std::uint32_t field;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        const char* words;
    };
    // A word ends where the field changes, even without a delimiter. In "a-" (106) followed by "b"
    // (0) the join character has a letter on both sides, yet it joins nothing and falls out of
    // both words; inside one field "a-b" stays whole. The spaces around " conv " only bound the
    // word.
    const Case cases[] = {
        {"element name, text, end tag", {{" conv ", 103}, {"hello", 0}, {" conv ", 104}}, "conv@103|hello@0|conv@104"},
        {"attribute name and value", {{"uid", 105}, {"jdoe", 106}}, "uid@105|jdoe@106"},
        {"field change without a delimiter", {{"part", 103}, {"usr", 105}}, "part@103|usr@105"},
        {"join character at a field change", {{"a-", 106}, {"b", 0}}, "a@106|b@0"},
        {"join character inside a field", {{"a-b", 106}}, "a-b@106"},
        {"ideographs change field", {{"##", 0}, {"#", 100}}, "##@0|#@100"},
        {"title then body", {{"Title", 100}, {" body", 0}}, "Title@100|body@0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KS_CHR_INFO> chars;
        for (const Piece& p : c.pieces)
            Add(chars, p.text, p.field);
        EXPECT_EQ(Words(chars), c.words);
    }
}

TEST(WordEnum, StyleOfTheFirstCharacter)
{
    // Both pieces lie in field 0, so the change of style after "ab" does not split them: one word
    // of 3 characters comes out, with the style of its first character.
    std::vector<KS_CHR_INFO> chars;
    Add(chars, "ab", 0, 0x80000000u);
    Add(chars, "c", 0, 0);
    CKSWordEnum words(std::make_unique<ScriptedChars>(chars), KS_WORDSTREAM_SETTINGS{});
    auto record = std::make_unique<KS_WORDINFO>();
    // The only word comes with the result 1, which also tells that nothing follows.
    EXPECT_EQ(words.GetNextWord(record.get()), 1);
    EXPECT_EQ(record->length, 3);
    EXPECT_EQ(record->style, 0x80000000u);
}

}  // namespace
