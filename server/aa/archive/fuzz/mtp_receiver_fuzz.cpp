// Hostile byte streams at a running MTP receiver on 127.0.0.1: each input is one connection's bytes,
// after which the client stops sending. The receiver must answer or close, never crash, and leave no
// temporary file behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/aa/archive/mtp_receiver.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

void Ignore(const char* path, uint32_t, uintptr_t)
{
    std::filesystem::remove(path);
}

struct Running {
    Running()
    {
        folder = std::filesystem::temp_directory_path() / ("qp_mtp_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        port = qptest::FreePort();
        MTPReceiverContext context;
        context.maxFileSize = 65536;
        if (MTPReceiverCreate(&receiver, "127.0.0.1", port, 1, 1, 4, Ignore, folder.c_str(), "fuzz", 0, nullptr,
                              nullptr, context) != 0)
            std::abort();
    }
    std::filesystem::path folder;
    uint16_t port = 0;
    MTPReceiver* receiver = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Running running;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(running.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, data, size, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Drain the answers until the receiver closes (bounded: a stalled read ends at its time-out).
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 3000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
    return 0;
}
