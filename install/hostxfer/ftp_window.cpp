/*
 * Runs an FTP session on a thread that owns a window. RunFtpWindow creates the window, keeps an
 * FtpSession on its stack and pumps messages until the window is gone. The caller's commands and
 * the WSAAsyncSelect socket notifications both arrive as window messages, so FtpSession::Handle
 * sees them one after another on that thread and the session's state needs no lock. Queue,
 * SendNext and FinishSend put out one FTP command at a time, and OnReply decides what follows from
 * each answer. An outcome is stored in lastError_ before Signal sets the event on which the caller
 * waits.
 */
#include "install/hostxfer/ftp_window.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "install/hostxfer/local_files.h"
#include "install/hostxfer/transfer_names.h"

namespace {

// The order matters twice: the values index kCommandNames, and SendNext sends everything from
// CMD_ABOR on without an argument.
enum FtpCommandId : int {
    CMD_NONE = 0,
    CMD_CWD = 1,
    CMD_DELE,
    CMD_PASS,
    CMD_PORT,
    CMD_RETR,
    CMD_STOR,
    CMD_TYPE,
    CMD_USER,
    CMD_ABOR,
    CMD_LIST,
    CMD_PWD,
    CMD_QUIT,
};
constexpr const char* kCommandNames[] = {"",     "CWD",  "DELE", "PASS", "PORT", "RETR", "STOR",
                                         "TYPE", "USER", "ABOR", "LIST", "PWD",  "QUIT"};

// StartRetrieve queues three commands in one go, so the queue must hold at least those.
constexpr size_t kQueueSize = 4;
constexpr size_t kMaxCommandText = 128;
constexpr size_t kBufferSize = 8192;
// ReceiveData and EndData keep this much room before each recv. A recv into no room at all would
// return 0 and look like the end of the data.
constexpr size_t kMinFree = 1460;  // the buffer is written out before less than this is free
constexpr size_t kReplyRead = 1460;
constexpr size_t kMaxReplyLine = 4096;  // a longer line without its end is no FTP reply
constexpr int kDataReceiveBuffer = 16384;
constexpr int kMinReceiveBuffer = 2922;

// Owns one socket handle. Close puts INVALID_SOCKET back, so closing twice does no harm and a late
// notification no longer matches get().
class Socket {
  public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }
    SOCKET get() const { return s_; }
    bool open() const { return s_ != INVALID_SOCKET; }
    void Reset(SOCKET s)
    {
        Close();
        s_ = s;
    }
    void Close()
    {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }

  private:
    SOCKET s_ = INVALID_SOCKET;
};

// A text that would end a command line early (and start another) is never sent.
bool HasControlCharacter(std::string_view text)
{
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would otherwise
    // count as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x20; });
}

struct QueuedCommand {
    int command;
    std::string text;
};

// Lives on the window thread's stack and is used from that thread alone. The event and the counter
// belong to the FtpClient that started the thread; the session only sets the one and adds to the
// other.
class FtpSession {
  public:
    FtpSession(HWND window, HANDLE event, std::atomic<uint64_t>* received)
        : window_(window), event_(event), received_(received), buffer_(kBufferSize)
    {
    }
    ~FtpSession() { EndRetrieve(false); }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    // The pointer belongs to the sender, which is held in SendMessageA while Handle runs. Text
    // needed after that must be copied, as user_, password_ and the queue do.
    const char* Text(LPARAM lParam) { return lParam ? reinterpret_cast<const char*>(lParam) : ""; }
    void Signal();
    void Fail(XFER_RESULT code)
    {
        lastError_ = code;
        Signal();
    }

    void OpenControl(const std::string& host, uint16_t port);
    void StartRetrieve(const std::string& remoteName);
    void Leave();

    void Queue(int command, const std::string& text = "");
    void SendNext();
    void FinishSend();

    void OnControl(WORD event, WORD error);
    void OnReply(const std::string& line);
    void OnData(SOCKET socket, WORD event, WORD error);
    bool ReceiveData();
    bool FlushBuffer();
    void EndData();
    void MaybeEndRetrieve();
    void EndRetrieve(bool complete);
    void CloseData()
    {
        listener_.Close();
        data_.Close();
    }
    bool LocalAddress(in_addr* address);

