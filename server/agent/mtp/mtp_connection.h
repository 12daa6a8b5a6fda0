// One sender connection of the message transfer protocol: connect with hello (and TLS when both sides
// want it, the receiver's certificate checked), send files in acknowledged blocks, and quit. A file
// counts as delivered only when the receiver confirms it as stored.
//
// Used by one thread at a time (the sender thread).
#pragma once

#include <array>
#include <cstdint>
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
    // reply, 0x9805 an unexpected packet, socket and file errors as they came.
    RESULT SendFile(const std::string& path, uint16_t subType = 0xFFFF);
    // Sends quit, waits for its answer, ends TLS and closes the socket.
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
    RESULT SendDataPacket(std::span<const uint8_t> block);
    RESULT SendFile57(KTRIO_HANDLE* file);
    RESULT SendFile56(KTRIO_HANDLE* file);
    RESULT SendFileRaw(KTRIO_HANDLE* file, uint64_t size, uint16_t subType);
    RESULT FinalReply();

    Mtp* link_;
    MtpConnectSettings settings_;
    SV_SOCKET socket_;
    uint16_t receiverVersion_ = 0;
    std::string host_;
    std::string dotted_;
    bool tls_ = false;
};
