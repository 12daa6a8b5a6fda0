// The archive client's record tables, its requests and the helpers its functions share.
#include "engine/archive/archive_records.h"

#include <cstdlib>

#include "common/wire/client_result_codes.h"
#include "engine/archive/archive_xml.h"
#include "engine/text/api_text.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/base/utf8.h"

namespace qpenv {
namespace {

// Both ArcSeal and ArcOpenText use this key, so a change affects requests and replies alike.
constexpr TextCipherKey kResultsKey = 2;

// An absent field and a null value both become an empty text, which ArcParticipantOut later
// reports as not found.
std::string NumericText(N_FIELD* entry, uint16_t tag)
{
    N_FIELD* field = N_LocateField(tag, entry, nullptr);
    if (field == nullptr || field->value == 0) return {};
    return reinterpret_cast<const char*>(field->value);
}

}  // namespace

// Gives back the use that QPArcGetSession kept for the hit.
ArcHit::~ArcHit()
{
    ArcRelease(ArcSessions(), &session);
}

// The pointer goes first, so this event no longer holds the record when its use of the handle is
// given back.
ArcEvent::~ArcEvent()
{
    session.reset();
    ArcRelease(ArcSessions(), &sessionHandle);
}

// A static inside the function is built on first call, and C++ makes that safe between threads.
// The tables below work the same way.
HandleTable<ArcUser>& ArcUsers()
{
    static HandleTable<ArcUser> table;
    return table;
}
HandleTable<ArcSearch>& ArcSearches()
{
    static HandleTable<ArcSearch> table;
    return table;
}
HandleTable<ArcResults>& ArcResultsTable()
{
    static HandleTable<ArcResults> table;
    return table;
}
HandleTable<ArcHit>& ArcHits()
{
    static HandleTable<ArcHit> table;
    return table;
}
HandleTable<ArcSession>& ArcSessions()
{
    static HandleTable<ArcSession> table;
    return table;
}
HandleTable<ArcEvent>& ArcEvents()
{
    static HandleTable<ArcEvent> table;
    return table;
}
HandleTable<ArcConference>& ArcConferences()
{
    static HandleTable<ArcConference> table;
    return table;
}

// Tells the state at this moment only; a log-out may follow at once, so ArcAsk checks the
// transport again.
uint32_t ArcConnected(const ArcUser& user)
{
    std::lock_guard guard(user.lock);
    return user.transport ? 0 : kTransportNotConnected;
}

// Folds several server codes into one client code: 0x1501 and 0xD21A both become kArcNoSession.
// Others pass unchanged, and so does 0, which keeps success a success.
uint32_t ArcMapCode(uint32_t code)
{
    switch (code) {
    case 0x1501: case 0x1509: case 0xD21A: case 0xD23E:
        return kArcNoSession;
    case 0x1702: case 0xD226:
        return 0xD148;
    case 0x1707: case 0x1708: case 0xD22B: case 0xD22C:
        return 0xD147;
    default:
        return code;
    }
}

uint32_t ArcAsk(ArcUser& user, const char* command, const FIELD* request, FIELD** reply)
{
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard guard(user.lock);
        // The lock covers just this copy. The request runs without it, so QPArcLogout can take the
        // transport and disconnect while a request is under way.
        transport = user.transport;
    }
    if (!transport) return kTransportNotConnected;
    uint32_t server = 0;
    // A transport failure is returned as it is; ArcMapCode is applied to the server's own result
    // alone.
    if (const uint32_t rc = transport->Request(command, request, &server, reply)) return rc;
    // A reply that came with a server error is freed here, so callers have nothing to release or
    // read after a failure.
    if (server != 0 && reply != nullptr) FreeFields(reply);
    return ArcMapCode(server);
}

// The sealed text comes in memory the cipher allocated, which is freed once copied. On failure
// *out is untouched.
uint32_t ArcSeal(const std::string& text, std::string* out)
{
    char* sealed = nullptr;
    if (const RESULT rc = EncryptEncodeAttribute(kResultsKey, text.c_str(), &sealed)) return rc;
    *out = sealed;
    MemFree_t(&sealed);
    return 0;
}

uint32_t ArcOpenText(const std::string& text, std::string* out)
{
    char* opened = nullptr;
    if (const RESULT rc = DecodeDecryptAttribute(kResultsKey, text.c_str(), &opened)) return rc;
    *out = opened;
    MemFree_t(&opened);
    return 0;
}

// In UTF-8 the terminator is counted: "abc" gives 4.
uint32_t ArcApiSize(const std::string& text)
{
    return static_cast<uint32_t>(ApiEncoding() == 1 ? UTF8ToUnicodeSize(text.c_str()) : text.size() + 1);
}

// With a buffer, *size is its capacity and is not updated; with a null buffer, it receives the
// needed size.
uint32_t ArcTextOut(const std::string& text, void* buffer, uint32_t* size)
{
    if (size == nullptr) return 0xD101;
    if (buffer == nullptr) {
        *size = ArcApiSize(text);
        return 0;
    }
    return Utf8ToApiText(text, buffer, *size);
}

ArcParticipants ArcReadParticipants(const std::string& xml)
{
    ArcParticipants list;
    N_FIELD* entries = nullptr;
    // The result is not tested: entries starts as null, so a text that yields nothing gives an
    // empty list.
    QPArcReadParticipants(xml.c_str(), &entries);
    for (N_FIELD* e = entries; e != nullptr && e->tag != 0; ++e) {
        if (e->tag != QP_ARC_TAG_USER || e->type != FT_NFA) continue;
        auto* entry = reinterpret_cast<N_FIELD*>(e->value);
        list.push_back({NumericText(entry, QP_ARC_TAG_DN), NumericText(entry, QP_ARC_TAG_GIVEN_NAME),
                        NumericText(entry, QP_ARC_TAG_SURNAME), NumericText(entry, QP_ARC_TAG_FULL_NAME)});
    }
    // The list holds copies of the texts, so the field arrays can go now.
    N_FreeFields(&entries);
    return list;
}

uint32_t ArcParticipantOut(const ArcParticipants& list, uint32_t index, ArcName name, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return 0xD101;
    // Cleared before the index is checked, so a caller who runs past the end does not see the
    // previous participant's text.
    ApiTextClear(text, size);
    if (index >= list.size()) return QP_ERR_INDEX_RANGE;
    const ArcParticipant& p = list[index];
    const std::string& value = name == ArcName::kDn      ? p.dn
                               : name == ArcName::kFirst ? p.firstName
                               : name == ArcName::kLast  ? p.lastName
                                                         : p.fullName;
    if (value.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    return Utf8ToApiText(value, text, size);
}

// The attribute is read as hexadecimal: "3E8" gives 1000. On failure *time is 0, which the callers
// that cache it take as not read yet.
uint32_t ArcConvTime(const std::string& xml, uint32_t capacity, uint32_t* time)
{
    *time = 0;
    std::vector<char> buffer(capacity);
    uint32_t length = 0;
    if (const uint32_t rc = QPArcGetXmlAttribute(xml.c_str(), "<conv", "time", buffer.data(), capacity, &length))
        return rc;
    *time = static_cast<uint32_t>(std::strtoul(buffer.data(), nullptr, 16));
    return 0;
}

}  // namespace qpenv
