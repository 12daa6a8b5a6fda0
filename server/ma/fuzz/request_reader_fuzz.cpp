// Fuzzes the whole request reader on a connection: the bytes arrive on one end of a socket pair and the
// agent's reader takes request lines, headers and body lines from the other, finds the handler and writes
// the replies (protocol replies, status pages, redirects) back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "server/agent/wire/wire_format.h"
#include "server/agent/wire/wire_request.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/net/socket/socket.h"

namespace {

RESULT Echo(HTTPCONTEXT* context, TCPA_REQUEST*)
{
    FIELD* fields = nullptr;
    size_t index = 1;
    SmplReadRequestFields(context, -1, &index, &fields);
    char transaction[32];
    SmplGetTransactionId(&fields, transaction, sizeof transaction);
    RESULT rc = SmplReply(context, nullptr, 0, transaction, fields);
    FreeFields(&fields);
    return rc;
}

RESULT Refuse(HTTPCONTEXT* context, TCPA_REQUEST*)
{
    if (context->path.find("..") != std::string::npos) {
        SmplSetReplyStatus(context, 403);
        return SmplPrintf(context, "<HTML>403</HTML>\r\n");
    }
    return SmplSetRedirect(context, context->remainder.c_str(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SV_KERNEL* kernel = [] {
        MemoryInit();
        MM_VOID handle = nullptr;
        svTcpLoad(nullptr, 0, &handle);
        SmplTcpInit(handle, 0, "Quillpost-MA 1.0.0");
        SmplRegisterUrl(&Echo, 0, "/login", SMPL_URL_EXACT);
        SmplRegisterUrl(&Echo, 0, "/ping", SMPL_URL_EXACT);
        SmplRegisterUrl(&Refuse, 0, "client", 0);
        return static_cast<SV_KERNEL*>(KtrmmLock(handle));
    }();
    if (size > 60000) return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (size > 0 && write(pair[0], data, size) != ssize_t(size)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    shutdown(pair[0], SHUT_WR);
    SV_SOCKET socket;
    socket.descriptor = pair[1];
    socket.dataTimeout = 1;
    socket.kernel = kernel;
    TCPA_REQUEST request;
    SmplProcessRequest(&socket, &request);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
