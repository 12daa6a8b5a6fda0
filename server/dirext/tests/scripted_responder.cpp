/*
 * Plays the server side of one LDAP connection from a fixed script, with BER read and written by
 * hand. The constructor opens a loopback listener and starts a thread, which accepts one client,
 * reads whole messages and answers each extended request with the next script entry under the
 * request's own message ID. The recorded values are shared with that thread without a lock, so
 * requests() joins it before reading them. The client should therefore have closed its session by
 * then, or the join lasts until a wait runs out.
 */
#include "server/dirext/tests/scripted_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace qptest {
namespace {

std::string Length(size_t length)
{
    // Short form below 128, else always two length bytes: 200 becomes 82 00 c8. Content can thus
    // be up to 65535 bytes.
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    return std::string{'\x82', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
}

std::string Tlv(char tag, const std::string& content)
{
    return std::string(1, tag) + Length(content.size()) + content;
}

// Reads exactly `count` bytes, waiting at most 5 s for each piece.
bool ReadExact(int fd, std::string& out, size_t count)
{
    while (count > 0) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 5000) <= 0) return false;
        char buffer[4096];
        // A read may return less than asked for, hence the loop; the cap at `count` leaves the
        // bytes of a following message in the socket.
        const ssize_t got = read(fd, buffer, std::min(count, sizeof buffer));
        if (got <= 0) return false;
        out.append(buffer, static_cast<size_t>(got));
        count -= static_cast<size_t>(got);
    }
    return true;
}

// One whole LDAP message (tag, length and content).
bool ReadMessage(int fd, std::string& message)
{
    message.clear();
    if (!ReadExact(fd, message, 2)) return false;
    size_t length = static_cast<uint8_t>(message[1]);
    // With the high bit set, the low seven bits say how many length bytes follow: 82 01 05 means
    // 261. A count of 0, the indefinite form, is refused, as are more than three bytes.
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 3 || !ReadExact(fd, message, count)) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<uint8_t>(message[2 + i]);
    }
    return ReadExact(fd, message, length);
}

// Reads a TLV at `at` (short or long length): its tag, content start and content length.
bool ParseTlv(const std::string& data, size_t& at, uint8_t& tag, size_t& start, size_t& length)
{
    if (at + 2 > data.size()) return false;
    tag = static_cast<uint8_t>(data[at]);
    length = static_cast<uint8_t>(data[at + 1]);
    start = at + 2;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 3 || start + count > data.size()) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<uint8_t>(data[start + i]);
        start += count;
    }
    if (start + length > data.size()) return false;
    // Moves past the content, so repeated calls walk sibling elements; to go inside an element the
    // caller sets `at` to its start instead.
    at = start + length;
    return true;
}

}  // namespace

ScriptedResponder::ScriptedResponder(std::vector<ScriptedExtendedResponse> script)
    : script_(std::move(script))
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so the system picks a free one and getsockname tells which. On
    // failure port_ stays 0 and no thread starts.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // The socket already listens, so a client can connect before the thread reaches accept.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedResponder::~ScriptedResponder()
{
    // The thread still uses the listener, so it must end before the socket is closed.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

std::vector<std::string> ScriptedResponder::requests()
{
    if (thread_.joinable()) thread_.join();
    return requests_;
}

void ScriptedResponder::Serve()
{
    pollfd wait{listener_, POLLIN, 0};
    if (poll(&wait, 1, 10000) <= 0) return;
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    size_t next = 0;
    std::string message;
    while (ReadMessage(fd, message)) {
        // LDAPMessage: SEQUENCE { messageID INTEGER, protocolOp, ... }
        size_t at = 0, start = 0, length = 0;
        uint8_t tag = 0;
        if (!ParseTlv(message, at, tag, start, length)) break;
        // Steps into the outer sequence, so the next calls read the message ID and then the
        // operation.
        at = start;
        size_t id_start = 0, id_length = 0;
        if (!ParseTlv(message, at, tag, id_start, id_length) || tag != 0x02) break;
        // Copies the ID with its tag and single length byte, ready to be put unchanged into each
        // reply.
        const std::string id = message.substr(id_start - 2, id_length + 2);
        size_t op_start = 0, op_length = 0;
        if (!ParseTlv(message, at, tag, op_start, op_length) || tag == 0x42)  // unbind
            break;
        // Any other operation, or a request beyond the end of the script, ends the connection.
        if (tag != 0x77 || next >= script_.size()) break;
        // ExtendedRequest: [0] requestName, [1] requestValue OPTIONAL
        size_t field = op_start, field_start = 0, field_length = 0;
        std::string value;
        // Walks the request's fields and keeps the one tagged 0x81; without it the value stays
        // empty.
        while (field < op_start + op_length && ParseTlv(message, field, tag, field_start, field_length)) {
            if (tag == 0x81) value = message.substr(field_start, field_length);
        }
        // Recorded even when empty, so entry i of the requests belongs to entry i of the script.
        requests_.push_back(value);
        const auto& answer = script_[next++];
        for (const auto& [name, data] : answer.intermediates) {
            // Carries the same message ID as the request, which is how the client matches it to
            // the pending operation.
            const std::string intermediate =
                Tlv('\x30', id + Tlv('\x79', Tlv('\x80', name) + Tlv('\x81', data)));
            if (write(fd, intermediate.data(), intermediate.size()) != static_cast<ssize_t>(intermediate.size()))
                break;
        }
        // The two empty strings are the matched DN and the diagnostic message, which an LDAP
        // result must contain even when blank.
        std::string response = Tlv('\x0a', std::string(1, static_cast<char>(answer.result_code))) +
                               Tlv('\x04', "") + Tlv('\x04', "");
        // An unset optional leaves the element out altogether, which differs from sending an empty
        // one.
        if (answer.oid) response += Tlv('\x8a', *answer.oid);
        if (answer.value) response += Tlv('\x8b', *answer.value);
        const std::string reply = Tlv('\x30', id + Tlv('\x78', response));
        if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
    }
    close(fd);
}

}  // namespace qptest
