/*
 * Copies files from an HTTP server to disk and answers questions about them. HttpConnect checks
 * the connection text, resolves the host and stores the result in g_setting; until then a copy
 * answers 104 and a find 0. A copy runs through Request, which sends the GET, reads status and
 * headers and follows redirects, and then ReadFirstChunk, whose bytes help to tell container,
 * packed file and plain file apart. The find and information calls send one bare request to the
 * stored address instead. g_setting has no lock and a redirect changes it, so calls must not
 * overlap.
 */
#include "install/hostxfer/http_engine.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "install/hostxfer/http_engine_internal.h"
#include "install/hostxfer/lzo_unpacker.h"
#include "install/hostxfer/packed_format.h"

namespace {

constexpr size_t kLineSize = 1024;
constexpr size_t kChunkSize = 1024;
constexpr size_t kBodyBufferSize = 32768;
constexpr int kMaxRedirects = 10;
constexpr int kMaxHeaderLines = 200;
constexpr int kProgressEvery = 11;  // chunks between posted progress messages

HttpSetting g_setting;
// Keeps WSAStartup and WSACleanup paired: repeated HttpConnect calls start the library once, and
// HttpDisconnect ends it once.
bool g_socketsStarted = false;

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsWith(const std::string& text, const uint8_t (&magic)[6])
{
    return text.size() >= packed::kMagicSize && std::memcmp(text.data(), magic, packed::kMagicSize) == 0;
}

std::string Url(const char* remoteName)
{
    // With the folder /pub/ and the name sub\a.txt the URL becomes /pub/sub/a.txt. remoteName must
    // not be null; the callers here test that first.
    std::string url = CurrentSetting().text.folder + remoteName;
    std::replace(url.begin(), url.end(), '\\', '/');
    return url;
}

// The request line's target: the URL, or its absolute form through a proxy.
std::string Target(const std::string& url)
{
    const HttpSetting& s = CurrentSetting();
    return s.text.proxy.empty() ? url : "http://" + s.requestHost + url;
}

std::string PlainRequest(const std::string& url)
{
    const HttpSetting& s = CurrentSetting();
    // HTTP/1.0 asks for a body that is not chunked and ends when the server closes, which is how
    // the copy loop in HttpCopyFile finds its end.
    return "GET " + Target(url) + " HTTP/1.0\r\nHost: " + s.requestHost + ":" +
           std::to_string(s.requestPort) + "\r\n\r\n";
}

// The bare request of the find and information calls.
std::string ProbeRequest(const std::string& url)
{
    return "GET " + Target(url) + " HTTP/1.0\r\n\r\n";
}

XFER_RESULT StatusResult(int status)
{
    // An unreadable status line arrives as -1 and ends as 202. Codes below 400 pass, 301 and 302
    // among them, because Request looks at redirects itself.
    if (status == 403) return XFER_ERR_FORBIDDEN;
    if (status == 404) return XFER_ERR_NOT_FOUND;
    if (status == 503) return XFER_ERR_UNAVAILABLE;
    if (status >= 400 || status < 0) return XFER_ERR_HTTP_STATUS;
    return XFER_OK;
}

// Resolves a dotted address or host name (network order); false when it does not resolve.
bool Resolve(const std::string& host, uint32_t* address)
{
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        *address = dotted.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

// The body's first bytes: those buffered behind the headers, else the next received chunk, topped up to
// `wanted` bytes while the body goes on. *closed when the peer ended the body. 106 on a failed receive.
// Range responses come over HTTP/1.1 and may be kept open, so nothing waits for more than it needs.
XFER_RESULT ReadFirstChunk(HttpConnection* connection, size_t wanted, std::string* first, bool* closed)
{
    // This has to come before Receive: TakeBuffered drops an LF left over from the header block's
    // last CR LF, so that it does not become the first body byte.
    if (first->empty()) connection->TakeBuffered(first);
    char buffer[kChunkSize];
    while (!*closed && (first->empty() || first->size() < wanted)) {
        // `wanted` is at most a packed header (263 bytes), so there is always room left in the chunk.
        const int n = connection->Receive(buffer, kChunkSize - first->size());
        if (n < 0) return XFER_ERR_RECEIVE;
        if (n == 0) *closed = true;
        if (n > 0) first->append(buffer, size_t(n));
    }
    return XFER_OK;
}

void CopyText(char* buffer, const std::string& text)
{
    if (!buffer) return;
    // At most 1024 bytes and the NUL are written, so the caller's buffer needs room for 1025.
    const size_t n = std::min(text.size(), kChunkSize);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The response to one copy request, once redirects are followed.
struct Response {
    HttpConnection connection;
    ResponseHeaders headers;
    bool resumable = false;
};

// Sends the copy's requests (the range request first for the container) and follows redirects.
XFER_RESULT Request(const std::string& url, bool container, uint32_t fileOffset, int selector,
                    int* redirected, Response* response)
{
    HttpSetting& s = CurrentSetting();
    bool wasSecure = s.secure;
    for (int redirects = 0;; ++redirects) {
        HttpConnection& connection = response->connection;
        if (XFER_RESULT rc = OpenRequestConnection(&connection)) return rc;
        std::string line;
        int status = -1;
        response->resumable = false;
        if (container) {
            if (!connection.Send(RangeRequest(url, fileOffset))) return XFER_ERR_SEND;
            if (!connection.ReadLine(&line, kLineSize)) return XFER_ERR_RECEIVE;
            status = StatusOf(line);
            if (status == 206) {
                response->resumable = true;
            } else {
                // An answer other than 206 is dropped with its connection, as the rest of it is
                // still unread, and the whole file is asked for on a new one. A selector of 0 or
                // more rules this fallback out.
                connection.Close();
                if (selector >= 0) return XFER_ERR_NO_RANGE;
                if (XFER_RESULT rc = OpenRequestConnection(&connection)) return rc;
            }
        }
        if (!response->resumable) {
            if (!connection.Send(PlainRequest(url))) return XFER_ERR_SEND;
            if (!connection.ReadLine(&line, kLineSize)) return XFER_ERR_RECEIVE;
            status = StatusOf(line);
            if (XFER_RESULT rc = StatusResult(status)) return rc;
        }
        // Cleared in each round, so that a Location from the previous redirect cannot pass for one
        // in this answer.
        response->headers = {};
        if (XFER_RESULT rc = ReadHeaders(&connection, &response->headers)) return rc;
        if (status != 301 && status != 302) return XFER_OK;

        XferRedirect target;
        if (!response->headers.haveLocation || !ParseRedirectLocation(response->headers.location, &target))
            return XFER_ERR_HTTP_STATUS;
        // Once a copy has gone over TLS it never continues in the clear.
        if (wasSecure && !target.secure) return XFER_ERR_SSL_HANDSHAKE;
        // redirects counts from 0, so ten redirects are followed (at 0 to 9) and the eleventh,
        // seen at 10, ends the copy with 202.
        if (redirects >= kMaxRedirects) return XFER_ERR_HTTP_STATUS;
        connection.Close();
        // This goes into the shared setting, so later copies start at the new server until
        // HttpConnect or HttpDisconnect replaces it. address and addressPort keep what HttpConnect
        // stored, and the find and information calls use those.
        s.connectHost = s.requestHost = target.host;
        s.connectPort = s.requestPort = target.port;
        s.secure = wasSecure = target.secure;
        if (redirected) *redirected = 1;
    }
}

}  // namespace

HttpSetting& CurrentSetting()
{
    return g_setting;
}

// Connects to connectHost, at first the proxy if one is set, while the request text names
// requestHost. After a failed handshake the socket stays open until the connection is closed or
// destroyed.
XFER_RESULT OpenRequestConnection(HttpConnection* connection)
{
    const HttpSetting& s = CurrentSetting();
    if (XFER_RESULT rc = connection->Connect(s.connectHost, s.connectPort)) return rc;
    if (s.secure && !connection->StartTls(s.tls.get(), s.connectHost)) return XFER_ERR_SSL_HANDSHAKE;
    return XFER_OK;
}

std::string RangeRequest(const std::string& url, uint64_t offset)
{
    const HttpSetting& s = CurrentSetting();
    // An offset of 4096 gives bytes=4096-, that is everything from that byte to the end of the
    // file.
    return "GET " + Target(url) + " HTTP/1.1\r\nHost: " + s.requestHost +
           "\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n";
}

int StatusOf(const std::string& statusLine)
{
    if (statusLine.size() < 12) return -1;
    int status = 0;
    // The code stands at positions 9 to 11 of a line such as HTTP/1.1 206 Partial Content; status
    // grows from 2 to 20 to 206.
    for (size_t i = 9; i < 12; ++i) {
        if (statusLine[i] < '0' || statusLine[i] > '9') return -1;
        status = status * 10 + (statusLine[i] - '0');
    }
    return status;
}

XFER_RESULT ReadHeaders(HttpConnection* connection, ResponseHeaders* headers)
{
    std::string line;
    for (int lines = 0;; ++lines) {
        // A server that never ends its headers is cut off like one that stops sending.
        if (lines == kMaxHeaderLines || !connection->ReadLine(&line, kLineSize)) return XFER_ERR_RECEIVE;
        if (line.empty()) return XFER_OK;
        const size_t colon = line.find(':');
        // value points into line and is only good until the next ReadLine, hence the copy made for
        // Location. It starts right behind the colon, with any leading space.
        const std::string_view value =
            colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1);
        if (line.find("Last-modified") != std::string::npos ||
            line.find("Last-Modified") != std::string::npos) {
            headers->haveTime = ParseHttpDate(value, &headers->fileTime);
        } else if (line.find("Content-length") != std::string::npos ||
                   line.find("Content-Length") != std::string::npos) {
            // An unreadable or absurd length only disables the percentage.
            uint64_t length = 0;
            size_t i = value.find_first_not_of(' ');
            for (; i != std::string_view::npos && i < value.size() && value[i] >= '0' && value[i] <= '9';
                 ++i) {
                length = length * 10 + uint64_t(value[i] - '0');
                // Tested after each digit, so the multiplication by 10 cannot overflow 64 bits. A
                // length of 0 stands for unknown and turns progress messages off.
                if (length > (uint64_t(1) << 48)) {
                    length = 0;
                    break;
                }
            }
            headers->contentLength = length;
        } else if (line.find("Location") != std::string::npos) {
            headers->haveLocation = true;
            headers->location = std::string(value);
        }
    }
}

void SendProgress(HWND__* window, unsigned message, uint64_t done, uint64_t total, bool post)
{
    if (!window) return;
    // 512 of 2048 bytes gives 25. The result is held at 100 when more arrives than was announced,
    // and a total of 0 is caught before the division.
    const WPARAM percent =
        message == XFER_MSG_DONE || total == 0 ? 0 : WPARAM(std::min<uint64_t>(100, done * 100 / total));
    // A sent message returns once the window has handled it, a posted one at once; the copy loop
    // posts, so a busy window does not hold up receiving.
    if (post)
        PostMessageA(window, message, percent, 0);
    else
        SendMessageA(window, message, percent, 0);
}

XFER_RESULT HttpConnect(const char* connectionText, uint16_t port)
{
    if (!g_socketsStarted) {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return XFER_ERR_WINSOCK_START;
        if (data.wVersion != MAKEWORD(1, 1)) {
            WSACleanup();
            return XFER_ERR_WINSOCK_VERSION;
        }
        g_socketsStarted = true;
    }
    // Filled as a local and moved into g_setting at the very end, so a failed call leaves the
    // previous setting in place.
    HttpSetting setting;
    setting.tls = MakeClientContext();
    if (!setting.tls) return XFER_ERR_SSL_SETUP;
    if (!connectionText || std::strlen(connectionText) > 3 * XFER_FIELD_SIZE + 8 ||
        !ParseConnectionText(connectionText, &setting.text))
        return XFER_ERR_RESOLVE;
    // Only the host to connect to is resolved. With a proxy that is the proxy, and the server's
    // name just goes into the request.
    setting.connectHost = setting.text.proxy.empty() ? setting.text.server : setting.text.proxy;
    if (!Resolve(setting.connectHost, &setting.address)) return XFER_ERR_RESOLVE;
    if (port != 0) {
        setting.port = port;
    } else if (const servent* service = getservbyname("http", "tcp")) {
        setting.port = ntohs(service->s_port);
    } else {
        setting.port = setting.text.proxyPort ? setting.text.proxyPort : 80;
    }
    setting.connectPort = setting.addressPort = setting.port;
    setting.requestHost = setting.text.server;
    setting.requestPort = setting.port;
    setting.connected = true;
    g_setting = std::move(setting);
    return XFER_OK;
}

XFER_RESULT HttpDisconnect()
{
    // Puts back the state from before HttpConnect, so copies are refused again. The flag below
    // makes a second call skip WSACleanup.
    g_setting = HttpSetting();
    if (g_socketsStarted) WSACleanup();
    g_socketsStarted = false;
    return XFER_OK;
}

XFER_RESULT HttpCopyFile(const char* remoteName, const char* localPath, HWND__* window, int compareTime,
                         char* firstText, int selector, int* redirected)
{
    const HttpSetting& s = CurrentSetting();
    if (!s.connected) return XFER_ERR_CONNECT;
    if (!remoteName || !localPath || std::strlen(remoteName) > XFER_MAX_PATH ||
        std::strlen(localPath) > XFER_MAX_PATH)
        return XFER_ERR_LOCAL_FILE;
    const std::string url = Url(remoteName);
    std::string folder = localPath;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    const FilesetIni ini(folder + "Fileset.ini");
    // Only this name, in any case, leads to a range request that starts at the offset recorded in
    // Fileset.ini.
    const bool setupFile = EqualsIgnoringCase(remoteName, "SetupIP.fil");
    const uint32_t fileOffset = setupFile ? ini.Get("FileOffset") : 0;

    Response response;
    if (XFER_RESULT rc = Request(url, setupFile, fileOffset, selector, redirected, &response)) return rc;
    HttpConnection& connection = response.connection;
    const ResponseHeaders& headers = response.headers;

    std::string first;
    bool closed = false;
    // A container reads what it needs itself; any other body shows its kind in its first bytes.
    if (XFER_RESULT rc = ReadFirstChunk(&connection, setupFile ? 0 : packed::kMagicSize, &first, &closed))
        return rc;
    CopyText(firstText, first);

    std::string destination;
    size_t bodyStart = 0;
    bool packedFile = false;
    if (IsRemoteFolder(remoteName)) {
        // For a remote folder localPath is the output file itself, not the folder to put it in.
        destination = localPath;
    } else if (setupFile || StartsWith(first, packed::kContainerMagic)) {
        // A container under another name has no resume record to consult: it is read from its start.
        const bool resumable = setupFile && response.resumable;
        return HttpCopyWmsContainer(first, &connection, folder, window, selector, url, resumable, ini,
                                    resumable ? fileOffset : 0);
    } else if (StartsWith(first, packed::kPackedMagic)) {
        if (XFER_RESULT rc = LzoStartup()) return rc;
        // The packed header is read in two steps, because the name's end is known only once the
        // length byte is there. A length of 12 makes the next call wait for kPackedNameOffset + 12
        // bytes, and the body starts at that position.
        if (XFER_RESULT rc = ReadFirstChunk(&connection, packed::kPackedNameOffset, &first, &closed))
            return rc;
        // Read as unsigned, so a length of 200 does not turn negative. It is 0 when the peer
        // closed before the length byte, and the size test below then answers 109.
        const size_t nameLength = first.size() > packed::kMagicSize ? uint8_t(first[packed::kMagicSize]) : 0;
        if (XFER_RESULT rc =
                ReadFirstChunk(&connection, packed::kPackedNameOffset + nameLength, &first, &closed))
            return rc;
        if (first.size() < packed::kPackedNameOffset + nameLength) return XFER_ERR_LZO_BLOCK;
        const std::string name = first.substr(packed::kPackedNameOffset, nameLength);
        // The name comes out of the received data, so it is checked before it becomes part of a
        // path.
        if (!IsSafeFileName(name)) return XFER_ERR_LOCAL_FILE;
        destination = folder + name;
        bodyStart = packed::kPackedNameOffset + nameLength;
        packedFile = true;
    } else {
        const std::string_view name = RemoteBaseName(remoteName);
        if (!IsSafeFileName(name)) return XFER_ERR_LOCAL_FILE;
        destination = folder + std::string(name);
    }
    if (destination.size() > XFER_MAX_PATH) return XFER_ERR_LOCAL_FILE;

    // Only an exactly equal time skips the copy; without a Last-Modified time it goes ahead. The
    // skip still sends the done message, so the window sees an end in both cases.
    uint64_t localTime = 0;
    if (compareTime && headers.haveTime && GetLastWriteTime(destination, &localTime) &&
        localTime == headers.fileTime) {
        connection.Close();
        SendProgress(window, XFER_MSG_DONE, 0, 0, false);
        return XFER_OK;
    }

    LocalFile file;
    if (!file.Create(destination)) return XFER_ERR_LOCAL_FILE;
    LzoUnpacker unpacker;
    const LZO_SINK sink = [&file](const uint8_t* data, size_t size) { return file.Write(data, size); };
    // The first bytes and the received chunks both go through here, so the choice between
    // unpacking and plain writing is made in one place.
    auto write = [&](const uint8_t* data, size_t size) -> XFER_RESULT {
        if (packedFile) return unpacker.LzoUnpackBlocks(sink, data, size, 0, nullptr);
        return file.Write(data, size) ? XFER_OK : XFER_ERR_LOCAL_FILE;
    };
    const auto* firstBytes = reinterpret_cast<const uint8_t*>(first.data());
    if (first.size() > bodyStart)
        if (XFER_RESULT rc = write(firstBytes + bodyStart, first.size() - bodyStart)) return rc;
    std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[kBodyBufferSize]);
    if (!body) return XFER_ERR_NO_MEMORY;

