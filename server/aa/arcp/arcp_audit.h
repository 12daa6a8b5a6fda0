// The archive search service's audit lines: which archive user created which search with what criteria,
// and which stored conversation they read, logged at the Normal level (the requests' own lines are only
// written at Diagnostic when they succeed).
#pragma once

#include <cstdint>
#include <string>

#include "server/aa/arcp/arcp_users.h"

void ArcpAuditSearch(const ArcpSession& session, uint32_t number, const std::string& criteria);
void ArcpAuditRead(const ArcpSession& session, const std::string& conversation);
