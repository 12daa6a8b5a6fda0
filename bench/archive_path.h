// The archive path of the load programs, in one process: conversation records written as the messaging
// agent's enciphered archive-queue files, its real MTP sender (one or more, each over one or more
// connections) to the archive agent's receiver, and the archive worker storing each file through an archive module (syncs on everywhere).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/aa/archive/archive_worker.h"
#include "server/aa/archive/mtp_receiver.h"
#include "server/aa/store/archive_module.h"
#include "server/ma/mtp_sender.h"

namespace archpath {

// A conversation record as a queue file: padded to whole cipher blocks and enciphered with the transfer key.
std::vector<uint8_t> QueueFileBytes(const std::string& xml);
// Writes it into `folder` under the queue's name for record `serial` of time `secs`.
void WriteQueueFile(const std::filesystem::path& folder, uint32_t secs, uint32_t serial,
                    const std::vector<uint8_t>& bytes);

// The AM_Passphrase setting of an archive module for the passphrase `text`.
std::string PassphraseSetting(const char* text);

// Bytes of the regular files of `folder` whose extension is `extension` (null: all); `recursive` goes below.
uint64_t FolderBytes(const std::filesystem::path& folder, const char* extension, bool recursive = false);
// Files of `folder` (none when it is missing).
uint64_t FolderFiles(const std::filesystem::path& folder);

// The archive worker over the module and the queue folder `aaQueue` (started at once), and, once started,
// the receiver and the messaging agent's queue and sender towards it. Without the sending side the worker
// alone takes what lies in its folder: the store's share of the path. Stopped in reverse order.
class ArchivePath {
  public:
    ArchivePath(ArchiveModule* module, const std::filesystem::path& aaQueue);
    ~ArchivePath();
    ArchivePath(const ArchivePath&) = delete;
    ArchivePath& operator=(const ArchivePath&) = delete;

    bool Ok() const { return worker_ != nullptr; }
    // The receiver, the messaging agent's queue over `maQueue` and its sender towards the receiver.
    bool StartSender(const std::filesystem::path& maQueue);
    // The same with a messaging agent's queue and sender for each folder, each sender over `connections`.
    bool StartSenders(const std::vector<std::filesystem::path>& maQueues, uint32_t connections);
    // Waits until `records` are stored; false (reported) when none was stored for `stallSeconds`.
    bool WaitStored(uint64_t records, int stallSeconds = 120) const;
    const ArchiveWorker& Worker() const { return *worker_; }

  private:
    std::filesystem::path aaQueue_;
    ArchiveWorker* worker_ = nullptr;
    MTPReceiver* receiver_ = nullptr;
    std::vector<ZdpQueue*> queues_;
    std::vector<std::unique_ptr<MtpSenderRecord>> senders_;
};

}  // namespace archpath
