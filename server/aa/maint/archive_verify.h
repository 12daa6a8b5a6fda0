// The verify-and-repair pass over every archive file of the store folder, in listing order: each file is
// verified and repaired when that fails; a file whose header holds an old passphrase under which its
// conversations do not decode, while they do under the module's, gets the module's passphrase block; its
// segments flagged not indexed are handed to the month indexes again. Events 1001-1009 tell the progress.
// Runs on the maintenance thread; the store's and the archive files' locks keep it apart from the archive
// worker and the searches.
#pragma once

#include <cstdint>

#include "server/aa/store/archive_module.h"
#include "server/base/types.h"

// The pass. 0, or the archive code that ended it early (a file that cannot be acquired, its passphrase
// block unreadable, a failed release). When any segment was indexed again the module's index update
// request is set, so the next pass of the maintenance thread updates the indexes. Without running month
// indexes no segment is handed on.
RESULT ArcVerifyAndRepair(ArchiveModule* module);

// Whether `passphrase` decodes the conversations of `file`: the first segment that deciphers to a text
// holding "<conv" answers yes; deleted segments are passed over; after 100 other failures, or at the end
// after any failure, the answer is no. A file without (live) segments answers yes.
bool ArcPassphraseDecodes(ArchiveFile* file, const uint8_t passphrase[256]);
