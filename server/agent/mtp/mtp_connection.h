// One sender connection of the message transfer protocol: connect with hello (and TLS when both sides
// want it, the receiver's certificate checked), send files in acknowledged blocks (one at a time, or a
// window of them ahead of their confirmations), and quit. A file counts as delivered only when the
// receiver confirms it as stored.
//
// Used by one thread at a time (the sender thread).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "server/agent/mtp/mtp_link.h"
#include "server/agent/mtp/mtp_packets.h"
#include "server/base/files.h"
#include "server/base/types.h"
#include "server/net/socket/socket.h"

struct MtpConnectSettings {
    std::string address;           // archive agent's host name or dotted address
    uint16_t port = 0;
    int32_t connectTimeout = 60;   // seconds
    int32_t dataTimeout = 60;      // seconds each receive may take; replies wait twice as long
};

class MtpSender {
public:
    MtpSender(Mtp* link, MtpConnectSettings settings);
    ~MtpSender();
    MtpSender(const MtpSender&) = delete;
    MtpSender& operator=(const MtpSender&) = delete;

    // Opens the connection, exchanges hellos and starts TLS when both sides want it. Any failure closes.
    RESULT Connect();
    // Sends one file: 0 only when the receiver answered "stored". 0x8209 missing file, 1 a file of 50
    // bytes or less (nothing sent), 0x9803 the receiver reported a failure, 0x9800 no or an unexpected
    // reply, 0x9805 an unexpected packet (or files of a window still pending: nothing sent), socket and
    // file errors as they came.
    RESULT SendFile(const std::string& path, uint16_t subType = 0xFFFF);
    // The window, with a packet receiver (0x0507) alone: files sent one after the other without waiting
    // for their confirmations, which the receiver gives in order. StartFile sends the header and every data
    // packet of a file (reading the answers that have come meanwhile) and returns 0 once it is on its way;
    // otherwise the errors of SendFile, and after a packet was sent the connection is in no known state
    // (close it: every file not confirmed is to be sent again).
    bool Windowed() const { return Connected() && receiverVersion_ == MTP_VERSION_57; }
    RESULT StartFile(const std::string& path, uint16_t subType = 0xFFFF);
    // Waits for the confirmation of the oldest file started: 0 when the receiver stored it, else as
    // SendFile (then close). 0x9805 when none is pending.
    RESULT NextConfirmation();
    size_t Pending() const { return window_.size(); }

    // Sends quit, waits for its answer, ends TLS and closes the socket; with files pending, closes alone.
    RESULT Disconnect();

    // Closes at once, without quit (after a failed transfer the exchange is in no known state).
    void Close();

    bool Connected() const { return socket_.descriptor != -1; }
    uint16_t ReceiverVersion() const { return receiverVersion_; }
    const std::string& ReceiverHost() const { return host_; }

private:
    RESULT ReceiveExact(void* buffer, size_t size, int32_t timeoutSeconds);
    RESULT ReceiveReply(MTPHeader* header);
    RESULT SendHead(uint16_t type, uint32_t dataLength, uint16_t flags = 0, uint16_t subType = 0,
                    const QzvPrefix& prefix = QzvPrefix{});
    RESULT SendBytes(std::span<const uint8_t> bytes);
    RESULT StartTls();
    RESULT SendFileHeader(uint64_t size, uint16_t subType);
    RESULT SendData(std::span<const uint8_t> block);
    RESULT SendDataPacket(std::span<const uint8_t> block);
    RESULT SendFile57(KTRIO_HANDLE* file);
    RESULT SendFile56(KTRIO_HANDLE* file);
    RESULT SendFileRaw(KTRIO_HANDLE* file, uint64_t size, uint16_t subType);
    RESULT FinalReply();
    RESULT OpenToSend(const std::string& path, KtrioFileGuard* file, uint64_t* size);
    RESULT WindowReply();

    Mtp* link_;
    MtpConnectSettings settings_;
    SV_SOCKET socket_;
    uint16_t receiverVersion_ = 0;
    std::string host_;
    std::string dotted_;
    bool tls_ = false;
    // Files started and not yet confirmed, oldest first: packets of each still unanswered and sent, and
    // whether its confirmation came.
    struct WindowFile {
        uint32_t unanswered = 0;
        uint32_t packets = 0;
        bool stored = false;
    };
    std::deque<WindowFile> window_;
    uint32_t unanswered_ = 0;  // over the whole window
    bool lost_ = false;        // the exchange is out of step: nothing more is answered on this connection
};