    HWND window_;
    HANDLE event_;
    // FtpCommand compares this counter between waits to tell a slow retrieve from a dead one, so
    // every received piece must be added to it.
    std::atomic<uint64_t>* received_;

    std::string user_, password_, folder_;
    Socket control_, listener_, data_;
    bool controlOpen_ = false;
    std::deque<QueuedCommand> queue_;
    // The command whose reply is awaited. While this or sending_ is set, SendNext holds the queue
    // back.
    int current_ = CMD_NONE;
    int sending_ = CMD_NONE;  // the command whose text is still going out
    std::string unsent_;
    // Bytes received on the control connection that do not yet make up a whole line.
    std::string replies_;
    XFER_RESULT lastError_ = XFER_OK;

    // The retrieve under way: done when the data connection has closed and the server has confirmed.
    bool retrieving_ = false;
    // The two halves of a finished retrieve. They may come in either order, since they travel on
    // different connections.
    bool dataEnded_ = false;
    bool confirmed_ = false;
    LocalFile file_;
    std::string filePath_;
    std::vector<char> buffer_;
    size_t filled_ = 0;
};

// Wakes the caller waiting in FtpCommand, which then asks for lastError_; the code must therefore
// be in place before this call.
void FtpSession::Signal()
{
    if (!SetEvent(event_)) lastError_ = XFER_ERR_FTP_SIGNAL;
}

LRESULT FtpSession::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Every command answers for itself, not for an earlier one's failure.
    if (message >= FTP_MSG_USER && message <= FTP_MSG_LEAVE) lastError_ = XFER_OK;
    switch (message) {
        case FTP_MSG_CONTROL_SOCKET:
            // Notifications already posted for an earlier control connection are dropped here.
            if (SOCKET(wParam) == control_.get())
                OnControl(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
            return 0;
        case FTP_MSG_DATA_SOCKET:
            OnData(SOCKET(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
            return 0;
        case FTP_MSG_USER:
            user_ = Text(lParam);
            Signal();
            return 0;
        case FTP_MSG_PASSWORD:
            password_ = Text(lParam);
            Signal();
            return 0;
        case FTP_MSG_LOCAL_FOLDER:
            folder_ = Text(lParam);
            // StartRetrieve appends the bare file name to folder_, so it must end in a backslash.
            if (folder_.empty() || folder_.back() != '\\') folder_ += '\\';
            Signal();
            return 0;
        case FTP_MSG_HOST:
            OpenControl(Text(lParam), uint16_t(wParam));
            return 0;
        case FTP_MSG_CHANGE_FOLDER:
            if (HasControlCharacter(Text(lParam))) {
                Fail(XFER_ERR_SEND);
                return 0;
            }
            Queue(CMD_CWD, Text(lParam));
            return 0;
        case FTP_MSG_RETRIEVE:
            StartRetrieve(Text(lParam));
            return 0;
        case FTP_MSG_LEAVE:
            Leave();
            return 0;
        // Sent by FtpCommand once the event is set. The code travels back as the result of
        // SendMessageA.
        case FTP_MSG_LAST_ERROR:
            return lastError_;
        default:
            return 0;
    }
}

// Clears what an earlier connection left behind, then starts connecting and returns without
// waiting. The login goes on from the server's 220 greeting in OnReply, with the user name and
// password stored by the messages before this one.
void FtpSession::OpenControl(const std::string& host, uint16_t port)
{
    queue_.clear();
    replies_.clear();
    unsent_.clear();
    current_ = sending_ = CMD_NONE;
    CloseData();
    control_.Close();
    controlOpen_ = false;

    in_addr address{};
    address.s_addr = inet_addr(host.c_str());
    // inet_addr gives INADDR_NONE for text that is not a dotted address, so the host is then
    // looked up by name. The lookup blocks this thread until it has an answer.
    if (address.s_addr == INADDR_NONE || host == "255.255.255.255") {
        const hostent* entry = gethostbyname(host.c_str());
        if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) return Fail(XFER_ERR_CONNECT);
        std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    }
    control_.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!control_.open()) return Fail(XFER_ERR_SOCKET);
    if (WSAAsyncSelect(control_.get(), window_, FTP_MSG_CONTROL_SOCKET,
                       FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE))
        return Fail(XFER_ERR_FTP_SELECT);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr = address;
    // WSAAsyncSelect has made the socket non-blocking, so WSAEWOULDBLOCK is the normal result
    // here: the connection is under way and FD_CONNECT reports how it ended.
    if (connect(control_.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK)
        return Fail(XFER_ERR_CONNECT);
    // The signal comes when the login is done (or has failed).
}

void FtpSession::Queue(int command, const std::string& text)
{
    // Aborting or quitting makes whatever still waits pointless, so the data connection and the
    // queued commands go first. This also means that these two never meet a full queue.
    if (command == CMD_ABOR || command == CMD_QUIT) {
        CloseData();
        queue_.clear();
    }
    if (queue_.size() >= kQueueSize) {
        MessageBoxA(window_, "Ftp command queue is full, try again later", "Can't Queue Command", MB_OK);
        return;
    }
    queue_.push_back({command, text.substr(0, kMaxCommandText)});
    SendNext();
}

// Sends the next queued command if no other is going out or awaiting its reply. It is called after
// each Queue and each final reply, which keeps the queue moving.
void FtpSession::SendNext()
{
    if (current_ != CMD_NONE || sending_ != CMD_NONE || queue_.empty() || !control_.open()) return;
    const QueuedCommand next = queue_.front();
    queue_.pop_front();
    const char* name = kCommandNames[next.command];
    unsent_ =
        next.command >= CMD_ABOR ? std::string(name) + "\r\n" : std::string(name) + " " + next.text + "\r\n";
    sending_ = next.command;
    FinishSend();
}

// Sends what is left of unsent_, over several calls if need be. When the socket takes no more, the
// rest and sending_ stay as they are and the next FD_WRITE calls this again. The command becomes
// current_ only when its last byte is out, and from then on replies are matched to it.
void FtpSession::FinishSend()
{
    while (!unsent_.empty()) {
        const int sent = send(control_.get(), unsent_.data(), int(unsent_.size()), 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) return;  // the next write notification goes on
            unsent_.clear();
            sending_ = CMD_NONE;
            return Fail(XFER_ERR_SEND);
        }
        unsent_.erase(0, size_t(sent));
    }
    current_ = sending_;
    sending_ = CMD_NONE;
}

