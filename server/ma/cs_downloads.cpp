// Client software downloads on the client/server port: redirects to download servers, the platform file
// lists, files under the software folder, and the busy answer at half the handler threads.
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

#include "server/base/event_log.h"
#include "server/base/xml_scanner.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/cs_server.h"

namespace {

// Downloads now running in SmplDownloadClientFiles, raised and lowered only through DownloadSlot.
// It is atomic because handler threads change it without taking g_cursorLock.
std::atomic<uint32_t> g_downloads{0};
std::mutex g_cursorLock;
size_t g_cursor = 0;  // 1-based position of the last redirect; 0 before the first

bool IsFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts as a file; a directory or a
    // missing path does not.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string SoftwareFile(std::string_view relative)
{
    std::string path = AppGetServerSettings()->softwarePath;
    // A slash is added only where `relative` lacks one. An empty `relative` gives the software
    // folder itself, which IsFile rejects as a directory.
    if (!relative.empty() && relative.front() != '/') path += '/';
    path += relative;
    // Clients may send Windows separators: "client\win32\a.exe" becomes "client/win32/a.exe". The
    // loop runs over the configured folder's part as well.
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// An HTML status page: the status, its content type and the body.
void StatusPage(HTTPCONTEXT* context, uint16_t status, const std::string& body)
{
    SmplSetReplyStatus(context, status);
    context->contentType = "text/html";
    SmplWrite(context, body.data(), body.size());
}

// Holds one place of the download counter.
struct DownloadSlot {
    DownloadSlot() { ++g_downloads; }
    ~DownloadSlot() { --g_downloads; }
};

}  // namespace

void SmplNotFound(HTTPCONTEXT* context, const std::string* relative)
{
    std::string page = "<HTML><BODY>\r\n<H1>404 File Not Found</H1><BR>\r\n";
    if (relative != nullptr) {
        page += "File: ";
        // The path comes from the request, so it goes through XmlAppendText rather than into the
        // HTML as it stands.
        XmlAppendText(&page, *relative);
        page += "\r\n";
    }
    StatusPage(context, 404, page + "</BODY></HTML>");
}

// Returns 1 when the request is settled here and the caller must write nothing more, which covers
// refusals as well as redirects. It returns 0 only when no redirect servers are configured and the
// caller should serve the file itself.
int SmplDownloadRedirect(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    context->closeAfter = true;
    if (AppGetSettings()->clientDownload == 0) {
        SmplGiveUp(context);
        return 1;
    }
    // Matches two dots anywhere, so a harmless name such as "a..b" gets the 403 too.
    if (context->path.find("..") != std::string::npos) {
        AppLogFormat(2, "SPL", MSG_CS_DOWNLOAD_INVALID, 0x8209u, request->peerAddress, context->path.c_str());
        StatusPage(context, 403, "<HTML><BODY><H1>403 Forbidden</H1></BODY></HTML>\r\n");
        return 1;
    }
    FIELD* list = AppGetData()->downloadRedirects;
    const size_t count = CountFields(list);
    if (count == 0) return 0;
    std::string server;
    {
        std::lock_guard guard(g_cursorLock);
        // Servers take turns: with three, the cursor goes 1, 2, 3, 1. Testing with >= also brings
        // it back to 1 if the list has become shorter than the last position.
        g_cursor = g_cursor >= count ? 1 : g_cursor + 1;
        // The server's address is kept in the field's tag. The cursor counts from 1, hence the
        // subtraction.
        server = list[g_cursor - 1].tag;
    }
    std::string path = context->path;
    for (char& c : path)
        if (c == '\\') c = '/';
    // The 1 leaves room for a slash between the parts, so the location stays below 256 characters:
    // a server of 20 allows a path of up to 234.
    if (server.empty() || server.size() + 1 + path.size() >= 256) return 1;
    std::string location = server;
    if (location.back() != '/' && path.front() != '/') location += '/';
    location += path;
    SmplSetRedirect(context, location.c_str(), 0);
    SmplPrintf(context, "<HTML><BODY><H1>The server has redirected to <a href=\"%s\">%s</a></H1></BODY></HTML>\r\n",
               location.c_str(), location.c_str());
    return 1;
}

// Returns 0 on every path; a failure shows only in the reply and the counters.
RESULT SmplDownloadClientFiles(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    if (SmplDownloadRedirect(context, request) != 0) return 0;
    // With 20 handler threads, a request arriving while 10 downloads run gets the 503, which keeps
    // the other half free for protocol commands.
    if (g_downloads.load() >= AppGetSettings()->threads / 2) {
        StatusPage(context, 503,
                   "<HTML><BODY><H1>503 The server is busy. Please try again later.</H1></BODY></HTML>\r\n");
        AppUpdateCounters(CounterEvent::RequestError);
        return 0;
    }
    // Taken after the busy test, so refused requests do not count, and given back by the
    // destructor on each return below.
    DownloadSlot slot;
    struct Listing {
        const char* request;
        const char* installer;
    };
    static constexpr Listing kListings[] = {
        {"client/win32/files.txt", "client/win32/vdnqpst.exe"},
        {"client/xplat/linux/files.txt", "client/xplat/linux/vdnqpst.bin"},
        {"client/linux/files.txt", "client/xplat/linux/vdnqpst.bin"},
        {"client/xplat/mac/files.txt", "client/xplat/mac/vdnqpst.sit"},
        {"client/mac/files.txt", "client/xplat/mac/vdnqpst.sit"},
    };
    for (const auto& listing : kListings) {
        // The list is made up here, not read from disk, and names one installer. If that installer
        // is missing, the loop goes on and the path is then tried as an ordinary file.
        if (strcasecmp(context->path.c_str(), listing.request) != 0 || !IsFile(SoftwareFile(listing.installer)))
            continue;
        const std::string text = std::string(listing.installer) + "\r\n";
        RESULT rc = SmplReplyBytes(context, "files.txt", text.data(), text.size());
        AppUpdateCounters(rc == 0 ? CounterEvent::Request : CounterEvent::RequestError);
        return 0;
    }
    const std::string file = SoftwareFile(context->path);
    if (!IsFile(file)) {
        SmplNotFound(context, nullptr);
        AppUpdateCounters(CounterEvent::RequestError);
        return 0;
    }
    RESULT rc = SmplReplyFile(context, file.c_str());
    AppUpdateCounters(rc == 0 ? CounterEvent::Request : CounterEvent::RequestError);
    return 0;
}

RESULT SmplDownload(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    if (SmplDownloadRedirect(context, request) != 0) return 0;
    const std::string& rest = context->remainder;
    // The test for empty is needed because substr(1) throws on an empty string. For
    // "/client/a.txt" the result is "client/a.txt".
    const std::string relative = rest.empty() ? std::string() : rest.substr(1);
    const std::string file = SoftwareFile(relative);
    // The remainder must begin with a separator; otherwise the character dropped above was part of
    // a name, and the request gets a 404 without a look at the disk.
    if (rest.empty() || (rest.front() != '/' && rest.front() != '\\') || !IsFile(file)) {
        SmplNotFound(context, &relative);
        AppUpdateCounters(CounterEvent::RequestError);
        return 0;
    }
    RESULT rc = SmplReplyFile(context, file.c_str());
    AppUpdateCounters(rc == 0 ? CounterEvent::Request : CounterEvent::RequestError);
    return 0;
}
