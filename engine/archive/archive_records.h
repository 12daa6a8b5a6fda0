// The records behind the archive client's handles, the archive user's requests and the helpers every
// archive function shares: result codes, the archive's code mapping, enciphering under the results key,
// text outputs, participant lists and the "time" of a record.
//
// Every object record holds its archive user by a counted reference, so a logout before the objects'
// release leaves them a closed user rather than freed memory: the logout takes the transport away, and
// their later calls answer 0x890F.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/archive/qp_archive.h"
#include "engine/base/handle_table.h"
#include "engine/session/user_record.h"
#include "engine/transport/transport.h"
#include "server/base/field_owner.h"

namespace qpenv {

inline constexpr uint32_t kArcWrongKind = 0xD120;
inline constexpr uint32_t kArcNoQuery = 0xD122;
inline constexpr uint32_t kArcNoSummary = 0xD13B;
inline constexpr uint32_t kArcNoSession = 0xD13C;
inline constexpr uint32_t kArcNoEvents = 0xD13E;
inline constexpr uint32_t kArcNoEventType = 0xD145;

struct ArcUser {
    UserRecord events;  // only its callback, context and handle: the connection's wait polls
    mutable std::mutex lock;  // guards `transport`
    std::shared_ptr<Transport> transport;  // null once logged out
};
using ArcUserRef = std::shared_ptr<ArcUser>;

struct ArcParticipant {
    std::string dn, firstName, lastName, fullName;
};
using ArcParticipants = std::vector<ArcParticipant>;

struct ArcSearch {
    std::mutex lock;
    ArcUserRef user;
    uint32_t id = 0;
    qpfields::FieldArray query;
    uint16_t state = QP_ARC_STATE_DEFINED;
};

struct ArcResults {
    ArcUserRef user;
    uint32_t available = 0;
    std::vector<std::string> summaries;
};

struct ArcHit {
    ~ArcHit();
    std::mutex lock;
    ArcUserRef user;
    std::string summary;
    ArcParticipants participants;
    std::optional<std::string> text;
    MM_VOID session = nullptr;  // the hit's use of its cached session
};

struct ArcSession {
    std::mutex lock;
    ArcUserRef user;
    std::string xml;
    qpfields::FieldArray decoded;
    std::vector<FIELD*> events;  // the nested arrays of decoded's events, in order
    std::optional<ArcParticipants> participants;
    uint32_t start = 0;
};

struct ArcEvent {
    ~ArcEvent();
    std::mutex lock;
    ArcUserRef user;
    MM_VOID sessionHandle = nullptr;  // the event's use of its session
    std::shared_ptr<ArcSession> session;
    qpfields::FieldArray fields;
    uint32_t type = 0;
};

struct ArcConference {
    std::mutex lock;
    ArcUserRef user;
    std::vector<std::string> sessions;
    ArcParticipants merged;
    uint32_t start = 0, end = 0, available = 0;
};

HandleTable<ArcUser>& ArcUsers();
HandleTable<ArcSearch>& ArcSearches();
HandleTable<ArcResults>& ArcResultsTable();
HandleTable<ArcHit>& ArcHits();
HandleTable<ArcSession>& ArcSessions();
HandleTable<ArcEvent>& ArcEvents();
HandleTable<ArcConference>& ArcConferences();

// 0 while the user is logged in, else 0x890F.
uint32_t ArcConnected(const ArcUser& user);
// The record of a live handle whose user is logged in: 0, 0xD101 for null or unknown, 0x890F after the
// logout.
template <typename Record>
uint32_t ArcOpen(HandleTable<Record>& table, MM_VOID handle, std::shared_ptr<Record>* record)
{
    *record = table.Find(handle);
    if (!*record) return 0xD101;
    return ArcConnected(*(*record)->user);
}
// One use less of *handle (the caller's), which is cleared; 0 also for a null address or handle.
template <typename Record>
uint32_t ArcRelease(HandleTable<Record>& table, MM_VOID* handle)
{
    if (handle == nullptr || *handle == nullptr) return 0;
    std::shared_ptr<Record> last;
    if (!table.Release(*handle, &last)) return 0xD101;
    *handle = nullptr;
    return 0;
}

// The archive's own result codes as the engine reports them.
uint32_t ArcMapCode(uint32_t code);
// Sends `command` on the user's connection: the transport's code, else the mapped result; *reply (when
// given) holds the reply on success.
uint32_t ArcAsk(ArcUser& user, const char* command, const FIELD* request, FIELD** reply = nullptr);

// Enciphered (deciphered) under the results key into *out.
uint32_t ArcSeal(const std::string& text, std::string* out);
uint32_t ArcOpenText(const std::string& text, std::string* out);

// Units of the interface form of a UTF-8 text, terminator included.
uint32_t ArcApiSize(const std::string& text);
// Text out with a length: a null buffer only stores the size, else *size is the capacity.
uint32_t ArcTextOut(const std::string& text, void* buffer, uint32_t* size);

enum class ArcName { kDn, kFirst, kLast, kFull };
// The participants of a summary or session text; an unreadable list is empty.
ArcParticipants ArcReadParticipants(const std::string& xml);
// One name of participant `index` into the buffer: 0xD116 beyond the list, 0xD10E when it has none.
uint32_t ArcParticipantOut(const ArcParticipants& list, uint32_t index, ArcName name, void* text, uint32_t size);
// The "time" of the text's "conv" element (eight hex digits) read through a buffer of `capacity` bytes.
uint32_t ArcConvTime(const std::string& xml, uint32_t capacity, uint32_t* time);

}  // namespace qpenv
