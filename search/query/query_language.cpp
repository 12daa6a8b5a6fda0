// The query language's vocabulary and character classes.
#include "search/query/query_language.h"

#include "search/base/wide_string.h"

#include <algorithm>
#include <array>

namespace {

// Supplies the query language's vocabulary: the keyword strings, the sorted tables that pair them
// with values, the character classes below 128 and the search over such tables. The strings are
// built at compile time and gathered by string number in kTotal, which feeds the public array and
// KSKeywordString. The switch and field tables are sorted by those strings on first use, so kTotal
// has to be filled before then. matchtbl gets its strings through a callback, and the table it
// searches must be in ascending order of the strings that callback gives.
constexpr unsigned short kEmpty[] = {0};

// Builds the UTF-16 keyword strings from ASCII at compile time.
template <std::size_t N>
struct Wide {
    // N counts the literal's terminator, so "OR" gives N = 3 and the text ends in a zero unit.
    unsigned short text[N]{};
    constexpr Wide(const char (&s)[N])
    {
        for (std::size_t i = 0; i < N; ++i) text[i] = static_cast<unsigned char>(s[i]);
    }
};

// The identifier is also the keyword text, so renaming one changes the language. Static storage
// lets the tables keep bare pointers to the texts.
#define KSW(name) static constexpr Wide k##name{#name};
KSW(OR) KSW(NOT) KSW(AND) KSW(NAME)
KSW(CASE) KSW(NOCASE) KSW(LINE) KSW(SENTENCE) KSW(PARAGRAPH) KSW(PAGE) KSW(HARDPAGE) KSW(FIELD)
KSW(RECORD) KSW(DOCUMENT) KSW(ENTIRE) KSW(TEXT_ONLY) KSW(FIRSTPAGES) KSW(SUMMARY) KSW(WITHIN)
KSW(NOWITHIN) KSW(NOWILDCARD) KSW(WILDCARD) KSW(PREFIX) KSW(NOPREFIX) KSW(NOSCAN) KSW(FILENAME)
KSW(PARTIAL_WORD) KSW(NOPARTIAL_WORD) KSW(TITLESTREAM)
KSW(ABSTRACT) KSW(ACCOUNT) KSW(ADDRESS) KSW(ATTACHMENTS) KSW(AUTHOR) KSW(AUTHORIZATION) KSW(BILL_TO)
KSW(BLIND_COPY) KSW(CARBON_COPY) KSW(CATEGORY) KSW(CHECKED_BY) KSW(CLIENT) KSW(COMMENTS)
KSW(DEPARTMENT) KSW(DESCRIPTIVE_NAME) KSW(DESCRIPTIVE_TYPE) KSW(DESTINATION) KSW(DISPOSITION)
KSW(DIVISION) KSW(DOCUMENT_NUMBER) KSW(EDITOR) KSW(FORWARD_TO) KSW(GROUP) KSW(KEYWORDS) KSW(LANGUAGE)
KSW(MAILSTOP) KSW(MATTER) KSW(OFFICE) KSW(OWNER) KSW(PROJECT) KSW(PUBLISHER) KSW(PURPOSE)
KSW(RECEIVED_FROM) KSW(RECORDED_BY) KSW(REFERENCE) KSW(REVISION_NOTES) KSW(REVISION_NUMBER)
KSW(SECTION) KSW(SECURITY) KSW(SOURCE) KSW(STATUS) KSW(SUBJECT) KSW(TELEPHONE_NUMBER) KSW(TYPIST)
KSW(VERSION_NOTES) KSW(VERSION_NUMBER) KSW(TITLE)
#undef KSW

// String numbers: 2-4 the operators, 5 NAME, 6-30 the switches in value order, 30+n the summary
// field n (1-51; 14, 15, 37, 39 and 49 empty), 82 TITLE; the rest empty.
constexpr ULONG kFirstSwitch = 6;
// Field 1 gets 31, right after the last switch, and field 51 gets 81, just below TITLE.
constexpr ULONG kFieldBase = 30;
constexpr ULONG kTitleNumber = 82;

// Position i ties a string to number kFirstSwitch + i and value KSW_CASE + i, so this order must
// match the enum: LINE at 2 has number 8 and value 0x10004.
const unsigned short* const kSwitchStrings[25] = {
    kCASE.text, kNOCASE.text, kLINE.text, kSENTENCE.text, kPARAGRAPH.text, kPAGE.text, kHARDPAGE.text,
    kFIELD.text, kRECORD.text, kDOCUMENT.text, kENTIRE.text, kTEXT_ONLY.text, kFIRSTPAGES.text,
    kSUMMARY.text, kWITHIN.text, kNOWITHIN.text, kNOWILDCARD.text, kWILDCARD.text, kPREFIX.text,
    kNOPREFIX.text, kNOSCAN.text, kFILENAME.text, kPARTIAL_WORD.text, kNOPARTIAL_WORD.text,
    kTITLESTREAM.text};

struct NamedField {
    const unsigned short* text;
    ULONG number;
};
// The list must fill the array. A missing entry would be zeroed, and its field 0 would map to
// number 30 and replace TITLESTREAM with a null pointer.
const NamedField kFields[KS_SEARCH_SUMM_FIELDS] = {
    {kABSTRACT.text, 1}, {kACCOUNT.text, 2}, {kADDRESS.text, 3}, {kATTACHMENTS.text, 4},
    {kAUTHOR.text, 5}, {kAUTHORIZATION.text, 6}, {kBILL_TO.text, 7}, {kBLIND_COPY.text, 8},
    {kCARBON_COPY.text, 9}, {kCATEGORY.text, 10}, {kCHECKED_BY.text, 11}, {kCLIENT.text, 12},
    {kCOMMENTS.text, 13}, {kDEPARTMENT.text, 16}, {kDESCRIPTIVE_NAME.text, 17},
    {kDESCRIPTIVE_TYPE.text, 18}, {kDESTINATION.text, 19}, {kDISPOSITION.text, 20},
    {kDIVISION.text, 21}, {kDOCUMENT_NUMBER.text, 22}, {kEDITOR.text, 23}, {kFORWARD_TO.text, 24},
    {kGROUP.text, 25}, {kKEYWORDS.text, 26}, {kLANGUAGE.text, 27}, {kMAILSTOP.text, 28},
    {kMATTER.text, 29}, {kOFFICE.text, 30}, {kOWNER.text, 31}, {kPROJECT.text, 32},
    {kPUBLISHER.text, 33}, {kPURPOSE.text, 34}, {kRECEIVED_FROM.text, 35}, {kRECORDED_BY.text, 36},
    {kREFERENCE.text, 38}, {kREVISION_NOTES.text, 40}, {kREVISION_NUMBER.text, 41},
    {kSECTION.text, 42}, {kSECURITY.text, 43}, {kSOURCE.text, 44}, {kSTATUS.text, 45},
    {kSUBJECT.text, 46}, {kTELEPHONE_NUMBER.text, 47}, {kTYPIST.text, 48},
    {kVERSION_NOTES.text, 50}, {kVERSION_NUMBER.text, 51}, {kTITLE.text, 100}};

// Field 100 would land on 130 by the plain sum, so it is sent to 82 instead; field 5 (AUTHOR)
// gives 35.
ULONG FieldStringNumber(ULONG field)
{
    return field == 100 ? kTitleNumber : kFieldBase + field;
}

std::array<const unsigned short*, KS_TOTAL_TABLE_SIZE> BuildTotalTable()
{
    std::array<const unsigned short*, KS_TOTAL_TABLE_SIZE> table{};
    // Numbers without a keyword must read as empty strings, not as null pointers.
    table.fill(kEmpty);
    table[2 - 2] = kOR.text;
    table[3 - 2] = kNOT.text;
    table[4 - 2] = kAND.text;
    table[5 - 2] = kNAME.text;
    for (ULONG i = 0; i < 25; ++i) table[kFirstSwitch + i - 2] = kSwitchStrings[i];
    for (const auto& f : kFields) table[FieldStringNumber(f.number) - 2] = f.text;
    return table;
}
// Must stay above total_table: objects in one file are initialized in order, and that array copies
// these pointers.
const std::array<const unsigned short*, KS_TOTAL_TABLE_SIZE> kTotal = BuildTotalTable();

bool ByString(const KSKeywordPair& a, const KSKeywordPair& b)
{
    return ks_wcscmp(KSKeywordString(a.number), KSKeywordString(b.number)) < 0;
}

}  // namespace

