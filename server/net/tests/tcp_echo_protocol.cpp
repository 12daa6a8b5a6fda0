// The echo protocol's request callback (see tcp_echo_protocol.h).
#include "server/net/tests/tcp_echo_protocol.h"

#include <vector>

#include "server/base/memory_manager.h"
#include "server/net/socket/socket.h"

namespace echo {

namespace {

std::atomic<bool> g_sslService{false};

uint32_t FrameLength(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

Counters& Stats()
{
    static Counters counters;
    return counters;
}

void SetSslService(bool on)
{
    g_sslService = on;
}

std::string Frame(const std::string& payload)
{
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return frame + payload;
}

uint32_t Callback(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        Stats().closedCalls++;
        return 0;
    }
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (socket.get() == nullptr) return TCPA_RESULT_NOT_SOCKET;
    // One buffer per handler thread; reads stop at a frame boundary, so pipelined frames are all echoed.
    thread_local std::vector<uint8_t> buffer(4 + kMaxPayload + 4096);
    size_t have = 0;
    size_t complete = 0;  // bytes of whole frames in the buffer
    do {
        int32_t got = 0;
        const RESULT rc = svTcpRead(socket.get(), buffer.data() + have,
                                    static_cast<int32_t>(buffer.size() - have), &got);
        if (rc != 0) return rc;
        have += size_t(got);
        while (have - complete >= 4) {
            const uint32_t length = FrameLength(buffer.data() + complete);
            if (length > kMaxPayload) {
                request->closeRequest = 1;  // not our protocol
                return 0;
            }
            if (have - complete < 4 + length) break;
            complete += 4 + length;
        }
        if (have == buffer.size() && complete < have) {
            // Room for the rest of the frame being read: move the whole frames out first.
            int32_t written = 0;
            if (complete == 0) return 0x8910;
            if (RESULT rc2 = svTcpWrite(socket.get(), buffer.data(), int32_t(complete), &written); rc2 != 0)
                return rc2;
            std::copy(buffer.begin() + long(complete), buffer.begin() + long(have), buffer.begin());
            have -= complete;
            complete = 0;
        }
    } while (complete != have || have == 0);
    int32_t written = 0;
    if (g_sslService && socket.get()->ssl == nullptr) {
        Stats().plainOnSsl++;
        const std::string reply = Frame(kRedirect);
        request->closeRequest = 1;
        return svTcpWrite(socket.get(), reply.data(), int32_t(reply.size()), &written);
    }
    Stats().requests++;
    return svTcpWrite(socket.get(), buffer.data(), int32_t(have), &written);
}

}  // namespace echo
