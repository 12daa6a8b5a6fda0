// The archive agent's receiving side in its start-up and shutdown: the archive worker over the queue
// folder, then the MTP receiver whose files it stores, both after the archive module
// (server/aa/aa_archive.h); stopped in the opposite order.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// The trusted-certificates file for the messaging agents' TLS certificates, in the certificate folder.
inline constexpr const char QPAA_MTP_TRUST_FILE[] = "messaging-trust.pem";

// The archive worker: 0, or its failure after reporting 869 (the agent then stops).
RESULT MTPWorkerStart();
void MTPWorkerStop();
// The archive queue's entries and size in KB while the worker runs (0 and 0 otherwise). Any thread
// between the worker's start and stop.
void MTPWorkerQueueStats(uint32_t* entries, uint32_t* kilobytes);
// The MTP receiver with the agent's MTP settings: 0 also when MTP is disabled; a failure is logged and
// returned, and the agent goes on without MTP.
RESULT MTPReceiverStart();
void MTPReceiverStop();
// MTPReceiverStart's callback: logs the file and adds it to the archive queue.
void MTPReceiverCallback(const char* path, uint32_t length, uintptr_t user);
