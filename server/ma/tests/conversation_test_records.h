// Conversation records for the tests, built the way the messaging engine builds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/base/blowfish.h"
#include "server/base/text_cipher.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

namespace convtest {

// A queue file's bytes deciphered with the conversation key (2); empty when the cipher cannot start.
inline std::string Decipher(std::vector<uint8_t> bytes)
{
    BlowFishSessionGuard session;
    if (SelectSessionKey(session, 2) != 0) return {};
    // The vector is a by-value copy, so deciphering in place leaves the caller's bytes alone. The
    // returned string is as long as the input; nothing is trimmed from its end.
    BlowFishDecryptBlock(session.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return {bytes.begin(), bytes.end()};
}

using engine_fields::AddNestedField;
using engine_fields::AddTextField;
using engine_fields::FieldArray;

struct User {
    std::string dn{};
    std::string given{};
    std::string surname{};
    std::string full{};
};

// The DN is added even when it is empty, while an empty name is left out, so a test drops a name
// field by not setting that member.
inline FieldArray UserArray(const User& user)
{
    FieldArray array;
    AddTextField(array.out(), QP_A_SZ_DN, user.dn, FT_DN);
    if (!user.given.empty()) AddTextField(array.out(), ATTR_GIVEN_NAME, user.given, FT_SZ);
    if (!user.surname.empty()) AddTextField(array.out(), ATTR_SURNAME, user.surname, FT_SZ);
    if (!user.full.empty()) AddTextField(array.out(), ATTR_FULL_NAME, user.full, FT_SZ);
    return array;
}

// An unset optional leaves its field out of the event. An optional set to "" still adds the field
// with empty text, unlike dn, where empty means no field.
struct Event {
    uint32_t type = 6;
    std::optional<uint32_t> time = 0x5F000010;
    std::string dn{};
    std::optional<std::string> body{};
    std::optional<uint32_t> messageType{};
    std::optional<std::string> text{};
    std::optional<User> user{};  // details (types 1, 2) or target (type 4)
};

// Builds from the inside out: each array gets all its fields before it is nested in its parent.
// The conversation goes into the record first, then one event field per entry, in the order of the
// vector.
inline FieldArray Record(const std::string& id, std::optional<uint32_t> start, const std::vector<User>& users,
                         const std::vector<Event>& events)
{
    FieldArray conversation;
    AddTextField(conversation.out(), QP_A_SZ_OBJECT_ID, id, FT_SZ);
    // Tests for presence, not value: a start of 0 is still written, and only nullopt omits the
    // date.
    if (start) AddField(conversation.out(), QP_A_UD_DATE, 0, FM_PLAIN, 0, *start, FT_UD);
    FieldArray participants;
    for (const User& user : users) {
        FieldArray one = UserArray(user);
        AddNestedField(participants.out(), QP_A_FA_USER_DETAILS, one);
    }
    // With no users the participants field is absent, not present and empty.
    if (!users.empty()) AddNestedField(conversation.out(), QP_A_FA_PARTICIPANTS, participants);
    FieldArray record;
    AddNestedField(record.out(), QP_A_FA_CONVERSATION, conversation);
    for (const Event& e : events) {
        FieldArray event;
        AddField(event.out(), QP_A_UD_EVENT, 0, FM_PLAIN, 0, e.type, FT_UD);
        if (e.time) AddField(event.out(), QP_A_UD_DATE, 0, FM_PLAIN, 0, *e.time, FT_UD);
        if (!e.dn.empty()) AddTextField(event.out(), QP_A_SZ_DN, e.dn, FT_DN);
        if (e.user) {
            FieldArray details = UserArray(*e.user);
            // Type 4 puts the user under the target tag; every other type, not just 1 and 2, puts
            // it under user details.
            AddNestedField(event.out(), e.type == 4 ? QP_A_FA_TARGET : QP_A_FA_USER_DETAILS, details);
        }
        if (e.body) AddTextField(event.out(), QP_A_SZ_MESSAGE_BODY, *e.body, FT_SZ);
        if (e.messageType) AddField(event.out(), QP_A_UD_MESSAGE_TYPE, 0, FM_PLAIN, 0, *e.messageType, FT_UD);
        if (e.text) AddTextField(event.out(), QP_A_SZ_MESSAGE_TEXT, *e.text, FT_SZ);
        AddNestedField(record.out(), QP_A_FA_EVENT, event);
    }
    return record;
}

inline constexpr const char* kId = "[0A1B2C3D-11111111-22222222-3333-0002]";

}  // namespace convtest
