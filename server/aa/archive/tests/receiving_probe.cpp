// The archive agent's receiving side alone, as its own process, for tests that kill it: the archive
// module over a store folder, the archive worker over a queue folder and the MTP receiver on a port,
// started as the agent starts them. Prints "ready" once the receiver listens, then runs until killed.
// With HANDOFFS, each conversation handed to the month indexes appends its sid as a line to that file;
// with DIE_AT as well, the probe kills itself at its DIE_AT-th hand-off after "ready", before it is
// written: a crash between a store and its hand-off.
//
//   aa_receiving_probe STORE QUEUE PORT [HANDOFFS [DIE_AT]]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/aa/archive/archive_index_handoff.h"
#include "server/aa/archive/archive_worker.h"
#include "server/aa/archive/mtp_receiver.h"
#include "server/aa/store/archive_module.h"

namespace {

void OnFile(const char* path, uint32_t length, uintptr_t user)
{
    auto* worker = reinterpret_cast<ArchiveWorker*>(user);
    ArchiveQueueAddFile(worker->queue, path, length);
}

struct HandOffLog {
    int fd = -1;
    std::atomic<long> dieAt{0};  // armed once ready: a start storing files left queued does not die
    long count = 0;
};

// One write per line with O_APPEND: a line written is in the file whenever the process is killed.
int32_t RecordHandOff(void* context, const ArcIndexItem& item)
{
    auto* log = static_cast<HandOffLog*>(context);
    const long dieAt = log->dieAt.load();
    if (dieAt > 0 && ++log->count == dieAt) ::kill(::getpid(), SIGKILL);
    char line[GUID_TEXT_LENGTH + 2] = {};
    item.sid.ToString(line);
    line[GUID_TEXT_LENGTH] = '\n';
    return ::write(log->fd, line, GUID_TEXT_LENGTH + 1) == GUID_TEXT_LENGTH + 1 ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s STORE QUEUE PORT [HANDOFFS [DIE_AT]]\n", argv[0]);
        return 2;
    }
    static HandOffLog handOffs;
    static ArcIndexSink sink;
    if (argc >= 5) {
        handOffs.fd = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (handOffs.fd < 0) {
            std::perror(argv[4]);
            return 1;
        }
        sink.add = RecordHandOff;
        sink.context = &handOffs;
        ArcSetIndexSink(&sink);
    }
    const ArcModuleSetting settings[] = {{"AM_StorePath", argv[1]}, {"AM_Passphrase", ""}};
    ArchiveModule* module = nullptr;
    if (RESULT rc = QPArcModuleStart(&module, "/prog", settings, 2, nullptr); rc != 0) {
        std::fprintf(stderr, "module %x\n", unsigned(rc));
        return 1;
    }
    ArchiveWorkerSettings worker;
    worker.queueFolder = argv[2];
    worker.module = module;
    worker.firstRetryMs = 50;
    worker.longestRetryMs = 200;
    ArchiveWorker* w = nullptr;
    if (RESULT rc = ArcWorkerCreate(&w, worker); rc != 0) {
        std::fprintf(stderr, "worker %x\n", unsigned(rc));
        return 1;
    }
    MTPReceiverContext context;
    context.user = reinterpret_cast<uintptr_t>(w);
    MTPReceiver* receiver = nullptr;
    const auto port = static_cast<uint16_t>(std::atoi(argv[3]));
    if (RESULT rc = MTPReceiverCreate(&receiver, "127.0.0.1", port, 1, 5, 4, OnFile, argv[2], "archive", 0,
                                      nullptr, nullptr, context);
        rc != 0) {
        std::fprintf(stderr, "receiver %x\n", unsigned(rc));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (argc == 6) handOffs.dieAt = std::atol(argv[5]);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
