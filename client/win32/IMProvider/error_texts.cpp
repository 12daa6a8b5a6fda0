/*
 * Turns an error number into fixed English words by indexing a constant table, with null for a
 * number that has no words.
 */
#include "client/win32/IMProvider/error_texts.h"

#include <iterator>

namespace qpcp {

namespace {

// Indexed by QPErrorCode; 19 is not defined.
constexpr const char* kTexts[] = {
    "No Error",
    "Bad Parameter",
    "Memory Error",
    "File Not Found",
    "Insufficient Rights",
    "Server Not Responding",
    "Action Not Supported",
    "User ID Invalid",
    "Password Expired",
    "Invalid Password",
    "Other Server Error",
    "Requested Value not Found",
    "User not Found",
    "User is Disabled",
    "Can't talk to server",
    "Admin locked operation",
    "Duplicate Custom Status",
    "Duplicate Participant",
    "Duplicate Contact",
    nullptr,
    "Duplicate Folder",
    "Can't add self as contact",
    "Too many contacts",
    "server is busy",
    "TCP/IP",
    "File is too large to send",
    "Conference not found",
    "Too many folders",
    "Too much data in message",
    "Invalid host for user ID",
    "Directory error was encountered",
    "Search no longer exists",
    "Invalid DN",
    "Write to the directory failed",
    "Message sent to server was empty",
    "Syntax error found in credentials",
    "Directory reporting no memory",
    "Password expired",
    "Protocol Error",
    "User Blocked",
    "Missing credentials",
    "Session not found",
    "Archive Search did not finish",
    "Invalid or missing login credentials",
    "Too many users logged in",
    "SSL required on server",
    "Server doesn't support this client version",
};

}  // namespace

// Returns a pointer into static storage: the caller must not free it and must test for null before
// using it as a string.
const char* ErrorCodeText(long error)
{
    // The table has 47 entries, so 46 is the last valid index and 47 already gives null. A new
    // text must go at the index equal to its code, or those after it shift.
    if (error < 0 || error >= static_cast<long>(std::size(kTexts))) return nullptr;
    return kTexts[error];
}

}  // namespace qpcp
