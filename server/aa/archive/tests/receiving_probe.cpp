// The archive agent's receiving side alone, as its own process, for tests that kill it: the archive
// module over a store folder, the archive worker over a queue folder and the MTP receiver on a port,
// started as the agent starts them. Prints "ready" once the receiver listens, then runs until killed.
//
//   aa_receiving_probe STORE QUEUE PORT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/aa/archive/archive_worker.h"
#include "server/aa/archive/mtp_receiver.h"
#include "server/aa/store/archive_module.h"

namespace {

void OnFile(const char* path, uint32_t length, uintptr_t user)
{
    auto* worker = reinterpret_cast<ArchiveWorker*>(user);
    ArchiveQueueAddFile(worker->queue, path, length);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STORE QUEUE PORT\n", argv[0]);
        return 2;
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
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