void FtpSession::OnControl(WORD event, WORD error)
{
    switch (event) {
        case FD_CONNECT:
            if (error) return Fail(XFER_ERR_CONNECT);
            controlOpen_ = true;
            return;
        case FD_WRITE:
            // FD_WRITE also comes once right after connecting, when there is nothing to go on
            // with.
            if (sending_ != CMD_NONE) FinishSend();
            return;
        case FD_READ: {
            char piece[kReplyRead];
            const int got = recv(control_.get(), piece, sizeof piece, 0);
            if (got <= 0) return;
            replies_.append(piece, size_t(got));
            // A piece may hold several replies or only part of one. With "220 Rea" nothing is
            // taken; when "dy" and the line end follow, OnReply gets "220 Ready".
            for (size_t end; (end = replies_.find('\n')) != std::string::npos;) {
                std::string line = replies_.substr(0, end);
                replies_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                OnReply(line);
                // The answer to QUIT closes the socket inside OnReply, and nothing may be read as
                // a reply after that.
                if (!control_.open()) return;
            }
            // Whole lines are already gone at this point, so the limit applies only to an
            // unfinished one.
            if (replies_.size() > kMaxReplyLine) {
                replies_.clear();
                Fail(XFER_ERR_RECEIVE);
            }
            return;
        }
        case FD_CLOSE: {
            if (!controlOpen_) return;
            controlOpen_ = false;
            // Both answers are taken before the fields they depend on are cleared. A close while
            // QUIT awaits its reply counts as a good end, not as a lost connection.
            const bool waiting = current_ != CMD_NONE || sending_ != CMD_NONE || retrieving_;
            const bool quitting = current_ == CMD_QUIT;
            queue_.clear();
            current_ = sending_ = CMD_NONE;
            control_.Close();
            if (retrieving_) EndRetrieve(false);
            // A server that goes away answers the command waiting for it at once.
            if (waiting && !quitting && lastError_ == XFER_OK) lastError_ = XFER_ERR_CONNECT;
            if (waiting) Signal();
            return;
        }
        default:
            return;
    }
}

