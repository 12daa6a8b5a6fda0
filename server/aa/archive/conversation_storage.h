// Conversation storage: stores one received conversation record as a segment of the current archive file
// (enciphered under the archive passphrase when one is set) and hands its session summary to the month
// indexes; removes a stored session; reads one back. Results are archive codes. Any thread between the
// archive module's start and stop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_format.h"
#include "server/aa/store/archive_module.h"
#include "server/base/types.h"

// Stores the record of n bytes (a multiple of 8, zero-padded). The buffer is enciphered in place when the
// module has a passphrase. 0 once the segment and its index entry are on disk and the index took the
// summary; 0x1705 when the segment is stored but the index refused it (the segment is then flagged not
// indexed, so verification hands it on again); 0x1707 no valid sid; 0x170E no "<part>" or "<conv";
// the store's codes otherwise (nothing stored).
RESULT QPArcStoreSession(ArchiveModule* module, void* data, uint32_t n);
// One record of a group store: in, the record as for QPArcStoreSession; out, its result and, once its
// segment is on disk (0 or 0x1705), the archive file and segment key that hold it.
struct ArcSessionToStore {
    void* data = nullptr;
    uint32_t n = 0;
    RESULT rc = 0;
    std::string path;
    ArchiveKey key{};
};
// Stores the records as QPArcStoreSession does, into one archive file with one sync of its data and one of
// its index for them all; each record's result says what became of it (the same codes). Every record
// enciphered in place when the module has a passphrase. A record that fails alone (no sid, its summary)
// keeps the others from nothing; a failed write fails every record of the group.
void QPArcStoreSessions(ArchiveModule* module, std::span<ArcSessionToStore> sessions);
// The sid attribute of a conversation record's "<conv" element (n bytes at most); empty when it has none.
std::string ArcRecordSid(const char* record, size_t n);
// A stored conversation: its sid and the archive file and segment key that hold it.
struct ArcStoredConversation {
    std::string sid;
    std::string path;
    ArchiveKey key{};
};
// The newest stored conversations, newest first, at most `limit` of them: the conversations a sender may
// send again after a crash. 0, or 0x1102 without a module.
RESULT QPArcRecentSids(ArchiveModule* module, size_t limit, std::vector<ArcStoredConversation>* sids);
// Hands a stored conversation (segment `key` of the archive file `path`) to the month indexes again, its
// summary built from the stored copy as the store builds it: for a copy sent again whose first store may
// never have reached the index (a crash between the two). The index counts a conversation once, by sid.
// 0 once handed on; 0x1705 when the index refused it (the segment is then flagged not indexed, as the
// store does); 0x1509 when the segment was removed since (nothing handed on); the file's codes or 0x1707
// when the stored copy cannot be read.
RESULT QPArcIndexStoredAgain(ArchiveModule* module, const std::string& path, const ArchiveKey& key);
// Marks the session named by `summary` deleted and asks the index to drop it: 0, 0x1707, 0x1708, the
// file's codes, or 0x1706.
RESULT QPArcRemoveSession(ArchiveModule* module, const char* summary);
// The length of the segment the summary names, as stored (not the summary's "<slen>"): 0, 0x1708, or the
// file's codes (0x1401 unknown key).
RESULT QPArcGetSessionLength(ArchiveModule* module, const char* summary, uint32_t* n);
// Reads the session into `buffer` (*n: capacity in, length out) and deciphers it when its file has a
// passphrase. Any code from the file is returned; 0x150A (flagged not indexed) leaves the data enciphered.
// A summary's "<file>" must name an archive file directly inside the store folder, by its path or by its
// file name (else 0x1708).
RESULT QPArcReadSession(ArchiveModule* module, const char* summary, void* buffer, uint32_t* n);
