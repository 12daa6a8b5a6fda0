// HTTP engine: the token tables of methods, headers, accepted types, form data, languages and file
// extensions, the extension-to-content-type table, and case-insensitive token matching.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "server/net/http/http_internal.h"

namespace zdphttp {
namespace {

// Holds the fixed words of HTTP as tables, with the small helpers that cut text up and look it up
// in them. Each TokenPair table maps a text to a number; callers get a table as a span from its
// accessor and pass it to MatchToken with a token that Trim or NextToken can cut out first. The
// content-type table has no accessor and is read by ZdpHttpLookupContentTypeSubType. Nothing here
// keeps state between calls. Trim and NextToken return views into the caller's text, so their
// results live only as long as that text.
constexpr TokenPair kRequestPairs[] = {{"GET", 0}, {"HEAD", 1},   {"POST", 2},  {"OPTIONS", 3},
                                       {"PUT", 4}, {"DELETE", 5}, {"TRACE", 6}, {"CONNECT", 7}};
// The values run from 0 to 46 in row order. The rows are alphabetical except origin, which stands
// last; moving it into place and renumbering would change the value of each header after it, and
// code that tests those numbers would break. Value 0 is a real header here, so a lookup needs
// another number, such as -1, for a header that isn't listed.
constexpr TokenPair kHeaderPairs[] = {{"accept", 0},
                                      {"accept-charset", 1},
                                      {"accept-encoding", 2},
                                      {"accept-language", 3},
                                      {"accept-range", 4},
                                      {"age", 5},
                                      {"allow", 6},
                                      {"authorization", 7},
                                      {"connection", 8},
                                      {"content-encoding", 9},
                                      {"content-language", 10},
                                      {"content-length", 11},
                                      {"content-location", 12},
                                      {"content-md5", 13},
                                      {"content-range", 14},
                                      {"content-type", 15},
                                      {"date", 16},
                                      {"etag", 17},
                                      {"expect", 18},
                                      {"expires", 19},
                                      {"from", 20},
                                      {"host", 21},
                                      {"if-match", 22},
                                      {"if-modified-since", 23},
                                      {"if-none-match", 24},
                                      {"if-range", 25},
                                      {"if-unmodified-since", 26},
                                      {"last-modified", 27},
                                      {"location", 28},
                                      {"max-forwards", 29},
                                      {"pragma", 30},
                                      {"proxy-authenticate", 31},
                                      {"proxy-authorization", 32},
                                      {"range", 33},
                                      {"referer", 34},
                                      {"retry-after", 35},
                                      {"server", 36},
                                      {"te", 37},
                                      {"trailer", 38},
                                      {"transfer-encoding", 39},
                                      {"upgrade", 40},
                                      {"user-agent", 41},
                                      {"vary", 42},
                                      {"via", 43},
                                      {"warning", 44},
                                      {"www-authenticate", 45},
                                      {"origin", 46}};
// A Connection header may list several words. A value such as "keep-alive, Upgrade" has to be cut
// into tokens before the lookup, because as a whole it equals neither row.
constexpr TokenPair kConnectionPairs[] = {{"keep-alive", 0}, {"close", 1}};
// Each value is a single bit, from 1 to 512, so a set of types fits in one integer: text/html and
// image/png together give 2 + 256 = 258. A new row needs a free bit, such as 1024, to keep such
// sums unambiguous. No row has the value 0, which leaves 0 free for a type that isn't listed.
constexpr TokenPair kAcceptPairs[] = {
    {"application/zip", 1}, {"text/html", 2},   {"text/xml", 4},     {"text/plain", 8},
    {"image/gif", 16},      {"image/jpeg", 32}, {"image/pjpeg", 64}, {"image/x-xbitmap", 128},
    {"image/png", 256},     {"*/*", 512}};
// Mixes one content type with two header names. ReceiveUpload tests for 2 to find the
// Content-Disposition line of a part, so changing that number here alone would make it miss the
// file names.
constexpr TokenPair kContentPairs[] = {
    {"multipart/form-data", 1}, {"Content-Disposition", 2}, {"Content-Type", 3}};
// Words from a Content-Disposition value such as form-data; name="f"; filename="a.txt". A
// parameter has to be cut at its equals sign before the lookup, since the rows hold bare names.
constexpr TokenPair kFormDataPairs[] = {{"form-data", 1}, {"name", 2}, {"filename", 3}};
// The numbers aren't row positions, so they can't serve as an index into this table. Only the bare
// tags match: "en-US" equals neither row unless the caller cuts it at the hyphen.
constexpr TokenPair kLanguagePairs[] = {{"en", 12}, {"de", 7}};
// The extensions are written without a dot, unlike those in kContentTypes, so a caller passes
// "html" and not ".html". The numbers are bits from kAcceptPairs: html and htm both give 2, the
// value of text/html, and jpeg and jpg give 32, the value of image/jpeg. Change the two tables
// together.
constexpr TokenPair kFileExtPairs[] = {{"zip", 1},   {"html", 2}, {"htm", 2},    {"txt", 8},   {"gif", 16},
                                       {"jpeg", 32}, {"jpg", 32}, {"pjpeg", 64}, {"bmp", 128}, {"png", 256}};

// One row of the extension table. The pointers refer to string literals, so they stay valid for
// the whole run and nobody frees them. Type and subtype are separate because the lookup writes
// them to two buffers.
struct ContentType {
    const char* type;
    // The lookup copies at most 30 characters; the longest subtype here, x-pn-realaudio-plugin,
    // has 21.
    const char* subtype;
    // Begins with the dot, because the lookup compares it with the text from the last dot of the
    // name onward.
    const char* extension;
};
// Searched in order; the first match wins ("..eps" never matches, the second ".cdf" and ".avi" never
// win).
constexpr ContentType kContentTypes[] = {{"application", "fractals", ".fif"},
                                         {"application", "hta", ".hta"},
                                         {"application", "octet-stream", ".obj"},
                                         {"application", "octet-stream", ".bin"},
                                         {"application", "octet-stream", ".com"},
                                         {"application", "octet-stream", ".dll"},
                                         {"application", "octet-stream", ".ocx"},
                                         {"text", "plain", ".bat"},
                                         {"application", "octet-stream", ".exe"},
                                         {"application", "oda", ".oda"},
                                         {"application", "pdf", ".pdf"},
                                         {"application", "msword", ".doc"},
                                         {"application", "msword", ".dot"},
                                         {"application", "msword", ".wiz"},
                                         {"application", "postscript", ".ai"},
                                         {"application", "postscript", "..eps"},
                                         {"application", "postscript", ".ps"},
                                         {"application", "pics-rules", ".prf"},
                                         {"application", "msword", ".rtf"},
                                         {"application", "vnd.ms-pki.pko", ".pko"},
                                         {"application", "vnd.ms-pki.seccat", ".cat"},
                                         {"application", "vnd.ms-pki.stl", ".stl"},
                                         {"application", "vnd.ms-pki.certstore", ".sst"},
                                         {"application", "vnd.ms-powerpoint", ".pot"},
                                         {"application", "vnd.ms-powerpoint", ".ppa"},
                                         {"application", "vnd.ms-powerpoint", ".pps"},
                                         {"application", "vnd.ms-powerpoint", ".pwz"},
                                         {"application", "vnd.ms-powerpoint", ".ppt"},
                                         {"application", "vnd.ms-excel", ".xls"},
                                         {"application", "x-x509-ca-cert", ".cer"},
                                         {"application", "x-x509-ca-cert", ".crt"},
                                         {"application", "x-pkcs7-certificates", ".p7b"},
                                         {"application", "x-pkcs7-certificates", ".spc"},
                                         {"application", "pkcs7-mime", ".p7c"},
                                         {"application", "pkcs7-mime", ".p7m"},
                                         {"application", "x-pkcs7-certreqresp", ".p7r"},
                                         {"application", "pkcs7-signature", ".p7s"},
                                         {"application", "x-x509-ca-cert", ".der"},
                                         {"application", "pkix-crl", ".crl"},
                                         {"application", "pkcs10", ".p10"},
                                         {"application", "x-pkcs12", ".p12"},
                                         {"application", "x-pkcs12", ".pfx"},
                                         {"application", "x-compressed", ".tgz"},
                                         {"application", "x-compress", ".z"},
                                         {"application", "x-aim", ".aim"},
                                         {"application", "x-mif", ".mif"},
                                         {"application", "x-csh", ".csh"},
                                         {"application", "x-cdf", ".cdf"},
                                         {"application", "x-dvi", ".dvi"},
                                         {"application", "x-hdf", ".hdf"},
                                         {"application", "x-latex", ".latex"},
                                         {"application", "x-netcdf", ".nc"},
                                         {"application", "x-netcdf", ".cdf"},
                                         {"application", "x-sh", ".sh"},
                                         {"application", "x-stuffit", ".sit"},
                                         {"application", "x-tcl", ".tcl"},
                                         {"application", "x-tex", ".tex"},
                                         {"application", "x-texinfo", ".texinfo"},
                                         {"application", "x-texinfo", ".texi"},
                                         {"application", "x-troff", ".t"},
                                         {"application", "x-troff", ".tr"},
                                         {"application", "x-troff", ".roff"},
                                         {"application", "x-troff-man", ".man"},
                                         {"application", "x-troff-me", ".me"},
                                         {"application", "x-troff-ms", ".ms"},
                                         {"application", "x-wais-source", ".src"},
                                         {"application", "x-zip-compressed", ".zip"},
                                         {"application", "x-gzip", ".gz"},
                                         {"application", "x-bcpio", ".bcpio"},
                                         {"application", "x-cpio", ".cpio"},
                                         {"application", "x-gtar", ".gtar"},
                                         {"application", "x-shar", ".shar"},
                                         {"application", "x-sv4cpio", ".sv4cpio"},
                                         {"application", "x-sv4crc", ".sv4crc"},
                                         {"application", "x-tar", ".tar"},
                                         {"application", "x-ustar", ".ustar"},
                                         {"application", "x-internet-signup", ".ins"},
                                         {"application", "x-internet-signup", ".isp"},
                                         {"application", "x-javascript", ".js"},
                                         {"application", "mac-binhex40", ".hqx"},
                                         {"audio", "basic", ".au"},
                                         {"audio", "basic", ".snd"},
                                         {"audio", "mid", ".mid"},
                                         {"audio", "mid", ".rmi"},
                                         {"audio", "mpeg", ".mp3"},
                                         {"audio", "x-mpegurl", ".m3u"},
                                         {"audio", "x-aiff", ".aif"},
                                         {"audio", "x-aiff", ".aiff"},
                                         {"audio", "x-aiff", ".aifc"},
                                         {"audio", "wav", ".wav"},
                                         {"audio", "x-pn-realaudio", ".rmm"},
                                         {"audio", "x-pn-realaudio-plugin", ".rpm"},
                                         {"image", "gif", ".gif"},
                                         {"image", "ief", ".ief"},
                                         {"image", "jpeg", ".jpeg"},
                                         {"image", "jpeg", ".jpg"},
                                         {"image", "jpeg", ".jpe"},
                                         {"image", "pjpeg", ".jfif"},
                                         {"image", "tiff", ".tiff"},
                                         {"image", "tiff", ".tif"},
                                         {"image", "bmp", ".bmp"},
                                         {"image", "bmp", ".dib"},
                                         {"image", "png", ".png"},
                                         {"image", "x-icon", ".ico"},
                                         {"image", "x-cmu-raster", ".ras"},
                                         {"image", "x-portable-anymap", ".pnm"},
                                         {"image", "x-portable-bitmap", ".pbm"},
                                         {"image", "x-portable-graymap", ".pgm"},
                                         {"image", "x-portable-pixmap", ".ppm"},
                                         {"image", "x-rgb", ".rgb"},
                                         {"image", "x-xbitmap", ".xbm"},
                                         {"image", "x-xpixmap", ".xpm"},
                                         {"image", "x-xwindowdump", ".xwd"},
                                         {"image", "x-jg", ".art"},
                                         {"text", "html", ".html"},
                                         {"text", "html", ".htm"},
                                         {"text", "html", ".shtml"},
                                         {"text", "webviewhtml", ".htt"},
                                         {"text", "sgml", ".sgml"},
                                         {"text", "sgml", ".sgm"},
                                         {"text", "plain", ".txt"},
                                         {"text", "plain", ".cpp"},
                                         {"text", "plain", ".c"},
                                         {"text", "plain", ".hpp"},
                                         {"text", "plain", ".h"},
                                         {"text", "plain", ".rc"},
                                         {"text", "plain", ".ini"},
                                         {"text", "richtext", ".rtx"},
                                         {"text", "scriptlet", ".sct"},
                                         {"text", "scriptlet", ".wsc"},
                                         {"text", "tab-separated-values", ".tsv"},
                                         {"text", "x-setext", ".etx"},
                                         {"text", "x-component", ".htc"},
                                         {"text", "x-ms-contact", ".nab"},
                                         {"text", "x-vcard", ".vcf"},
                                         {"text", "xml", ".xml"},
                                         {"text", "xml", ".xsl"},
                                         {"text", "css", ".css"},
                                         {"video", "vdo", ".vdo"},
                                         {"video", "mpeg", ".mpeg"},
                                         {"video", "mpeg", ".mpg"},
                                         {"video", "mpeg", ".mpe"},
                                         {"video", "mpeg", ".m1v"},
                                         {"video", "mpeg", ".mp2"},
                                         {"video", "mpeg", ".mpv2"},
                                         {"video", "mpeg", ".mpa"},
                                         {"video", "quicktime", ".qt"},
                                         {"video", "quicktime", ".mov"},
                                         {"video", "x-msvideo", ".avi"},
                                         {"video", "x-sgi-movie", ".movie"},
                                         {"video", "x-ms-asf", ".asx"},
                                         {"video", "x-la-asf", ".lsf"},
                                         {"video", "x-la-asf", ".lsx"},
                                         {"video", "avi", ".avi"},
                                         {"message", "rfc822", ".eml"},
                                         {"message", "rfc822", ".mht"},
                                         {"message", "rfc822", ".mhtml"},
                                         {"message", "rfc822", ".nws"},
                                         {"text", "plain", ".822"}};
// Stops the build when a row is added or lost without this number being changed too. It checks
// neither the order of the rows nor duplicate extensions.
static_assert(std::size(kContentTypes) == 159);

}  // namespace

// Like the accessors below, returns a span over a constant array with static storage, so nothing
// is copied and the result stays valid for the whole run. The span carries the row count, so a
// table can grow without a change to its callers.
std::span<const TokenPair> RequestPairs()
{
    return kRequestPairs;
}
std::span<const TokenPair> HeaderPairs()
{
    return kHeaderPairs;
}
std::span<const TokenPair> ConnectionPairs()
{
    return kConnectionPairs;
}
std::span<const TokenPair> AcceptPairs()
{
    return kAcceptPairs;
}
// No row has the value 0, so ReceiveUpload can pass 0 as the result for part headers that aren't
// listed.
std::span<const TokenPair> ContentPairs()
{
    return kContentPairs;
}
std::span<const TokenPair> FormDataPairs()
{
    return kFormDataPairs;
}
std::span<const TokenPair> LanguagePairs()
{
    return kLanguagePairs;
}
std::span<const TokenPair> FileExtPairs()
{
    return kFileExtPairs;
}

// Tries each start position in turn and returns the first where the texts agree apart from case,
// so the cost can grow with the product of both lengths. It finds substrings, not tokens: "close"
// is also found inside "enclosed". An empty `what` is found at 0, even in an empty text.
size_t FindNoCase(std::string_view text, std::string_view what)
{
    if (what.size() > text.size()) return std::string_view::npos;
    // Adding on the left avoids an unsigned subtraction that could wrap. For "Keep-Alive, Close"
    // and "close" the last start tried is 17 - 5 = 12, which is the match.
    for (size_t i = 0; i + what.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

// Narrows the view from both ends without copying. A text of blanks alone gives an empty view.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is dropped only at the end, where it remains when a line is cut at its
    // line feed. A line feed itself isn't removed and stops the trimming.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Compares the token with the rows in order and returns the number of the first equal one. The
// whole token must be equal, so blanks around it prevent a match; ReceiveUpload trims the header
// name for this reason. Choose an `unmatched` number that no row of the table uses, or a miss
// looks like a hit.
int32_t MatchToken(std::span<const TokenPair> table, std::string_view token, int32_t unmatched)
{
    for (const auto& pair : table)
        if (EqualsNoCase(pair.text, token)) return pair.value;
    return unmatched;
}

// Returns the next token and leaves *pos on the character that ended it, which the next call
// skips. With the delimiters ",;" the text "gzip, deflate;q=1" gives "gzip" with *pos 4, "deflate"
// with 13, "q=1" with 17, then an empty view. Start with *pos at 0 and pass the same text each
// time.
std::string_view NextToken(std::string_view text, size_t* pos, std::string_view delimiters)
{
    // Must not lie past the end of the text, because substr throws std::out_of_range for such a
    // start.
    size_t i = *pos;
    // Delimiters, blanks and control characters in a row are skipped together, so ",," gives no
    // empty token and an empty result means the end of the text. The cast matters: where char is
    // signed, a byte of 128 or more is negative and would count as a blank.
    while (i < text.size() &&
           (static_cast<unsigned char>(text[i]) <= 32 || delimiters.find(text[i]) != std::string_view::npos))
        ++i;
    const size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > 32 &&
           delimiters.find(text[i]) == std::string_view::npos)
        ++i;
    *pos = i;
    return text.substr(start, i - start);
}

}  // namespace zdphttp

void ZdpHttpLookupContentTypeSubType(const char* name, char* type, char* subtype)
{
    const char* foundType = "application";
    const char* foundSubtype = "octet-stream";
    // Only the last dot counts, so "a.tar.gz" is looked up as ".gz". The text runs to the end of
    // the name: a query left on it, as in "a.html?x", gives ".html?x" and finds no row.
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    if (dot != nullptr) {
        for (const auto& row : zdphttp::kContentTypes) {
            if (EqualsNoCase(row.extension, dot)) {
                foundType = row.type;
                foundSubtype = row.subtype;
                // Without this stop the last equal row would win, and .cdf would yield x-netcdf
                // instead of x-cdf.
                break;
            }
        }
    }
    if (type != nullptr) std::snprintf(type, 31, "%s", foundType);
    if (subtype != nullptr) std::snprintf(subtype, 31, "%s", foundSubtype);
}
