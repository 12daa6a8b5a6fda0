// The presence cache's operations on a user: statuses set by the session and asked of the agent
// ("getstatus"), details fetched with "getdetails" and read back, and the lookup of a DN by user ID.
// Every operation takes the user record; none holds a record lock during a request. Results: 0, 0xD101
// missing argument, 0xD10D no entry, 0xD11B no details after a fetch, 0xD11A not a text attribute,
// 0xD116 index out of range, 0xD132 empty multi-valued attribute, 0xD11D output too small, 0xD118 no
// match, the transport's code or the agent's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/session/user_record.h"

namespace qpenv {

inline constexpr uint32_t kCacheNoEntry = 0xD10D;
inline constexpr uint32_t kCacheNoDetails = 0xD11B;
inline constexpr uint32_t kCacheEmptyValues = 0xD132;

// The status of `dn` becomes `status` with `text` (none or empty: no text), and known.
void QPStatusSet(UserRecord& user, const std::string& dn, uint16_t status, const std::optional<std::string>& text);
// The status of `dn` into *status and, when `text` is given, its text cut to size - 1 bytes. When no
// status is known and a user is given, asks the agent once ("getstatus").
uint32_t QPStatusGet(UserRecord* user, const std::string& dn, uint16_t* status, char* text, uint32_t size);
// Takes the status and text of `fields` into `record` when it knows none yet.
void QPStatusApply(StatusRecord& record, FIELD* fields);
// Asks the agent for the details of `dn` and stores them.
uint32_t QPDetailsFetch(UserRecord& user, const std::string& dn);
// Asks for the details of a user ID; its DN into *dn (0xD11D unless it fits `size` with its terminator).
uint32_t QPDetailsFetchByUserID(UserRecord& user, const std::string& userId, char* dn, uint32_t size);
// One "getdetails" for the DNs of `request`; each result is stored under its DN.
uint32_t QPDetailsFetchList(UserRecord& user, const FIELD* request);
// A text attribute of the details of `dn` (fetched when missing). Without `out` the UTF-8 size needed goes
// to *size; with it the text goes there as interface text (`apiText`) or as UTF-8 cut to *size - 1 bytes.
// An absent attribute leaves the output empty and gives 0.
uint32_t QPDetailsGetAttribute(UserRecord& user, const std::string& dn, const char* name, void* out, uint32_t* size,
                               bool apiText);
uint32_t QPDetailsGetInfoCount(UserRecord& user, const std::string& dn, uint32_t* count);
uint32_t QPDetailsGetInfoEntry(UserRecord& user, const std::string& dn, uint32_t index, void* label,
                               uint32_t labelSize, void* value, uint32_t valueSize);
uint32_t QPDetailsGetInfoValue(UserRecord& user, const std::string& dn, const std::string& label, void* value,
                               uint32_t size);
// The DN of the cached user with this user ID (and default host), into *dn of `size` bytes.
uint32_t QPStatusCacheFindByUserID(UserRecord& user, const std::string& userId, const char* host, char* dn,
                                   uint32_t size);

}  // namespace qpenv
