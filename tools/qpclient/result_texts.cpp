// The table of client result code texts.
#include "tools/qpclient/result_texts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace qpclient {
namespace {

// Turns a numeric result code into readable text by binary search in one constant table, whose
// rows pair a code with its text. The search depends on the rows being in ascending order, which
// is checked at compile time, so a misplaced row stops the build. ResultText does the lookup and
// Refusal puts the hexadecimal code in front of what it returns. Nothing here changes at run time.
struct CodeText {
    uint32_t code;
    const char* text;
};

// In ascending order of code.
constexpr CodeText kTexts[] = {
    {0xD101, "bad parameter"},
    {0xD10A, "not supported by this agent"},
    {0xD10B, "access granted, but the password has expired"},
    {0xD10C, "invalid password"},
    {0xD10D, "user not found"},
    {0xD10E, "a required value is missing"},
    {0xD110, "the user is disabled"},
    {0xD111, "the directory failed"},
    {0xD112, "internal server error"},
    {0xD119, "invalid host for this user ID"},
    {0xD11C, "not permitted: locked by the administrator"},
    {0xD11D, "internal server error"},
    {0xD121, "the search no longer exists"},
    {0xD123, "the server is busy: try again later"},
    {0xD124, "no such entry in the directory"},
    {0xD125, "the directory could not be written"},
    {0xD126, "a folder of that name exists"},
    {0xD127, "already in the list"},
    {0xD128, "you cannot add yourself"},
    {0xD129, "too many contacts"},
    {0xD12A, "the file is too large to send"},
    {0xD12B, "conference not found"},
    {0xD12C, "too many folders"},
    {0xD12D, "too much data in the message"},
    {0xD12E, "the message is empty"},
    {0xD12F, "the credentials are malformed"},
    {0xD130, "protocol error"},
    {0xD135, "the invitation reached nobody"},
    {0xD139, "blocked by the user's privacy settings"},
    {0xD13C, "session not found"},
    {0xD13D, "the directory is out of memory"},
    {0xD142, "the password has expired"},
    {0xD146, "credentials are missing"},
    {0xD147, "session not found"},
    {0xD148, "the archive search did not finish"},
    {0xD149, "wrong name or password"},
    {0xD14A, "too many users are logged in"},
    {0xD14B, "this client version is not supported"},
    {0xD14D, "a session is already active on this connection"},
    {0xD161, "the other user's address is unknown"},
    {0xD201, "internal error of the archive search service"},
    {0xD202, "access to the archive is denied: not on the archive list"},
    {0xD203, "operation not supported"},
    {0xD204, "the credentials are missing"},
    {0xD205, "the credentials are invalid"},
    {0xD206, "unknown error"},
    {0xD216, "the archive file that holds it is damaged"},
    {0xD240, "the archive's index is being rebuilt; search again when the rebuild has ended"},
    {0xD242, "too many of your archive searches are open; stop one or let one end"},
    {0xD243, "the archive agent has too many searches open; try again later"},
};
// Moving 0xD10C above 0xD10B, for example, fails here. Two rows with the same code would pass, and
// the lookup would then return the first of them.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const CodeText& a, const CodeText& b) { return a.code < b.code; }));

}  // namespace

std::string_view ResultText(uint32_t code)
{
    // Finds the first row whose code is not below the wanted one, which need not be a match:
    // 0xD10F has no row, so the search stops at 0xD110.
    const auto at =
        std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                         [](const CodeText& entry, uint32_t wanted) { return entry.code < wanted; });
    // The end test comes first because a code above the last row leaves nothing to read. The view
    // returned points at a string literal, so it stays valid for the whole run.
    if (at != std::end(kTexts) && at->code == code) return at->text;
    return "no text is known for this code";
}

std::string Refusal(uint32_t code)
{
    // "0x", at most eight digits and the terminator take 11 bytes, so any 32-bit code fits.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", code);
    // A code without a row still gives a full line: "(0xD10F): no text is known for this code".
    return "(" + std::string(hex) + "): " + std::string(ResultText(code));
}

}  // namespace qpclient