// Moves the session on by the first digit of a reply: 1 means wait for more, 2 done, 3 more input
// wanted, anything else failure. Of a multi-line reply such as "220-Hello" and "220 Ready", only
// the last line counts.
void FtpSession::OnReply(const std::string& line)
{
    if (line.size() < 3 || !std::isdigit(uint8_t(line[0])) || !std::isdigit(uint8_t(line[1])) ||
        !std::isdigit(uint8_t(line[2])) || (line.size() > 3 && line[3] == '-'))
        return;  // a continuation line
    const int code = std::atoi(line.substr(0, 3).c_str());
    const char kind = line[0];
    const int was = current_;
    // A transfer stays current after its 2xx reply, because data may still be arriving;
    // MaybeEndRetrieve clears it. Other commands are finished here, so that a Queue call below can
    // send at once.
    if (kind != '1' && was != CMD_RETR && was != CMD_STOR && was != CMD_LIST) current_ = CMD_NONE;
    if (kind == '1') return;
    if (kind == '2') {
        switch (was) {
            case CMD_NONE:
                // With no command pending, 220 is the server's greeting and starts the login.
                if (code == 220) Queue(CMD_USER, user_);
                break;
            case CMD_USER:  // logged in without a password
            case CMD_PASS:
            case CMD_CWD:
                Signal();
                break;
            case CMD_ABOR:
                data_.Close();
                break;
            case CMD_QUIT:
                controlOpen_ = false;
                control_.Close();
                Signal();
                return;
            case CMD_RETR:
                confirmed_ = true;
                MaybeEndRetrieve();
                break;
            // PORT and TYPE end here without a signal, since the caller waits for the whole
            // retrieve; SendNext below sends the next of the three commands.
            default:
                break;
        }
    } else if (kind == '3') {
        // The usual login: 331 after USER asks for the password, and the reply to PASS then
        // signals the caller.
        if (was == CMD_USER) Queue(CMD_PASS, password_);
    } else {
        // The transfer (if any) is over: the next command may go.
        current_ = CMD_NONE;
        lastError_ = code == 550   ? XFER_ERR_NOT_FOUND
                     : code == 530 ? XFER_ERR_FTP_NOT_LOGGED_IN
                                   : XFER_ERR_HTTP_STATUS;
        if (retrieving_) EndRetrieve(false);
        // Queueing ABOR also drops what was to follow: if PORT is refused, TYPE and RETR are never
        // sent. A refused ABOR is not answered with another, or the two sides could go on without
        // end.
        if (was != CMD_ABOR) Queue(CMD_ABOR);
        Signal();
    }
    SendNext();
}

bool FtpSession::LocalAddress(in_addr* address)
{
    // The address the server reaches us on is the control connection's own end.
    sockaddr_in own{};
    int size = sizeof own;
    if (getsockname(control_.get(), reinterpret_cast<sockaddr*>(&own), &size) == 0 &&
        own.sin_addr.s_addr != 0) {
        *address = own.sin_addr;
        return true;
    }
    // Reached only when the socket gives no usable address; the first IPv4 address of the
    // machine's own name is used instead.
    char name[256] = {};
    if (gethostname(name, sizeof name) == 0) {
        const hostent* entry = gethostbyname(name);
        if (entry && entry->h_addrtype == AF_INET && entry->h_addr_list[0]) {
            std::memcpy(address, entry->h_addr_list[0], sizeof *address);
            return true;
        }
    }
    return false;
}

