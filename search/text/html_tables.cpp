// The HTML enumerator's tables.
#include "search/text/html_tables.h"

#include "search/convert/table_file.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ksift::html {
namespace {

using kschr::ATTR_LINE;
using kschr::ATTR_PARAGRAPH;
using kschr::ATTR_SENTENCE;

// Searched by first letter, in this order.
constexpr TagInfo kTags[] = {
    {"a", TagKind::Paired, 0x200000, 0, 0},
    {"au", TagKind::Paired, 0, 5, 0},
    {"author", TagKind::Paired, 0, 5, 0},
    {"b", TagKind::Paired, 0x4, 0, 0},
    {"banner", TagKind::Paired, 0x1000, 0, 0},
    {"big", TagKind::Paired, 0x1, 0, 0},
    {"blink", TagKind::Paired, 0x800, 0, 0},
    {"br", TagKind::Break, 0, 0, ATTR_LINE},
    {"caption", TagKind::Paired, 0x100000, 0, 0},
    {"center", TagKind::Paired, 0x80000, 0, 0},
    {"dl", TagKind::Paired, 0x400000, 0, 0},
    {"dd", TagKind::Break, 0, 0, 0},
    {"dt", TagKind::Break, 0, 0, 0},
    {"em", TagKind::Paired, 0x100, 0, 0},
    {"h1", TagKind::Paired, 0x2000, 0, 0},
    {"h2", TagKind::Paired, 0x4000, 0, 0},
    {"h3", TagKind::Paired, 0x8000, 0, 0},
    {"h4", TagKind::Paired, 0x10000, 0, 0},
    {"h5", TagKind::Paired, 0x20000, 0, 0},
    {"h6", TagKind::Paired, 0x40000, 0, 0},
    {"html", TagKind::Html, 0, 0, 0},
    {"i", TagKind::Paired, 0x10, 0, 0},
    {"li", TagKind::Break, 0, 0, 0},
    {"meta", TagKind::Meta, 0, 0, 0},
    {"ol", TagKind::Paired, 0x800000, 0, 0},
    {"p", TagKind::Break, 0, 0, ATTR_LINE | ATTR_SENTENCE | ATTR_PARAGRAPH},
    {"robots_noindex", TagKind::Skipped, 0, 0, 0},
    {"select", TagKind::Paired, 0x20000000, 0, 0},
    {"small", TagKind::Paired, 0x2, 0, 0},
    {"strike", TagKind::Paired, 0x20, 0, 0},
    {"strong", TagKind::Paired, 0x200, 0, 0},
    {"sub", TagKind::Paired, 0x40, 0, 0},
    {"sup", TagKind::Paired, 0x80, 0, 0},
    {"script", TagKind::Skipped, 0, 0, 0},
    {"style", TagKind::Skipped, 0, 0, 0},
    {"title", TagKind::Paired, 0x400, 100, 0},
    {"th", TagKind::Break, 0, 0, ATTR_LINE | ATTR_SENTENCE},
    {"td", TagKind::Break, 0, 0, 0},
    {"u", TagKind::Paired, 0x8, 0, 0},
    {"ul", TagKind::Paired, 0x1000000, 0, 0},
};

// The lookup runs only from name to number, so several names may share one value. A value of 0
// must not be used, because SummaryField returns 0 for a name that is not in the table.
struct Named {
    std::string_view name;
    int value;
};

// The scan compares every row until one matches, so the alphabetical order is only for the reader.
// Synonyms share a number: "abstract", "codestring", "description" and "messagestring" all give 1,
// and "content-version" and "version_number" both give 51. ProcessMetaTag keeps at most 24
// characters of a meta name, so a longer name added here would never match.
constexpr Named kSummaryFields[] = {
    {"abstract", 1},          {"account", 2},
    {"address", 3},           {"attachments", 4},
    {"author", 5},            {"authorization", 6},
    {"bill_to", 7},           {"blind_copy", 8},
    {"carbon_copy", 9},       {"category", 10},
    {"checked_by", 11},       {"client", 12},
    {"codestring", 1},        {"comments", 13},
    {"content-version", 51},  {"department", 16},
    {"description", 1},       {"descriptive_name", 17},
    {"descriptive_type", 18}, {"destination", 19},
    {"disposition", 20},      {"division", 21},
    {"document_number", 22},  {"editor", 23},
    {"forward_to", 24},       {"group", 25},
    {"keywords", 26},         {"language", 27},
    {"mailstop", 28},         {"matter", 29},
    {"messagestring", 1},     {"office", 30},
    {"owner", 31},            {"project", 32},
    {"publisher", 33},        {"purpose", 34},
    {"received_from", 35},    {"recorded_by", 36},
    {"reference", 38},        {"revision_notes", 40},
    {"revision_number", 41},  {"section", 42},
    {"security", 43},         {"source", 44},
    {"status", 45},           {"subject", 46},
    {"telephone_number", 47}, {"typist", 48},
    {"version_notes", 50},    {"version_number", 51},
};

// The list does not own its names; it refers to an array that lives as long as kCharSets, because
// the braces of that table's initializer create it. A CharSetNames filled from a temporary list in
// some other way could be left pointing at a dead array.
struct CharSetNames {
    // Handed to SetChrStrmType after a cast to unsigned short. It must not be negative, since a
    // negative result of CharSetByName means an unknown name.
    int number;
    std::initializer_list<std::string_view> names;
};

// The first row holding a name wins, so an alias repeated in a later row would never be reached.
// Names are compared whole, which is why spellings such as "cp 1250" and "cp-1250" are listed
// separately; letter case is free. Add a row only for a number that has a decoder: ProcessMetaTag
// ignores an unknown name, but a listed number that SetChrStrmType refuses makes it return a
// failure.
const CharSetNames kCharSets[] = {
    {0, {"windows-1250", "cp1250", "ms1250", "win1250", "cp 1250", "cp-1250"}},
    {1, {"windows-1251", "win1251", "cp1251", "ms1251", "cp 1251", "cp-1251"}},
    {2, {"iso-8859-1", "iso_8859-1:1987", "iso_8859-1", "iso8859-1", "iso8859_1", "8859_1", "iso-ir-100", "ibm819",
         "ibm-819", "cp819", "819", "l1", "latin1", "csisolatin1", "iso 8859-1", "cp 819", "cp-819"}},
    {3, {"windows-1253", "cp1253", "ms1253", "win1253", "cp 1253", "cp-1253"}},
    {4, {"windows-1254", "win1254", "cp1254", "ms1254", "cp 1254", "cp-1254"}},
    {5, {"windows-1255", "win1255", "cp1255", "ms1255", "cp 1255", "cp-1255"}},
    {6, {"windows-1256", "cp1256", "win1256", "ms1256", "cp 1256", "cp-1256"}},
    {8, {"windows-1258", "win1258", "ms1258", "cp1258", "cp-1258", "cp 1258"}},
    {9, {"iso-8859-2", "iso_8859-2:1987", "iso_8859-2", "iso8859-2", "iso8859_2", "8859_2", "iso-ir-101", "ibm912",
         "ibm-912", "cp912", "912", "l2", "iso 8859-2", "latin2", "csisolatin2"}},
    {10, {"iso-8859-3", "iso_8859-3:1988", "iso_8859-3", "iso8859-3", "iso8859_3", "8859-3", "iso-ir-109", "ibm913",
          "ibm-913", "cp913", "913", "l3", "latin3", "csisolatin3"}},
    {11, {"iso-8859-4", "iso_8859-4:1988", "iso8859-4", "iso8859_4", "8859-4", "iso-ir-110", "ibm914", "ibm-914",
          "914", "l4", "latin4", "csisolatin4", "iso 8859-4", "iso_8859-4"}},
    {12, {"iso-8859-5", "iso_8859-5:1988", "iso_8859-5", "iso8859-5", "iso8859_5", "8859_5", "iso-ir-144", "ibm915",
          "ibm-915", "cp915", "915", "cyrillic", "csisolatincyrillic", "iso 8859-5"}},
    {13, {"iso-8859-6", "iso_8859-6:1987", "iso_8859-6", "iso8859-6", "iso8859_6", "8859_6", "ibm1089", "ibm-1089",
          "cp1089", "1089", "iso-ir-127", "ecma-114", "asmo-708", "arabic", "csisolatinarabic", "iso 8859-6"}},
    {14, {"iso-8859-7", "iso_8859-7:1987", "iso_8859-7", "iso8859-7", "iso8859_7", "8859_7", "ibm813", "ibm-813",
          "cp813", "813", "iso-ir-126", "elot_928", "ecma-118", "greek", "greek8", "csisolatingreek",
          "iso 8859-7"}},
    {15, {"iso-8859-8", "iso_8859-8:1988", "iso_8859-8", "iso8859-8", "iso8859_8", "8859-8", "ibm916", "ibm-916",
          "cp916", "916", "iso-ir-138", "hebrew", "csisolatinhebrew", "iso 8859-8"}},
    {16, {"iso-8859-9", "iso_8859-9:1989", "iso_8859-9", "iso8859-9", "iso8859_9", "ibm920", "ibm-920", "cp920",
          "920", "iso-ir-148", "l5", "latin5", "csisolatin5", "iso 8859-9"}},
    {18, {"us-ascii", "ansi_x3.4-1968", "ansi_x3.4-1986", "ascii", "ascii7", "iso_646-us", "iso646-us",
          "iso_646.irv:1991", "iso-ir-6", "646", "us", "ibm367", "cp367", "csascii", "ibm437", "ibm-437", "cp437",
          "437", "cspc8codepage437"}},
    {19, {"ibm850", "ibm-850", "cp850", "850", "cspc850multilingual"}},
    {20, {"ibm852", "ibm-852", "cp852", "852", "cspcp852"}},
    {21, {"ibm860", "ibm-860", "cp860", "860", "csibm860"}},
    {22, {"ibm863", "ibm-863", "cp863", "863", "csibm863"}},
    {23, {"ibm865", "ibm-865", "cp865", "865", "csibm865"}},
    {24, {"ibm874", "ibm-874", "cp874", "874", "windows-874", "win874", "ms874"}},
    {25, {"gb2312", "csgb2312", "iso-ir-58", "chinese", "csiso58gb231280", "gb_2312-80", "gb2312-80", "gb2312-1980",
          "gb-2312-80", "gbk", "windows-936", "ms936", "cp936", "cp-936", "euc-cn", "euc_cn", "euccn", "euc-gb"}},
    {26, {"ibm949", "ibm-949", "cp949", "cp-949", "949", "windows-949", "win949", "ms949", "cp 949", "euc-kr",
          "euc_kr", "euckr", "cseuckr", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601-1987", "ksc5601_1987",
          "ksc_5601", "ksc5601", "5601", "korean", "csksc56011987"}},
    {27, {"big5", "windows-950", "win950", "ms950", "csbig5", "ibm950", "ibm-950", "cp950", "cp-950", "950",
          "cp 950"}},
    {28, {"koi8-r", "koi8_r", "koi8", "cp878", "cp-878", "cskoi8r", "koi-8r", "koi-8", "cp 878"}},
    {31, {"shift_jis", "sjis", "shift-jis", "ShiftJis", "x-sjis", "x-shift-jis", "windows-31j", "csWindows31J",
          "ms932", "cp932", "win932", "windows-932", "ms_kanji", "csshiftjis", "pck"}},
    {33, {"windows-1252", "cp1252", "ms1252", "win1252", "cp 1252", "cp-1252", "ansi-1252", "ansi"}},
    {55, {"iso-2022-jp", "iso2022-jp", "junet", "jis", "jis_encoding", "csjisencoding", "csiso2022jp",
          "iso 2022-jp", "iso-2022-jis", "iso-2022-jp-2", "iso-2022-jp2", "csiso2022jp2"}},
    {59, {"euc-jp", "euc_jp", "extended_unix_code_packed_format_for_japanese", "eucjp", "x-euc-jp", "x-eucjp",
          "eucjis", "cseucpkdfmtjapanese", "euc jp"}},
    {66, {"utf-8", "utf8", "utf_8"}},
};

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // The sizes must be compared first: std::equal takes its length from a alone and would read
    // past the end of a shorter b. This also rules out prefix matches, so "cp125" does not equal
    // "cp1250".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF. The names hold raw
               // low bytes from the document, and 0xE9 in a signed char would be -23 without the
               // cast.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The comparison is exact, so it relies on ProcessTag having lower-cased the name and removed its
// slashes. The result points into the constant table and stays valid for the whole run. On null,
// ProcessTag drops the tag without a break or a style change.
const TagInfo* FindTag(std::string_view name)
{
    // ProcessTag does pass empty names, for example for "</>", or for "<o:p>", whose name it
    // clears at the colon. Reading name[0] below would then be out of range.
    if (name.empty()) return nullptr;
    // The first letter is a cheap filter before the full comparison. For "strong" only "select",
    // "small" and "strike" are compared in full before the match.
    for (const TagInfo& tag : kTags)
        if (tag.name[0] == name[0] && tag.name == name) return &tag;
    return nullptr;
}

// The result decides how ProcessMetaTag hands out the tag: "Keywords" gives 26 and only the
// content is queued, under field 26, while an unknown name gives 0 and both the name and the
// content are queued as general meta text. Blanks are not trimmed, so " keywords" gives 0.
std::uint32_t SummaryField(std::string_view name)
{
    for (const Named& n : kSummaryFields)
        if (EqualNoCase(n.name, name)) return static_cast<std::uint32_t>(n.value);
    return 0;
}

// "UTF-8" gives 66, but "utf-8; x" gives -1, because nothing is trimmed or cut at a separator.
int CharSetByName(std::string_view name)
{
    for (const CharSetNames& set : kCharSets)
        for (std::string_view n : set.names)
            if (EqualNoCase(n, name)) return set.number;
    // Zero cannot stand for "not found" here, as it is the number of windows-1250. On -1
    // ProcessMetaTag leaves the decoder and the language as they are.
    return -1;
}

// ProcessMetaTag stores the result even when it is 0, so a change from Shift-JIS to UTF-8 clears
// an implied Japanese. It skips the call once the document has stated its language itself.
std::int16_t ChrSetToLangID(int charSet)
{
    switch (charSet) {
        // The case labels are the numbers of kCharSets, here windows-1253 and iso-8859-7;
        // renumbering a row there means changing its label here.
        case 3:
        case 14:
            return 15;  // Greek
        case 4:
        case 16:
            return 13;  // Turkish
        case 5:
        case 15:
            return 17;  // Hebrew
        case 6:
        case 13:
            return 21;  // Arabic
        case 8:
            return 22;  // Vietnamese
        case 18:
        // Sets 25 (GB2312, GBK) and 27 (Big5) share one number, so simplified and traditional
        // Chinese are not told apart.
        case 25:
        case 27:
            return 16;  // Chinese
        case 26:
            return 19;  // Korean
        case 31:
        case 55:
        case 59:
            return 18;  // Japanese
        // Sets used for many languages end here, such as 2 (iso-8859-1), 33 (windows-1252) and 66
        // (UTF-8), as does any number without a row.
        default:
            return 0;
    }
}

}  // namespace ksift::html
