// What the request fuzzers of both agents do with their bytes: one connection's worth of input for the
// shared request reader, over a real socket pair.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "server/agent/wire/client_output.h"
#include "server/agent/wire/wire_request.h"
#include "server/net/socket/socket.h"
#include "server/net/tcp_agent/tcp_agent.h"

// Writes `data` into one end of a socket pair (large buffers, then closed for writing) and has the request
// reader serve the other end with a one-second data time-out over `kernel`, with `session` as the
// request's session (null: not logged in). Nothing is served when the pair cannot be made or written.
inline void FeedRequestBytes(SV_KERNEL* kernel, const uint8_t* data, size_t size, void* session)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    int buffer = 1 << 20;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    if (size == 0 || write(pair[0], data, size) == ssize_t(size)) {
        shutdown(pair[0], SHUT_WR);
        SV_SOCKET socket;
        socket.descriptor = pair[1];
        socket.dataTimeout = 1;
        socket.kernel = kernel;
        TCPA_REQUEST request;
        request.session = session;
        qpma::ClientOutput output;
        SmplProcessRequest(&socket, &request, output);
        bool more = false;
        output.Send(&socket, &more);
    }
    close(pair[0]);
    close(pair[1]);
}