    const bool progress = !packedFile && window && headers.contentLength != 0;
    uint64_t written = first.size();
    if (progress) SendProgress(window, XFER_MSG_PROGRESS, written, headers.contentLength, false);
    // closed may already be set by ReadFirstChunk, and then nothing is left to receive. Progress
    // is posted at chunks 11, 22, 33 and so on, and when the count meets the announced length.
    for (int chunks = 1; !closed; ++chunks) {
        const int n = connection.Receive(body.get(), kChunkSize);
        if (n < 0) return XFER_ERR_RECEIVE;
        if (n == 0) break;
        if (XFER_RESULT rc = write(body.get(), size_t(n))) return rc;
        written += size_t(n);
        if (progress && (chunks % kProgressEvery == 0 || written == headers.contentLength))
            SendProgress(window, XFER_MSG_PROGRESS, written, headers.contentLength, true);
    }
    // One more call without data follows the end of the body; an error from it fails the copy
    // before the file gets its time.
    if (packedFile)
        if (XFER_RESULT rc = unpacker.LzoUnpackBlocks(sink, nullptr, 0, 0, nullptr)) return rc;
    // Set after the last write, because writing changes the time. A later copy with compareTime
    // compares against this value.
    if (headers.haveTime) file.SetLastWriteTime(headers.fileTime);
    file.Close();
    connection.Close();
    SendProgress(window, XFER_MSG_DONE, 0, 0, false);
    return XFER_OK;
}

