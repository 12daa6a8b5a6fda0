// Fuzzes the whole request reader on a connection: the bytes arrive on one end of a socket pair and the
// agent's reader takes request lines, headers and body lines from the other, finds the handler and writes
// the replies (protocol replies, status pages, redirects) back.
#include <cstddef>
#include <cstdint>

#include "server/agent/fuzz/request_feed.h"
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
    FeedRequestBytes(kernel, data, size, nullptr);
    return 0;
}
