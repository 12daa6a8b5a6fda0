// One TLS connection on 127.0.0.1 used the way the messaging server uses a client's connection: the
// serving side's reader thread answers requests while several threads push frames onto the same
// connection, and the client reads while it sends. Every frame must arrive intact and in order per
// writer; the last request is sent only once every pushed frame has arrived, so a reader that held the
// session while waiting for it would stall the writers and the test would fail on its time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tests/test_certificates.h"
#include "server/net/tests/tls_test_kernel.h"

namespace {

using testcerts::Closer;
using testcerts::TlsKernel;

constexpr uint32_t kWriters = 4;
constexpr uint32_t kFramesPerWriter = 60;
constexpr uint32_t kRequests = 40;
constexpr uint32_t kLastRequest = 0xFFFFFFFF;
constexpr uint32_t kReplier = kWriters;  // the reader's own answers carry this writer number
constexpr auto kPeerWait = std::chrono::seconds(60);

// A frame: writer, sequence number, payload length, then the payload (bytes derived from all three).
struct FrameHeader {
    uint32_t writer = 0;
    uint32_t sequence = 0;
    uint32_t length = 0;
};

uint8_t PayloadByte(uint32_t writer, uint32_t sequence, uint32_t i)
{
    return static_cast<uint8_t>(writer * 31 + sequence * 7 + i * 13 + (i >> 8));
}

// Sizes from a few bytes to several TLS records.
uint32_t PayloadLength(uint32_t writer, uint32_t sequence)
{
    return 1 + (writer * 7919 + sequence * 104729) % 40000;
}

std::string MakeFrame(uint32_t writer, uint32_t sequence)
{
    const FrameHeader h{writer, sequence, PayloadLength(writer, sequence)};
    std::string frame(sizeof h + h.length, '\0');
    std::memcpy(frame.data(), &h, sizeof h);
    for (uint32_t i = 0; i < h.length; ++i)
        frame[sizeof h + i] = char(PayloadByte(writer, sequence, i));
    return frame;
}

RESULT WriteAll(SV_SOCKET* s, const std::string& data)
{
    int32_t count = 0;
    return svTcpWrite(s, data.data(), int32_t(data.size()), &count);
}

// Reads one frame and checks its payload; false with a trace when it is damaged.
testing::AssertionResult ReadFrame(SV_SOCKET* s, FrameHeader* header)
{
    int32_t count = 0;
    if (RESULT rc = svTcpReadAll(s, header, sizeof *header, &count); rc != 0) {
        return testing::AssertionFailure() << "header read failed 0x" << std::hex << rc;
    }
    if (header->writer > kReplier || header->length != PayloadLength(header->writer, header->sequence)) {
        return testing::AssertionFailure() << "damaged header: writer " << header->writer << " sequence "
                                           << header->sequence << " length " << header->length;
    }
    std::string payload(header->length, '\0');
    if (RESULT rc = svTcpReadAll(s, payload.data(), int32_t(payload.size()), &count); rc != 0) {
        return testing::AssertionFailure() << "payload read failed 0x" << std::hex << rc;
    }
    for (uint32_t i = 0; i < header->length; ++i) {
        if (uint8_t(payload[i]) != PayloadByte(header->writer, header->sequence, i)) {
            return testing::AssertionFailure() << "payload of writer " << header->writer << " frame "
                                               << header->sequence << " damaged at byte " << i;
        }
    }
    return testing::AssertionSuccess();
}

// The serving side: pushes frames from kWriters threads while this thread reads requests and answers
// each with a frame of its own. Gives back the first failure, 0 when all went through.
RESULT Serve(SV_SOCKET* listener)
{
    SV_SOCKET s;
    Closer closer{&s};
    if (RESULT rc = svTcpSrvrOpen(listener, 10, 10, &s); rc != 0) return rc;
    if (RESULT rc = SSLStart_Server(&s); rc != 0) return rc;
    std::vector<std::future<RESULT>> writers;
    for (uint32_t w = 0; w < kWriters; ++w) {
        writers.push_back(std::async(std::launch::async, [&s, w] {
            for (uint32_t n = 0; n < kFramesPerWriter; ++n) {
                if (RESULT rc = WriteAll(&s, MakeFrame(w, n)); rc != 0) return rc;
            }
            return RESULT(0);
        }));
    }
    RESULT failure = 0;
    for (uint32_t expected = 0;; ++expected) {
        uint32_t request[2] = {};
        int32_t count = 0;
        if (RESULT rc = svTcpReadAll(&s, request, sizeof request, &count); rc != 0) {
            failure = rc;
            break;
        }
        const bool last = request[0] == kLastRequest;
        if ((last ? kRequests : request[0]) != expected || request[1] != ~request[0]) {
            failure = 0xBAD;
            break;
        }
        if (RESULT rc = WriteAll(&s, MakeFrame(kReplier, expected)); rc != 0) {
            failure = rc;
            break;
        }
        if (last) break;
    }
    for (auto& w : writers) {
        const RESULT rc = w.get();
        if (failure == 0) failure = rc;
    }
    return failure;
}

TEST(SslConcurrentIoTest, OneReaderAndSeveralWritersShareTheSession)
{
    const testcerts::Identity ca = testcerts::MakeCa("Quillpost Test CA");
    const testcerts::Identity server = testcerts::MakeSigned("127.0.0.1", ca);
    TlsKernel serverKernel;
    ASSERT_EQ(serverKernel.Load(server, ""), 0);
    SV_SOCKET listener;
    ASSERT_EQ(svTcpSrvrBind(serverKernel.socketKernel, 0, "127.0.0.1", &listener, 0), 0);
    Closer listenerCloser{&listener};
    auto served = std::async(std::launch::async, [&listener] { return Serve(&listener); });

    TlsKernel clientKernel;
    SV_SOCKET client;
    Closer clientCloser{&client};
    ASSERT_EQ(svTcpClientOpen(clientKernel.socketKernel, "127.0.0.1", listener.port, 5, 10, 0, &client), 0);
    ASSERT_EQ(SSLStart_Client(&client), 0);

    // Requests go out from their own thread while this one reads.
    auto requester = std::async(std::launch::async, [&client] {
        for (uint32_t i = 0; i < kRequests; ++i) {
            const uint32_t request[2] = {i, ~i};
            int32_t count = 0;
            if (RESULT rc = svTcpWrite(&client, request, sizeof request, &count); rc != 0) return rc;
        }
        return RESULT(0);
    });
    std::vector<uint32_t> next(kWriters + 1, 0);
    auto readUntil = [&](auto done) {
        while (!done()) {
            FrameHeader h;
            ASSERT_TRUE(ReadFrame(&client, &h));
            ASSERT_EQ(h.sequence, next[h.writer]) << "writer " << h.writer << " out of order";
            ++next[h.writer];
        }
    };
    readUntil([&] {
        for (uint32_t w = 0; w < kWriters; ++w) {
            if (next[w] < kFramesPerWriter) return false;
        }
        return next[kReplier] == kRequests;
    });
    EXPECT_EQ(requester.get(), 0);
    if (HasFatalFailure()) {
        svTcpClientClose(&client);  // lets the serving side fail fast instead of timing out
        served.wait_for(kPeerWait);
        return;
    }
    const uint32_t last[2] = {kLastRequest, ~kLastRequest};
    int32_t count = 0;
    ASSERT_EQ(svTcpWrite(&client, last, sizeof last, &count), 0);
    readUntil([&] { return next[kReplier] == kRequests + 1; });
    ASSERT_EQ(served.wait_for(kPeerWait), std::future_status::ready);
    EXPECT_EQ(served.get(), 0);
}

}  // namespace