// Creates the local file and a listening socket, then queues PORT, TYPE and RETR and returns. The
// server connects back to that socket, and OnData and OnReply carry the retrieve to its end. On
// the error paths after the file is made, EndRetrieve runs before Fail, so the partial file is
// dealt with before the caller wakes.
void FtpSession::StartRetrieve(const std::string& remoteName)
{
    if (retrieving_) EndRetrieve(false);
    // The name goes into a command line and names the local file: no line breaks, no way out of the folder.
    if (HasControlCharacter(remoteName) || remoteName.size() > kMaxCommandText) return Fail(XFER_ERR_SEND);
    const std::string_view name = RemoteBaseName(remoteName);
    filePath_ = folder_ + std::string(name);
    if (!IsSafeFileName(name) || filePath_.size() > XFER_MAX_PATH || !file_.Create(filePath_))
        return Fail(XFER_ERR_LOCAL_FILE);
    // Set only after Create has succeeded, because EndRetrieve deletes filePath_ whenever this is
    // set and the retrieve is not complete.
    retrieving_ = true;
    dataEnded_ = confirmed_ = false;
    filled_ = 0;

    listener_.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!listener_.open()) return EndRetrieve(false), Fail(XFER_ERR_SOCKET);
    if (WSAAsyncSelect(listener_.get(), window_, FTP_MSG_DATA_SOCKET,
                       FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE))
        return EndRetrieve(false), Fail(XFER_ERR_FTP_SELECT);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one, and getsockname then reads which one
    // it was.
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&own), sizeof own))
        return EndRetrieve(false), Fail(XFER_ERR_FTP_BIND);
    int size = sizeof own;
    if (getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&own), &size))
        return EndRetrieve(false), Fail(XFER_ERR_FTP_ADDRESS);
    if (listen(listener_.get(), 5)) return EndRetrieve(false), Fail(XFER_ERR_FTP_LISTEN);
    if (own.sin_addr.s_addr == INADDR_ANY && !LocalAddress(&own.sin_addr)) {
        MessageBoxA(window_, "Can't get local IP address", "InitDataConn() Failed", MB_OK);
        return EndRetrieve(false), Fail(XFER_ERR_FTP_ADDRESS);
    }
    const auto* a = reinterpret_cast<const uint8_t*>(&own.sin_addr);
    const uint16_t port = ntohs(own.sin_port);
    char text[64];
    // PORT takes the four address bytes and then the port as high and low byte: port 5001 goes out
    // as 19,137, since 19 * 256 + 137 = 5001.
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], port >> 8, port & 0xFF);
    Queue(CMD_PORT, text);
    Queue(CMD_TYPE, "I");
    Queue(CMD_RETR, remoteName);
}

void FtpSession::OnData(SOCKET socket, WORD event, WORD error)
{
    if (event == FD_ACCEPT && socket == listener_.get()) {
        if (error) return EndRetrieve(false), Fail(XFER_ERR_FTP_ACCEPT);
        const SOCKET accepted = accept(listener_.get(), nullptr, nullptr);
        if (accepted == INVALID_SOCKET) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) EndRetrieve(false), Fail(XFER_ERR_FTP_ACCEPT);
            return;
        }
        data_.Reset(accepted);
        // One connection is all a retrieve needs, so no second one is accepted.
        listener_.Close();
        if (WSAAsyncSelect(data_.get(), window_, FTP_MSG_DATA_SOCKET, FD_READ | FD_WRITE | FD_CLOSE))
            return EndRetrieve(false), Fail(XFER_ERR_FTP_SELECT);
        // The buffer is raised, never shrunk: a system that gives more already receives faster.
        int current = 0;
        int length = sizeof current;
        if (getsockopt(data_.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&current), &length) == 0 &&
            current >= kDataReceiveBuffer)
            return;
        // Tries 16384, 8192 and 4096 and stops at the first size accepted; 2048 would be below the
        // minimum. The errors that end the loop early would not go away with a smaller size.
        for (int size = kDataReceiveBuffer; size >= kMinReceiveBuffer; size /= 2) {
            if (setsockopt(data_.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                           sizeof size) == 0)
                break;
            const int reason = WSAGetLastError();
            if (reason == WSAENOPROTOOPT || reason == WSAEINVAL) break;
        }
        return;
    }
    // Drops notifications still in the message queue for a data connection that has since been
    // closed or replaced.
    if (socket != data_.get() || !data_.open()) return;
    if (event == FD_READ) {
        if (!ReceiveData()) EndRetrieve(false), Signal();
    } else if (event == FD_CLOSE) {
        EndData();
    }
}

// Returns true when there is nothing more to read for now, and false with lastError_ set when the
// retrieve cannot go on; the caller then ends it and signals.
bool FtpSession::ReceiveData()
{
    // Everything that has arrived is taken at once: one notification per piece would hold the sender back.
    for (;;) {
        const int got = recv(data_.get(), buffer_.data() + filled_, int(buffer_.size() - filled_), 0);
        if (got == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) return true;
            lastError_ = XFER_ERR_RECEIVE;
            return false;
        }
        filled_ += size_t(got);
        *received_ += uint64_t(got);
        if (got == 0) return FlushBuffer();
        // The buffer goes to the file once more than 6732 of its 8192 bytes are filled, so the
        // next recv has at least 1460 bytes of room.
        if (buffer_.size() - filled_ < kMinFree && !FlushBuffer()) return false;
    }
}

