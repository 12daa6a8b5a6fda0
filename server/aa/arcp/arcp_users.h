// Archive sessions and the list of logged-in archive users: one session per logged-in connection of the
// archive search service, kept in the list under the user's DN until logout or the connection's end. The
// web console pages through the list; every access to the list holds its lock, and a page hands out shared
// references, so a session read by the console outlives its removal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/aa/search/archive_searches.h"
#include "server/engine/engine_fields.h"

struct ArcpSession : ArchiveSession {
    engine_fields::FieldArray userFields;  // as the directory gave them
    std::string userId;
    std::string clientName;      // shown by the web console; the login leaves it empty
    uint32_t clientVersion = 0;
    std::string address;         // the connection's peer
    std::string clientAddress;   // what the client said its address is ("vqpIPAddress"), kept beside it
    void* connection = nullptr;  // the framework connection it is bound to
    uint32_t loginTime = 0;
};

// Creates and destroys the list (destroying frees every session in it).
void ArcUserListCreate();
void ArcUserListDestroy();
// 0, or 0xD201 without a list or session.
RESULT ArcUserAdd(const char* dn, std::shared_ptr<ArcpSession> session);
// Takes the session out of the list; 0xD138 when it is not in it.
RESULT ArcUserRemove(const ArcpSession* session);
// Skips to *position, then collects up to *count sessions that have a login time; *count and *position
// are updated, *more tells whether another one follows.
RESULT ArcUserListGetPage(std::vector<std::shared_ptr<ArcpSession>>* sessions, uint32_t* count,
                          uint32_t* position, bool* more);
// The user id, else the DN (*isDn then true).
std::string ArcUserGetName(const ArcpSession& session, bool* isDn);
uint32_t ArcUserGetLoginTime(const ArcpSession& session);
std::string ArcUserGetAddress(const ArcpSession& session);
// Client name and version.
std::string ArcUserGetClientRelease(const ArcpSession& session, uint32_t* version);
