// The month indexes of a started archive module: the index-file key from the module's passphrase, the
// index manager over the module's index and store folders, its events passed on as the module's, the
// conversation parser its rebuild reads records with, and conversation storage's hand-off of every stored
// and removed conversation to the manager's update lists. One per module, from after the module's start
// to before its stop (no conversation may be stored meanwhile).
#pragma once

#include "server/aa/archive/archive_index_handoff.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/store/archive_module.h"
#include "server/base/types.h"

class ArchiveIndexing {
  public:
    ArchiveIndexing() = default;
    ArchiveIndexing(const ArchiveIndexing&) = delete;
    ArchiveIndexing& operator=(const ArchiveIndexing&) = delete;
    // Takes the hand-off back, releases the manager and clears the index-file key.
    ~ArchiveIndexing();

    // 0, the passphrase's archive code, 0x1703 when the manager cannot be started. Month indexes sealed
    // under another passphrase (or none) ask the module for a rebuild.
    RESULT Start(ArchiveModule* module);
    KSAdmin* Admin() const { return admin_; }

  private:
    KSAdmin* admin_ = nullptr;
    ArchiveModule* module_ = nullptr;
    ArcIndexSink sink_;
    bool keySet_ = false;
};

// The conversation parser the index manager's rebuild uses: the record's sid and its session summary.
KSConversationParser ArcConversationParser();