const unsigned short* const total_table[KS_TOTAL_TABLE_SIZE] = {
#define E(i) kTotal[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
    E8(0), E8(8), E8(16), E8(24), E8(32), E8(40), E8(48), E8(56), E8(64), E8(72), E8(80), E8(88),
    E8(96), E8(104), E8(112), E8(120), E(128)
#undef E8
#undef E
};

// Ordered by operator value. The strings descend here (OR, NOT, AND), so this table does not meet
// matchtbl's need for ascending strings.
const KSKeywordPair dmelng_search_ops[KS_SEARCH_OPS] = {{2, 0}, {3, 1}, {4, 2}};

const unsigned short* KSKeywordString(ULONG number)
{
    if (number < 2 || number > 130) return nullptr;
    return kTotal[number - 2];
}

const KSKeywordPair* dmelng_search_switch()
{
    // Built and sorted once, on the first call; later calls return the same storage, which callers
    // must not free.
    static const auto table = [] {
        std::array<KSKeywordPair, KS_SEARCH_SWITCHES> t{};
        for (ULONG i = 0; i < 25; ++i) t[i] = {kFirstSwitch + i, KSW_CASE + i};
        for (ULONG i = 0; i < KS_SEARCH_SUMM_FIELDS; ++i)
            t[25 + i] = {FieldStringNumber(kFields[i].number), kFields[i].number};
        // Sorting mixes switches with fields, so afterwards only the value tells them apart:
        // fields have 1 to 51 or 100, switches start at 0x10002.
        std::sort(t.begin(), t.end(), ByString);
        return t;
    }();
    return table.data();
}

