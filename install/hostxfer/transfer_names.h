// The texts and names of a transfer: the connection text an installer passes, the target of a redirect,
// the URL of a remote name, and the names under which fetched files are written. Names chosen by the
// server (a packed file's stored name, a container's folders and files) are checked here so that
// nothing is written outside the local folder. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest server, folder and proxy text of a connection setting (each field holds 120 bytes).
inline constexpr size_t XFER_FIELD_SIZE = 120;
// Longest remote name, local path or built destination path.
inline constexpr size_t XFER_MAX_PATH = 259;

// A parsed connection text server[/folder[;proxy[:proxyport]]].
struct XferConnectionText {
    std::string server;
    std::string folder = "/";  // "/" + folder + "/", every '\' turned into '/'
    std::string proxy;         // empty: direct
    uint16_t proxyPort = 0;    // 0 when none is given
};

// Parses `text`; false when it is empty, has no server, or a part does not fit its field.
bool ParseConnectionText(std::string_view text, XferConnectionText* out);

// The target of a "Location" header line.
struct XferRedirect {
    bool secure = false;
    std::string host;
    uint16_t port = 80;
};

// Parses the value after "Location:" ("http" or "https", "://", host up to ':' or '/', optional port;
// 80 when none). False for another scheme, a bad port, or a host that is empty, over-long or holds
// anything but letters, digits, '.', '-' and '_'.
bool ParseRedirectLocation(std::string_view line, XferRedirect* out);

// The last component of a remote name (after the last '/', '\' or ':').
std::string_view RemoteBaseName(std::string_view remoteName);
// True when the remote name names a folder (empty, or ending in '/' or '\').
bool IsRemoteFolder(std::string_view remoteName);

// A name the server chose for one file: not empty, no separator, drive, ".." or control character.
bool IsSafeFileName(std::string_view name);
// A relative folder the server chose: steps that are safe file names, joined by '\' or '/'.
bool IsSafeRelativeFolder(std::string_view folder);

// The file time of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", taken as UTC) as 100 ns units since
// 1601; false when the text is no such date. An unknown month counts as January.
bool ParseHttpDate(std::string_view text, uint64_t* fileTime);
