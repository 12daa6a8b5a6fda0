// The agent's archive services: the archive queue, the hand-off of finished conversation records into it
// (engine callback code 10) and the transfer sender that carries its files to the archive agent. Start-up
// starts the queue (its failure stops the agent) and queues again the records the last shutdown put into
// the fallback folder "archive-held" of the work path, then starts the sender (its failure is only
// logged); shutdown tells the sender to give up early, stops it, drains the hand-off's held records (up to
// 10 s for room in the queue folder, then the fallback folder; it does not return while neither takes
// them), ends the hand-off and destroys the queue.
#pragma once

#include "server/base/fields.h"
#include "server/base/types.h"

// The trusted-certificates file for the archive agent's TLS certificate: "archive-trust.pem" in the
// agent's certificate folder, used when it exists.
inline constexpr const char QPMA_MTP_TRUST_FILE[] = "archive-trust.pem";

RESULT AgentStartArchiveQueue();
void AgentStartMtpSender();
void AgentShutdownMtpSender();
void AgentStopArchive();
// Engine callback 10: 0 when the record was taken (written, or kept to be written later), else 1.
uint32_t AgentArchiveConversation(FIELD** record);
// Conversation records held in memory because the queue folder did not take them. Any thread.
uint64_t AgentArchiveHeldCount();