const KSKeywordPair* dmelng_search_summ_fields()
{
    static const auto table = [] {
        std::array<KSKeywordPair, KS_SEARCH_SUMM_FIELDS> t{};
        for (ULONG i = 0; i < KS_SEARCH_SUMM_FIELDS; ++i)
            t[i] = {FieldStringNumber(kFields[i].number), kFields[i].number};
        std::sort(t.begin(), t.end(), ByString);
        return t;
    }();
    return table.data();
}

ULONG get_search_switch_entries()
{
    return KS_SEARCH_SWITCHES;
}
ULONG get_search_summ_field_entries()
{
    return KS_SEARCH_SUMM_FIELDS;
}

// clang-format off
const unsigned short chartype[128] = {
    0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040,  // 0x00
    0x0040, 0x1040, 0x1040, 0x1040, 0x0040, 0x1040, 0x0040, 0x0040,  // tab LF VT FF CR
    0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040,
    0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040, 0x0040,
    0x0240, 0x4940, 0x4140, 0x0140, 0x0140, 0x0140, 0x4140, 0x0180,  // space ! " # $ % & '
    0x4140, 0x4140, 0x6040, 0x0040, 0x0180, 0x0080, 0x4980, 0x4080,  // ( ) * + , - . /
    0x0022, 0x0022, 0x0022, 0x0022, 0x0022, 0x0022, 0x0022, 0x0022,  // 0-7
    0x0022, 0x0022, 0x0180, 0x0140, 0x8040, 0x4040, 0x8040, 0x6900,  // 8 9 : ; < = > ?
    0x0080, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002,  // @ A-G
    0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002,
    0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002,
    0x0002, 0x0002, 0x0002, 0x0040, 0x0080, 0x0040, 0x0040, 0x0080,  // X Y Z [ \ ] ^ _
    0x0140, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002,  // ` a-g
    0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002,
    0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002, 0x0002,
    0x0002, 0x0002, 0x0002, 0x0040, 0x4040, 0x0040, 0x0040, 0x0040,  // x y z { | } ~ DEL
};
// clang-format on

int matchtbl(const unsigned short* token, const KSKeywordPair* table, ULONG count, KSStringOf strings,
             const void* user, ULONG* value)
{
    if (table == nullptr || count == 0) return 2;
    long index = static_cast<long>(count / 2);
    // The step halves each round but never drops below 1. With 72 entries the search starts at 36,
    // and a token that sorts first visits 18, 9, 5, 3, 2, 1 and 0.
    long step = static_cast<long>(count / 2);
    for (;;) {
        const unsigned short* s = strings(table[index].number, user);
        // A string number the callback does not know compares as an empty string.
        const int c = ks_wcscmp(token, s == nullptr ? kEmpty : s);
        if (c == 0) {
            if (value != nullptr) *value = table[index].value;
            return 1;
        }
        step = std::max(step / 2, 1L);
        const long next = c < 0 ? index - step : index + step;
        // Leaving the table at either end means the token sorts before the first entry or after
        // the last. A table of one entry also ends here when it does not match.
        if (next < 0 || next >= static_cast<long>(count)) return 2;
        // A step of 1 that turns back means the token lies between two neighbours.
        if (step == 1) {
            const unsigned short* n = strings(table[next].number, user);
            const int cn = ks_wcscmp(token, n == nullptr ? kEmpty : n);
            if (cn == 0) {
                if (value != nullptr) *value = table[next].value;
                return 1;
            }
            // Opposite signs prove the token absent; without this exit the search would swing
            // between the two neighbours forever. Equal signs let it walk on one entry at a time.
            if ((cn < 0) != (c < 0)) return 2;
        }
        index = next;
    }
}
