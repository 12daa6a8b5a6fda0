// Fuzzes the archive search service's requests down to the query text: raw request bytes go through the
// service's URL table on one end of a socket pair, with and without a logged-in session, over a running
// archive module with its month indexes and search thread. A created search is run by that thread, so
// the query fields reach query preparation and the index; summaries reach the store's file checks.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/aa/aa_data.h"
#include "server/aa/archive/archive_indexing.h"
#include "server/aa/arcp/arcp_server.h"
#include "server/aa/arcp/arcp_users.h"
#include "server/aa/search/archive_searches.h"
#include "server/base/memory_manager.h"
#include "server/net/socket/socket.h"

namespace {

struct Service {
    SV_KERNEL* kernel = nullptr;
    ArchiveModule* module = nullptr;
    ArchiveIndexing indexing;
    ArchiveSearchMonitor* monitor = nullptr;
    ArcpSession session;
    Service()
    {
        MemoryInit();
        AppInitData();
        ArcUserListCreate();
        char folder[] = "/tmp/arcp-fuzz-XXXXXX";
        const std::string store = std::string(mkdtemp(folder)) + "/store";
        std::filesystem::create_directories(store);
        const ArcModuleSetting settings[] = {{"AM_StorePath", store.c_str()}};
        QPArcModuleStart(&module, "/prog", settings, 1, nullptr);
        if (module != nullptr) indexing.Start(module);
        ArcSearchMonitorCreate(nullptr, module, &monitor);
        session.monitor = monitor;
        session.id = 1;
        session.dn = "cn=fuzz";
        MM_VOID handle = nullptr;
        svTcpLoad(nullptr, 0, &handle);
        ArcpRegisterUrls(handle, 0);
        kernel = static_cast<SV_KERNEL*>(KtrmmLock(handle));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Service* service = new Service;
    if (size < 1 || size > 60000) return 0;
    const bool loggedIn = (data[0] & 1) != 0;
    ++data;
    --size;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int buffer = 1 << 20;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    if (size > 0 && write(pair[0], data, size) != ssize_t(size)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    shutdown(pair[0], SHUT_WR);
    SV_SOCKET socket;
    socket.descriptor = pair[1];
    socket.dataTimeout = 1;
    socket.kernel = service->kernel;
    TCPA_REQUEST request;
    request.session = loggedIn ? &service->session : nullptr;
    SmplProcessRequest(&socket, &request);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