int HttpFindFile(const char* remoteName)
{
    const HttpSetting& s = CurrentSetting();
    // Each failure on the way answers 0 as well, so the caller cannot tell a missing file from an
    // unreachable server.
    if (!s.connected || !remoteName || std::strlen(remoteName) > XFER_MAX_PATH) return 0;
    HttpConnection connection;
    if (connection.ConnectAddress(s.address, s.addressPort)) return 0;
    if (!connection.Send(ProbeRequest(Url(remoteName)))) return 0;
    char reply[kChunkSize + 1] = {};
    const int n = connection.Receive(reply, kChunkSize);
    if (n <= 0) return 0;
    const int status = StatusOf(std::string(reply, size_t(n)).substr(0, 12));
    // A redirect counts as found: 302 gives 1, while 404 and an unreadable status (-1) give 0.
    return status >= 0 && status < 400 ? 1 : 0;
}

XFER_RESULT HttpGetOneFileInfo(const char* remoteName, char* headerText, uint32_t* fileTime, uint32_t* first,
                               uint32_t* second)
{
    const HttpSetting& s = CurrentSetting();
    if (!s.connected) return XFER_ERR_CONNECT;
    if (!remoteName || std::strlen(remoteName) > XFER_MAX_PATH) return XFER_ERR_LOCAL_FILE;
    HttpConnection connection;
    if (XFER_RESULT rc = connection.ConnectAddress(s.address, s.addressPort)) return rc;
    if (!connection.Send(ProbeRequest(Url(remoteName)))) return XFER_ERR_SEND;
    char buffer[kChunkSize];
    const int n = connection.Receive(buffer, kChunkSize);
    if (n <= 0) return XFER_ERR_RECEIVE;
    std::string reply(buffer, size_t(n));
    if (XFER_RESULT rc = StatusResult(StatusOf(reply.substr(0, 12)))) return rc;

    // The body starts behind the first LF that an LF or CR follows, after any further CR and LF bytes.
    std::string body;
    size_t end = reply.find("\n\n");
    // npos is the largest size_t, so min picks the earlier match or the only one. In A CR LF CR LF
    // B the LF at 2 is followed by a CR: end is 2, headerText gets A and CR, and start moves from
    // 3 to 5, where B stands.
    end = std::min(end, reply.find("\n\r"));
    if (end == std::string::npos) {
        CopyText(headerText, reply);
    } else {
        CopyText(headerText, reply.substr(0, end));
        size_t start = end + 1;
        while (start < reply.size() && (reply[start] == '\r' || reply[start] == '\n'))
            ++start;
        body = reply.substr(start);
    }
    // Waits until the second value has arrived in full; a peer that closes earlier gives 111. A
    // field placed behind that value would need a longer wait.
    while (body.size() < packed::kSecondValueOffset + 4) {
        const int more = connection.Receive(buffer, kChunkSize);
        if (more < 0) return XFER_ERR_RECEIVE;
        if (more == 0) return XFER_ERR_RECORD;
        body.append(buffer, size_t(more));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    // Each of the three outputs may be null; fileTime needs room for two 32-bit values.
    if (fileTime) {
        fileTime[0] = packed::GetU32(bytes + packed::kFileTimeOffset);
        fileTime[1] = packed::GetU32(bytes + packed::kFileTimeOffset + 4);
    }
    if (first) *first = packed::GetU32(bytes + packed::kFirstValueOffset);
    if (second) *second = packed::GetU32(bytes + packed::kSecondValueOffset);
    return XFER_OK;
}