bool FtpSession::FlushBuffer()
{
    if (filled_ == 0) return true;
    if (!file_.Write(reinterpret_cast<const uint8_t*>(buffer_.data()), filled_)) {
        MessageBoxA(window_, "Can't write to local file", "RecvData() Failed", MB_OK);
        lastError_ = XFER_ERR_LOCAL_FILE;
        return false;
    }
    filled_ = 0;
    return true;
}

// Runs when the server has closed the data connection. It reads what is left, writes the buffer
// out and closes the file before dataEnded_ is set, so that a retrieve counted as done has its
// file complete on the local side.
void FtpSession::EndData()
{
    // A failure here stays in lastError_, so MaybeEndRetrieve treats the retrieve as incomplete
    // and the file is deleted.
    if (shutdown(data_.get(), SD_SEND)) lastError_ = XFER_ERR_FTP_SHUTDOWN;
    // Whatever is still on its way belongs to the file.
    for (;;) {
        const int got = recv(data_.get(), buffer_.data() + filled_, int(buffer_.size() - filled_), 0);
        if (got <= 0) break;
        filled_ += size_t(got);
        *received_ += uint64_t(got);
        if (buffer_.size() - filled_ < kMinFree && !FlushBuffer()) return EndRetrieve(false), Signal();
    }
    data_.Close();
    if (!FlushBuffer()) return EndRetrieve(false), Signal();
    file_.Close();
    dataEnded_ = true;
    MaybeEndRetrieve();
}

// Called from both EndData and OnReply; whichever comes second finds both flags set and finishes
// the retrieve, so the caller is signalled once.
void FtpSession::MaybeEndRetrieve()
{
    if (!retrieving_ || !dataEnded_ || !confirmed_) return;
    EndRetrieve(lastError_ == XFER_OK);
    current_ = CMD_NONE;
    Signal();
}

// Closes the data sockets in any case, but touches the file only while a retrieve is under way, so
// a repeated call cannot delete a finished file. The file is closed first, because an open handle
// can make the deletion fail or put it off.
void FtpSession::EndRetrieve(bool complete)
{
    CloseData();
    if (!retrieving_) return;
    retrieving_ = false;
    file_.Close();
    // A file that did not arrive whole is not left to look as if it had.
    if (!complete) DeleteFileA(filePath_.c_str());
}

void FtpSession::Leave()
{
    listener_.Close();
    if (retrieving_) EndRetrieve(false);
    if (data_.open()) Queue(CMD_ABOR);
    // Without a live control connection no reply to QUIT could come, so the caller is signalled at
    // once below.
    if (control_.open() && controlOpen_) {
        Queue(CMD_QUIT);
        return;  // signalled by the server's answer
    }
    Signal();
}

LRESULT CALLBACK FtpWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* session = reinterpret_cast<FtpSession*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    // Messages up to WM_USER get the default handling. For WM_CLOSE that destroys the window, and
    // the WM_DESTROY that follows ends the message loop.
    if (session && message > WM_USER) return session->Handle(message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Body of the window thread. It must fulfil the promise on both paths, because FtpConnect waits
// for it without a time limit; null means there is no window.
void RunFtpWindow(void* event, std::promise<HWND__*> window, std::atomic<uint64_t>* received)
{
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = FtpWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kFtpWindowName;
    RegisterClassA(&windowClass);  // already registered by an earlier session: fine
    HWND handle = CreateWindowA(kFtpWindowName, kFtpWindowName, WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr,
                                nullptr, instance, nullptr);
    if (!handle) {
        window.set_value(nullptr);
        SetEvent(static_cast<HANDLE>(event));
        return;
    }
    {
        FtpSession session(handle, static_cast<HANDLE>(event), received);
        // The session is attached before the handle is handed over, so the caller's first command
        // already finds it.
        SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&session));
        window.set_value(handle);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // After WM_CLOSE the window is already gone. If the loop ended another way, the session is
        // detached first, so that messages sent during the destruction do not reach it.
        if (IsWindow(handle)) {
            SetWindowLongPtrA(handle, GWLP_USERDATA, 0);
            DestroyWindow(handle);
        }
    }
    SetEvent(static_cast<HANDLE>(event));
}
