// Language identification: a table of short samples per language, in UTF-16 and (where the language
// has an 8-bit form) in 8 bits, and the identifier's rules on word counts, scripts and bonuses.
#include "search/detect/lingua.h"
#include "search/detect/detect.h"
#include "search/tests/char_tables.h"
#include "search/tests/iconv_oracle.h"

#include <gtest/gtest.h>

using namespace kstest;

namespace {

// The identifier gets no length, so the text must end in a zero unit, which is added here.
std::vector<std::uint16_t> Wide(const std::string& utf8)
{
    const std::u16string text = Utf16(utf8);
    std::vector<std::uint16_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// The charset must not be null; a sample without an 8-bit form has to be skipped before the call.
// The closing zero byte ends the text for the detector.
std::vector<unsigned char> EightBit(const char* charset, const std::string& utf8)
{
    std::vector<unsigned char> out = Encode(charset, Utf16(utf8));
    out.push_back(0);
    return out;
}

}  // namespace

TEST(KsLingua, IdentifiesShortSamples)
{
    struct Case {
        LG_LANGUAGE_ID language;
        // Null leaves only the UTF-16 form to be tried, as for Turkish.
        const char* charset;  // the 8-bit form tried as well
        std::string text;
    };
    const Case cases[] = {
        {kLgEnglish, "ISO-8859-1", "the house and the garden of the king"},
        {kLgEnglish, "ISO-8859-1", "We would like to know what you think about the new service."},
        {kLgFrench, "ISO-8859-1",
         "Nous avons reçu votre lettre et nous vous répondrons dans les plus brefs délais."},
        {kLgGerman, "ISO-8859-1", "der Hund und die Katze"},
        {kLgGerman, "ISO-8859-1", "Wir haben die Unterlagen für die Sitzung noch nicht erhalten."},
        {kLgSpanish, "ISO-8859-1", "El gobierno de la ciudad ha decidido que los niños no pueden salir."},
        {kLgItalian, "ISO-8859-1", "Il governo della città ha deciso che i bambini non possono uscire."},
        {kLgDutch, "ISO-8859-1",
         "De regering van de stad heeft besloten dat de kinderen niet naar buiten mogen."},
        {kLgSwedish, "ISO-8859-1", "Regeringen har beslutat att barnen inte får gå ut och leka i kväll."},
        {kLgDanish, "ISO-8859-1",
         "Regeringen har besluttet at børnene ikke må gå ud af huset efter klokken ni."},
        {kLgNorwegian, "ISO-8859-1",
         "Regjeringen har bestemt at barna ikke får gå ut av huset etter klokka ni."},
        {kLgPortuguese, "ISO-8859-1", "O governo da cidade decidiu que as crianças não podem sair de casa."},
        {kLgFinnish, "ISO-8859-1", "Hallitus on päättänyt että lapset eivät saa mennä ulos talosta illalla."},
        {kLgMalay, "ISO-8859-1",
         "Pemerintah kota telah memutuskan bahwa anak-anak tidak boleh keluar dari rumah."},
        {kLgTurkish, nullptr,
         "Hükümet çocukların akşam evden çıkmamasına karar verdi ve bunu bugün açıkladı."},
        {kLgRussian, "CP1251", "Правительство города решило, что дети не могут выходить из дома вечером."},
        {kLgGreek, "CP1253",
         "Η κυβέρνηση της πόλης αποφάσισε ότι τα παιδιά δεν μπορούν να βγουν από το σπίτι."},
    };
    // One detector serves all samples, so the answer for one text must not depend on the texts
    // before it.
    CKSDetect detect(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint16_t> wide = Wide(c.text);
        unsigned short wideLanguage = 0;
        EXPECT_EQ(detect.DetectUCBuffLang(wide.data(), &wideLanguage), 0);
        // The detector's numbers lie one above the identifier's. The identifier's -1 for no
        // language thus becomes 0, which StatusesAndLimits expects for a text that is too short.
        EXPECT_EQ(wideLanguage, c.language + 1);
        if (c.charset == nullptr) continue;
        std::vector<unsigned char> narrow = EightBit(c.charset, c.text);
        short narrowLanguage = 0;
        EXPECT_EQ(detect.DetectChrBuffLang(narrow.data(), &narrowLanguage), 0) << c.charset;
        EXPECT_EQ(narrowLanguage, c.language + 1) << c.charset;
    }
}

TEST(KsLingua, StatusesAndLimits)
{
    struct Case {
        const char* text;
        // The greatest number of words to evaluate. With a limit of 2 the eight-word English
        // sentence counts as too short, although the whole of it would be enough.
        std::uint16_t limit;
        int status;
    };
    const Case cases[] = {
        {"hello", 60, LG_TOO_FEW_WORDS},
        {"hello world", 60, LG_TOO_FEW_WORDS},
        {"", 60, LG_NO_WORD},
        {" 12 34 !! ", 60, LG_NO_WORD},  // digits and punctuation end words and are no words
        {"qqq zzz xxx", 60, LG_NO_SCORE},
        {"the house and the garden of the king", 2, LG_TOO_FEW_WORDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Lingua lingua;
        // The start value is neither -1 nor what a failure should leave, so the check below proves
        // that the call itself resets the id.
        LG_LANGUAGE_ID id = 5;
        EXPECT_EQ(lingua.IdentifyLanguage(reinterpret_cast<const unsigned char*>(c.text), id, c.limit),
                  c.status);
        EXPECT_EQ(id, -1);
    }
    Lingua lingua;
    LG_LANGUAGE_ID id = 0;
    // No text has been set on this object yet, which is a status of its own, distinct from a text
    // without words.
    EXPECT_EQ(lingua.IdentifyLanguage(id, 60), LG_NO_TEXT);
    lingua.SetData(reinterpret_cast<const unsigned char*>("the cat and the dog"), 1, 0);
    EXPECT_EQ(lingua.IdentifyLanguage(id, 60), LG_PARTIAL);  // five words, partial results refused
    // The same five words succeed once the limit is 5: the count reaches the limit, so the result
    // is no longer partial. The text is set again so that this run also begins at its first word.
    lingua.SetData(reinterpret_cast<const unsigned char*>("the cat and the dog"), 1, 0);
    EXPECT_EQ(lingua.IdentifyLanguage(id, 5), LG_FOUND);
    EXPECT_EQ(id, kLgEnglish);
    EXPECT_EQ(lingua.WordsEvaluated(), 5);

    CKSDetect detect(nullptr);
    unsigned short language = 9;
    unsigned short hello[] = {'h', 'i', 0};
    // A single word is too few, so the call answers 1 and must overwrite the 9 with 0.
    EXPECT_EQ(detect.DetectUCBuffLang(hello, &language), 1);
    EXPECT_EQ(language, 0);
}

// The first half checks that high bytes narrow the choice of languages, the second that a special
// letter adds a bonus to the average of its language.
TEST(KsLingua, ScriptGroupAndSpecialLetters)
{
    // Bytes from 0x80 up keep the choice among Russian and Greek, whatever the endings say.
    std::vector<unsigned char> cyrillic = EightBit("CP1251", "дом и сад короля и дом");
    for (const char* english : {" the", " and", " the"})
        cyrillic.insert(cyrillic.end() - 1, english, english + std::strlen(english));
    Lingua lingua;
    LG_LANGUAGE_ID id = -1;
    const int status = lingua.IdentifyLanguage(cyrillic.data(), id, 60);
    // Either language of the group or no result is accepted, because only the exclusion of the
    // others is tested: three common English words must not make the answer English.
    EXPECT_TRUE((status == LG_FOUND && (id == kLgRussian || id == kLgGreek)) ||
                (status == LG_NO_SCORE && id == -1))
        << status << " " << id;

    // A word the table does not know changes no average, but its ß raises German's by 65.
    const std::vector<std::uint16_t> plain = Wide("the house and the garden of the king");
    const std::vector<std::uint16_t> withSharpS = Wide("the house and the garden of the king ß");
    // Two separate objects keep both sets of averages for comparison. The statuses and the id are
    // not looked at, since only the averages matter here.
    Lingua a, b;
    a.IdentifyLanguage(plain.data(), id, 60);
    b.IdentifyLanguage(withSharpS.data(), id, 60);
    EXPECT_EQ(b.Average(kLgGerman), a.Average(kLgGerman) + 65);
    // The extra word must not enter the divisor either, or the English average would drop from
    // eight words to nine.
    EXPECT_EQ(b.Average(kLgEnglish), a.Average(kLgEnglish));
}
