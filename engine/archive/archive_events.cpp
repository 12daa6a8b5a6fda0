// Archived events: type, time, message texts, and the user who caused the event (the joining or
// declining user of types 1 and 2, else the event's participant named through the session's list) or
// whom it invited (type 4).
#include <cstring>

#include "engine/archive/archive_records.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "engine/text/qp_text.h"

using namespace qpenv;

namespace {

// Values of QP_A_UD_EVENT that decide where Person looks; the source of an event of another type
// is named through the session's participant list.
constexpr uint32_t kJoined = 1;
constexpr uint32_t kDeclined = 2;
constexpr uint32_t kInvited = 4;

// Gives nothing for an absent or FM_IGNORE field. The callers turn that into 0, so a missing field
// and one that holds 0 look alike to them.
std::optional<uint32_t> NumberOf(FIELD* fields, const char* tag)
{
    FIELD* field = LocateFieldExact(tag, fields);
    if (field == nullptr || field->method == FM_IGNORE) return std::nullopt;
    return static_cast<uint32_t>(field->value);
}

// Copies the text, so the result does not depend on the field array. A present but empty text
// still counts as a value; Person tests for that itself.
std::optional<std::string> TextOf(FIELD* fields, const char* tag)
{
    FIELD* field = qpfields::FindPresent(fields, tag);
    if (field == nullptr || !qpfields::IsTextField(*field)) return std::nullopt;
    return std::string(qpfields::TextOf(*field));
}

// The shared pointer keeps the record alive for the rest of the call even if another thread
// releases the handle meanwhile.
uint32_t Open(QPArcEventHandle handle, std::shared_ptr<ArcEvent>* event)
{
    return ArcOpen(ArcEvents(), handle, event);
}

// The event's type, cached; 0xD145 when it has none.
uint32_t TypeOf(ArcEvent& event, uint32_t* type)
{
    // 0 doubles as "not read yet", so an event without a type is looked up again on each call.
    // This writes the record, so the caller must hold the event's lock.
    if (event.type == 0) event.type = NumberOf(event.fields.get(), "QP_A_UD_EVENT").value_or(0);
    *type = event.type;
    return event.type != 0 ? 0 : kArcNoEventType;
}

// Tags as they stand inside a details group, not at the top level of the event; kFull has no case
// of its own and takes the default.
const char* DetailTag(ArcName name)
{
    switch (name) {
    case ArcName::kDn: return "QP_A_SZ_DN";
    case ArcName::kFirst: return "Given Name";
    case ArcName::kLast: return "Surname";
    default: return "Full Name";
    }
}

// A value of the user who caused the event (or, with `target`, whom it invited) into *out.
uint32_t Person(ArcEvent& event, bool target, ArcName name, std::string* out)
{
    uint32_t type = 0;
    // An event without a type fails here with 0xD145, before any name is looked up.
    if (const uint32_t rc = TypeOf(event, &type)) return rc;
    // Type 4 with target set reads QP_A_FA_TARGET; type 4 without it leaves group null and goes to
    // the participant list; type 1 without it reads QP_A_FA_USER_DETAILS.
    const char* group = target ? (type == kInvited ? "QP_A_FA_TARGET" : nullptr)
                               : (type == kJoined || type == kDeclined ? "QP_A_FA_USER_DETAILS" : nullptr);
    if (target && group == nullptr) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    std::optional<std::string> value;
    if (group != nullptr) {
        FIELD* details = qpfields::FindPresent(event.fields.get(), group);
        // The value is cast to a nested field array below, which holds only for type FT_FA. A name
        // missing from the group is not looked for in the participant list.
        if (details == nullptr || details->type != FT_FA) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        value = TextOf(reinterpret_cast<FIELD*>(details->value), DetailTag(name));
    } else {
        const auto dn = TextOf(event.fields.get(), "QP_A_SZ_DN");
        // The event's own DN is the key for the list search, so without it no name can be given.
        // The DN itself is returned without needing a match in the list.
        if (!dn || dn->empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
        if (name == ArcName::kDn) {
            value = dn;
        } else {
            // Taken while PersonOut holds the event's lock, so the order is event first, then
            // session. Code that holds a session's lock must not wait for the lock of one of its
            // events.
            std::lock_guard guard(event.session->lock);
            for (const ArcParticipant& p : event.session->participants.value_or(ArcParticipants{})) {
                if (QPUtf8Compare(p.dn.c_str(), dn->c_str(), 0) != 0) continue;
                value = name == ArcName::kFirst ? p.firstName : name == ArcName::kLast ? p.lastName : p.fullName;
                break;
            }
        }
    }
    // A DN not in the list, a missing field and an empty name all end here with the same code, and
    // *out stays untouched.
    if (!value || value->empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    *out = std::move(*value);
    return 0;
}

// The name is copied out under the event's lock and converted after the lock is dropped. A null
// text asks for the needed size, which ArcTextOut puts into *size.
QPResultCode PersonOut(QPArcEventHandle handle, bool target, ArcName name, void* text, uint32_t* size)
{
    if (size == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<ArcEvent> event;
    if (const uint32_t rc = Open(handle, &event)) return rc;
    std::string value;
    {
        std::lock_guard guard(event->lock);
        if (const uint32_t rc = Person(*event, target, name, &value)) return rc;
    }
    return ArcTextOut(value, text, size);
}

// Shared frame of the numeric getters: *out is zeroed before the handle is opened, so a bad handle
// leaves 0 there, and read runs under the event's lock as TypeOf requires.
template <typename Read>
QPResultCode Number(QPArcEventHandle handle, uint32_t* out, Read read)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = 0;
    std::shared_ptr<ArcEvent> event;
    if (const uint32_t rc = Open(handle, &event)) return rc;
    std::lock_guard guard(event->lock);
    return read(*event, out);
}

}  // namespace

QPResultCode QPArcGetEventType(QPArcEventHandle handle, uint32_t* type)
{
    return Number(handle, type, [](ArcEvent& event, uint32_t* out) { return TypeOf(event, out); });
}

// An event without a date succeeds with 0, unlike a missing type, which is an error.
QPResultCode QPArcGetEventTime(QPArcEventHandle handle, uint32_t* time)
{
    return Number(handle, time, [](ArcEvent& event, uint32_t* out) {
        *out = NumberOf(event.fields.get(), "QP_A_UD_DATE").value_or(0);
        return 0u;
    });
}

QPResultCode QPArcGetEventTextType(QPArcEventHandle handle, uint32_t* type)
{
    return Number(handle, type, [](ArcEvent& event, uint32_t* out) {
        *out = NumberOf(event.fields.get(), "QP_A_UD_MESSAGE_TYPE").value_or(0);
        return 0u;
    });
}

// The size includes the terminator: when ApiEncoding() is not 1, a body "abc" gives 4. A missing
// body gives 0, while an empty one gives 1.
QPResultCode QPArcGetEventTextLength(QPArcEventHandle handle, uint32_t* size)
{
    return Number(handle, size, [](ArcEvent& event, uint32_t* out) {
        const auto body = TextOf(event.fields.get(), "QP_A_SZ_MESSAGE_BODY");
        *out = body ? ArcApiSize(*body) : 0;
        return 0u;
    });
}

QPResultCode QPArcGetEventText(QPArcEventHandle handle, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    // Cleared before the handle is opened, so a bad handle or a missing body, which returns 0,
    // does not leave the caller's old text behind.
    ApiTextClear(text, size);
    std::shared_ptr<ArcEvent> event;
    if (const uint32_t rc = Open(handle, &event)) return rc;
    std::lock_guard guard(event->lock);
    const auto body = TextOf(event->fields.get(), "QP_A_SZ_MESSAGE_BODY");
    return body ? Utf8ToApiText(*body, text, size) : 0;
}

// An event without this field returns 0 and leaves both text and *size as the caller set them.
QPResultCode QPArcGetEventClearText(QPArcEventHandle handle, void* text, uint32_t* size)
{
    if (size == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<ArcEvent> event;
    if (const uint32_t rc = Open(handle, &event)) return rc;
    std::lock_guard guard(event->lock);
    const auto plain = TextOf(event->fields.get(), "QP_A_SZ_MESSAGE_TEXT");
    return plain ? ArcTextOut(*plain, text, size) : 0;
}

QPResultCode QPArcGetEventSourceLength(QPArcEventHandle handle, uint32_t* size)
{
    if (size == nullptr) return QP_ERR_BAD_PARAMETER;
    *size = 0;
    // The null text selects the size-only path of ArcTextOut; *size was zeroed first, so a failure
    // leaves 0.
    return PersonOut(handle, false, ArcName::kDn, nullptr, size);
}

QPResultCode QPArcGetEventSource(QPArcEventHandle handle, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(text, size);
    // size is a by-value parameter, so the caller gets no size back from this call;
    // QPArcGetEventSourceLength gives it.
    return PersonOut(handle, false, ArcName::kDn, text, &size);
}

QPResultCode QPArcGetEventSourceFirstName(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, false, ArcName::kFirst, text, size);
}
QPResultCode QPArcGetEventSourceLastName(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, false, ArcName::kLast, text, size);
}
QPResultCode QPArcGetEventSourceFullName(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, false, ArcName::kFull, text, size);
}
// Succeeds for type 4 alone; Person answers QP_ERR_ATTRIBUTE_NOT_FOUND for the other types. The
// same holds for the three target name getters below.
QPResultCode QPArcGetEventTarget(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, true, ArcName::kDn, text, size);
}
QPResultCode QPArcGetEventTargetFirstName(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, true, ArcName::kFirst, text, size);
}
QPResultCode QPArcGetEventTargetLastName(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, true, ArcName::kLast, text, size);
}
QPResultCode QPArcGetEventTargetFullName(QPArcEventHandle event, void* text, uint32_t* size)
{
    return PersonOut(event, true, ArcName::kFull, text, size);
}

// When the record goes, ~ArcEvent gives back the session use that QPArcGetEvent took, so a caller
// may release the session handle before its events.
QPResultCode QPArcReleaseEvent(QPArcEventHandle* event)
{
    return ArcRelease(ArcEvents(), event);
}
