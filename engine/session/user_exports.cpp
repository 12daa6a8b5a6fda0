// The exported questions about the logged-in user and the changes the user may make: identity, names,
// own presence, client settings, rights and limits, passwords and the client-version policy.
#include <cstring>
#include <string>

#include "engine/cache/presence.h"
#include "engine/data/stored_data.h"
#include "engine/objects/list_records.h"
#include "engine/session/qp_user.h"
#include "engine/session/result_names.h"
#include "engine/session/user_record.h"
#include "engine/session/user_rights.h"
#include "engine/text/api_text.h"
#include "engine/text/qp_text.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/text_cipher.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// Compared with the length after conversion to UTF-8, so it counts bytes: 200 characters of two
// bytes each make 400 and are refused.
constexpr size_t kMaxPassword = 255;
constexpr unsigned kCredentialsKey = 1;
// Size of the local UTF-8 buffer that QPGetUserStatus fills before converting the text for the
// caller.
constexpr uint32_t kStatusTextBytes = 128;

// A text that wipes its bytes when it goes (passwords).
struct SecretText {
    std::string text;
    // Being a destructor, it also runs on early error returns. It covers the bytes the string
    // holds at that moment, so growing or replacing the text after it was filled could leave an
    // earlier buffer unwiped.
    ~SecretText() { BlowFishWipe(text.data(), text.size()); }
};

// Runs a request whose server result is its result.
uint32_t Send(UserRecord& user, const char* command, const FIELD* request, FIELD** reply = nullptr)
{
    uint32_t server = 0;
    // A failure of the request itself comes first; the server's result is looked at only when the
    // request went through.
    if (const uint32_t rc = user.transport->Request(command, request, &server, reply)) return rc;
    // A reply that came with a server error is freed here, so a caller reads a reply only after a
    // result of 0.
    if (server != 0 && reply != nullptr) FreeFields(reply);
    return server;
}

// Reads one attribute of the user's data as the caller's text.
QPResultCode ReadAttribute(QPUserHandle handle, const char* tag, void* text, uint32_t size)
{
    // The shared pointer keeps the record alive for this call even if another thread releases the
    // handle meanwhile.
    auto user = UserOf(handle);
    if (!user || text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    // Cleared before the lookup, so that a later error does not leave the caller reading what the
    // buffer held before.
    ApiTextClear(text, size);
    std::string value;
    {
        // The lock covers only the copy into `value`; the conversion afterwards works on that copy
        // and holds up nobody.
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        if (const uint32_t rc = QPFirstValue(user->userData, tag, &value)) return rc;
    }
    return Utf8ToApiText(value, text, size);
}

// The user's ID in its plain or display form.
QPResultCode ReadUserId(QPUserHandle handle, bool display, void* text, uint32_t size)
{
    auto user = UserOf(handle);
    if (!user || text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(text, size);
    std::string id;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // The ID is chosen in steps: the stored ID, then CN@host, then for display the CN alone,
        // then the DN. With CN "u1" and host "h1" both forms give "u1@h1"; without a host the
        // display form gives "u1" and the plain form the DN. The steps after the first are reached
        // only when this lookup returns 0 with an empty text.
        if (const uint32_t rc = QPFirstValue(user->userData, "QP_A_SZ_AUTH_ATTRIBUTE", &id)) return rc;
        if (id.empty()) {
            std::string cn, host;
            // The results of these two lookups are not checked, because the choice below depends
            // only on whether the strings are empty.
            QPFirstValue(user->userData, "CN", &cn);
            QPFirstValue(user->userData, "QP_A_SZ_DEFAULT_HOST_NAME", &host);
            if (!cn.empty() && !host.empty()) id = cn + "@" + host;
            else if (display) id = cn;
        }
        if (id.empty()) id = user->dn;
    }
    return Utf8ToApiText(id, text, size);
}

// A right of the user as a flag.
QPResultCode ReadFlag(QPUserHandle handle, uint32_t* flag, bool (*test)(UserRecord&))
{
    // `test` is a plain function pointer, so a lambda passed here cannot capture anything. It runs
    // with the user's lock held, which the rights tests rely on when they read the user data. On
    // an error *flag is left unwritten.
    auto user = UserOf(handle);
    if (!user || flag == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    *flag = test(*user) ? 1 : 0;
    return 0;
}

// The client settings array of the user's data, or null.
FIELD* ClientSettings(UserRecord& user)
{
    FIELD* settings = qpfields::FindPresent(user.userData, "QP_A_FA_CLIENT_SETTINGS");
    // The type is checked because `value` may be followed as a pointer to a nested array only in
    // an FT_FA field.
    return settings != nullptr && settings->type == FT_FA ? settings : nullptr;
}

// The result points into the user's data: call it with the user's lock held, and drop the pointer
// before the lock is released or the settings array is changed.
FIELD* FindSetting(UserRecord& user, const std::string& name)
{
    FIELD* settings = ClientSettings(user);
    return settings != nullptr ? qpfields::FindPresent(reinterpret_cast<FIELD*>(settings->value), name.c_str())
                               : nullptr;
}

// Keeps an accepted setting: the existing field takes the new value, or the setting is added.
uint32_t KeepSetting(UserRecord& user, const std::string& name, const std::string& value)
{
    // Needs the user's lock, as it changes the user data in place.
    if (FIELD* field = FindSetting(user, name)) {
        char* copy = nullptr;
        // The copy is made before the old value is touched, so running out of memory leaves the
        // setting as it was.
        if (const RESULT rc = qpfields::NewTextCopy(value, &copy)) return rc;
        // Only a text field's value is released as a text block; for other types `value` need not
        // be such a pointer.
        if (qpfields::IsTextField(*field)) {
            char* old = reinterpret_cast<char*>(field->value);
            MemFree_t(&old);
        }
        field->value = reinterpret_cast<uintptr_t>(copy);
        // Value, size and type change together, since the field may have held another type or a
        // text of another length.
        field->size = qpfields::TextFieldSize(value.size());
        field->type = FT_SZ;
        return 0;
    }
    if (FIELD* settings = ClientSettings(user)) {
        FIELD* nested = reinterpret_cast<FIELD*>(settings->value);
        const RESULT rc = qpfields::AddTextField(&nested, name.c_str(), value, FT_SZ);
        settings->value = reinterpret_cast<uintptr_t>(nested);  // the array may have moved
        return rc;
    }
    // With no settings array to extend, a new one holding just this setting is built and added to
    // the user data under the settings tag.
    FieldArray nested;
    if (const RESULT rc = qpfields::AddTextField(nested.out(), name.c_str(), value, FT_SZ)) return rc;
    return qpfields::AddNestedField(&user.userData, "QP_A_FA_CLIENT_SETTINGS", nested);
}

// Adds the enciphered form of `text` as `tag`.
uint32_t AddSealed(FIELD** request, const char* tag, const std::string& text)
{
    char* sealed = nullptr;
    if (const RESULT rc = EncryptEncodeAttribute(kCredentialsKey, text.c_str(), &sealed)) return rc;
    const size_t length = std::strlen(sealed);
    // When AddField succeeds the request holds the enciphered block and it must not be freed here;
    // when it fails the block is still ours and is freed below.
    const RESULT rc = AddField(request, tag, qpfields::TextFieldSize(length), FM_PLAIN, 0,
                               reinterpret_cast<uintptr_t>(sealed), FT_SZ);
    if (rc != 0) MemFree_t(&sealed);
    return rc;
}

// A password from the interface: 0, 0xD101 when empty, 0xD11D over 255 bytes.
uint32_t PasswordIn(const void* text, SecretText* out)
{
    // An empty password is told apart from one that is too long. The long one is refused and not
    // cut, because a cut password would be a different password.
    if (ApiTextIsEmpty(text)) return QP_ERR_BAD_PARAMETER;
    out->text = ApiTextToUtf8(text);
    return out->text.size() > kMaxPassword ? kTextDoesNotFit : 0;
}

// Sends the DN and the passwords, each enciphered, with "updateparams".
QPResultCode SendPasswords(QPUserHandle handle, const void* first, const void* second)
{
    auto user = UserOf(handle);
    // `second` decides the mode: null means that one password is checked, non-null that `first` is
    // to be replaced by `second`.
    if (!user || ApiTextIsEmpty(first) || (second != nullptr && ApiTextIsEmpty(second))) return QP_ERR_BAD_PARAMETER;
    std::string dn;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // Only a change needs this right; it is read from the stored user data, so a refusal costs
        // no request.
        if (second != nullptr && !QPUserFlagSet(*user, "vqpPasswordChange")) return QP_E_NOT_PERMITTED;
        // The DN is copied so that the lock is free again while the texts are enciphered and the
        // agent is asked.
        dn = user->dn;
    }
    // Both are declared before the first conversion, so whichever step fails, what was already
    // converted is wiped on return.
    SecretText one, two;
    if (const uint32_t rc = PasswordIn(first, &one)) return rc;
    if (second != nullptr)
        if (const uint32_t rc = PasswordIn(second, &two)) return rc;
    // Checking and changing use the same command and differ only in the third parameter, which is
    // present just for a change.
    FieldArray request;
    if (const uint32_t rc = AddSealed(request.out(), "QP_A_PARM1", dn)) return rc;
    if (const uint32_t rc = AddSealed(request.out(), "QP_A_PARM2", one.text)) return rc;
    if (second != nullptr)
        if (const uint32_t rc = AddSealed(request.out(), "QP_A_PARM3", two.text)) return rc;
    return Send(*user, "updateparams", request.get());
}

}  // namespace

namespace qpenv {

// The caller holds the user's lock, as the list is read straight from the user data. The
// comparison takes the whole name and ignores case; values that are not plain text are passed
// over.
bool QPUserIsAttrLocked(UserRecord& user, const char* name)
{
    FIELD* locked = qpfields::FindPresent(user.userData, "vqpLockedAttrList");
    return qpfields::ForEachValue(locked, [&](FIELD& value) {
        return value.method == FM_PLAIN && qpfields::IsTextField(value) &&
               qpfields::EqualsNoCase(std::string(qpfields::TextOf(value)).c_str(), name);
    });
}

bool QPUserCanModifyContactList(UserRecord& user)
{
    return !QPUserIsAttrLocked(user, "vqpContactList");
}

// Only the exact text "1" counts as set. A failed lookup, an empty value, "0" or "true" all give
// false, so a right that is not stated is not granted. The caller holds the user's lock.
bool QPUserFlagSet(UserRecord& user, const char* tag)
{
    std::string value;
    return QPFirstValue(user.userData, tag, &value) == 0 && value == "1";
}

}  // namespace qpenv

QPResultCode QPGetUserID(QPUserHandle user, void* text, uint32_t size)
{
    return ReadUserId(user, false, text, size);
}

QPResultCode QPGetDisplayUserID(QPUserHandle user, void* text, uint32_t size)
{
    return ReadUserId(user, true, text, size);
}

QPResultCode QPGetUserDN(QPUserHandle handle, void* text, uint32_t size)
{
    auto user = UserOf(handle);
    if (!user || text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    std::string dn;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // Copied under the lock, so the conversion below does not read the record's string while
        // another thread may change it.
        dn = user->dn;
    }
    return Utf8ToApiText(dn, text, size);
}

QPResultCode QPGetUserFullName(QPUserHandle user, void* text, uint32_t size)
{
    return ReadAttribute(user, "Full Name", text, size);
}

QPResultCode QPGetUserFirstName(QPUserHandle user, void* text, uint32_t size)
{
    return ReadAttribute(user, "Given Name", text, size);
}

QPResultCode QPGetUserLastName(QPUserHandle user, void* text, uint32_t size)
{
    return ReadAttribute(user, "Surname", text, size);
}

QPResultCode QPGetUserStatus(QPUserHandle handle, uint16_t* status, void* text, uint32_t size)
{
    auto user = UserOf(handle);
    if (!user || status == nullptr) return QP_ERR_BAD_PARAMETER;
    // The text is optional: with a null `text` the caller gets only the status number.
    if (text != nullptr) ApiTextClear(text, size);
    std::string dn;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        dn = user->dn;
    }
    // Zeroed, so it reads as an empty text if the lookup writes nothing into it.
    char own[kStatusTextBytes] = {};
    // The user's own presence is looked up by DN, outside the lock scope above, which served only
    // to copy that DN.
    if (const uint32_t rc = QPStatusGet(user.get(), dn, status, own, sizeof own)) return rc;
    return text != nullptr ? Utf8ToApiText(own, text, size) : 0;
}

QPResultCode QPSetUserStatus(QPUserHandle handle, uint16_t status, const void* statusText, const void* autoReply)
{
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    const std::string text = ApiTextToUtf8(statusText);
    const std::string reply = ApiTextToUtf8(autoReply);
    FieldArray request;
    // The number travels as decimal text, so a status of 2 is sent as "2".
    if (const RESULT rc = qpfields::AddTextField(request.out(), "QP_A_SZ_STATUS", std::to_string(status), FT_SZ))
        return rc;
    // An empty status text or auto-reply is left out of the request and not sent as an empty
    // field.
    if (!text.empty())
        if (const RESULT rc = qpfields::AddTextField(request.out(), "QP_A_SZ_STATUS_TEXT", text, FT_SZ)) return rc;
    if (!reply.empty())
        if (const RESULT rc = qpfields::AddTextField(request.out(), "QP_A_SZ_MESSAGE_BODY", reply, FT_SZ))
            return rc;
    // The agent is told first; if it refuses, the cached presence keeps its former value.
    if (const uint32_t rc = Send(*user, "setstatus", request.get())) return rc;
    std::string dn;
    {
        UserLock lock(*user);
        // If the user was torn down while the request ran, this code is returned although the
        // agent has already taken the new status.
        if (lock.rc() != 0) return lock.rc();
        dn = user->dn;
    }
    // Only the status and its text go into the cache; the auto-reply is sent to the agent but not
    // kept here.
    QPStatusSet(*user, dn, status, text);
    return 0;
}

QPResultCode QPAreUserSearchesAllowed(QPUserHandle user, uint32_t* allowed)
{
    return ReadFlag(user, allowed, [](UserRecord& u) { return QPUserFlagSet(u, "vqpQuery"); });
}

QPResultCode QPGetUserClientSetting(QPUserHandle handle, const void* name, void* value, uint32_t size)
{
    auto user = UserOf(handle);
    if (!user || ApiTextIsEmpty(name) || value == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(value, size);
    std::string text;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // The field belongs to the user data, so its text is copied out before the lock goes.
        FIELD* field = FindSetting(*user, ApiTextToUtf8(name));
        // A setting that does not exist is reported as an error, which lets the caller tell it
        // from one whose text is empty.
        if (field == nullptr) return QP_E_FIELD_MISSING;
        if (const RESULT rc = qpfields::ValueText(*field, &text)) return rc;
    }
    return Utf8ToApiText(text, value, size);
}

QPResultCode QPSetUserClientSetting(QPUserHandle handle, const void* name, const void* value)
{
    auto user = UserOf(handle);
    // An empty value is refused as well, so this call can add or replace a setting but not remove
    // one.
    if (!user || ApiTextIsEmpty(name) || ApiTextIsEmpty(value)) return QP_ERR_BAD_PARAMETER;
    const std::string tag = ApiTextToUtf8(name);
    const std::string text = ApiTextToUtf8(value);
    FieldArray changes;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // Replacing takes two entries under the same tag: the old value to delete, then the new
        // one to add. Going from "blue" to "green" sends delete "blue", add "green"; a setting not
        // yet known sends only the add.
        if (FIELD* field = FindSetting(*user, tag)) {
            std::string old;
            if (const RESULT rc = qpfields::ValueText(*field, &old)) return rc;
            if (const RESULT rc = qpfields::AddTextField(changes.out(), tag.c_str(), old, FT_SZ, FM_DELETE_VALUES))
                return rc;
        }
    }
    if (const RESULT rc = qpfields::AddTextField(changes.out(), tag.c_str(), text, FT_SZ, FM_ADD_VALUES)) return rc;
    FieldArray request;
    if (const RESULT rc = qpfields::AddNestedField(request.out(), "QP_A_FA_CLIENT_SETTINGS", changes)) return rc;
    // Sent without the user's lock: events that need it go on meanwhile. The kept setting follows the
    // agent: it changes only when the change was accepted.
    if (const uint32_t rc = Send(*user, "updateattribs", request.get())) return rc;
    // The lock is taken afresh, and KeepSetting searches again: the field found earlier may have
    // been moved or freed while the request ran without the lock.
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    return KeepSetting(*user, tag, text);
}

QPResultCode QPCanModifyContactList(QPUserHandle user, uint32_t* flag)
{
    return ReadFlag(user, flag, &QPUserCanModifyContactList);
}

QPResultCode QPCanArchiveSearch(QPUserHandle user, uint32_t* flag)
{
    return ReadFlag(user, flag, [](UserRecord& u) { return QPUserFlagSet(u, "QP_A_SZ_ARCHIVE_RIGHTS_GRANTED"); });
}

QPResultCode QPIsUserArchiving(QPUserHandle user, uint32_t* flag)
{
    return ReadFlag(user, flag, [](UserRecord& u) { return QPUserFlagSet(u, "vqpArchive"); });
}

QPResultCode QPCanModifyPassword(QPUserHandle user, uint32_t* flag)
{
    return ReadFlag(user, flag, [](UserRecord& u) { return QPUserFlagSet(u, "vqpPasswordChange"); });
}

QPResultCode QPGetArchiveAddressPort(QPUserHandle handle, void* address, uint32_t size, uint16_t* port)
{
    auto user = UserOf(handle);
    if (!user || address == nullptr || size == 0 || port == nullptr) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(address, size);
    *port = 0;
    std::string text;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // The right is tested before the address, so a user without archive rights gets that
        // answer whether or not an address is stored.
        if (!QPUserFlagSet(*user, "QP_A_SZ_ARCHIVE_RIGHTS_GRANTED")) return QP_E_NOT_PERMITTED;
        if (QPFirstValue(user->userData, "QP_A_SZ_ARC_ADDRESS", &text) != 0 || text.empty())
            return QP_E_NO_ARCHIVE_ADDRESS;
        // The port is optional: without the field it stays 0 and the address is still returned.
        if (FIELD* field = qpfields::FindPresent(user->userData, "QP_A_UW_ARC_PORT"))
            *port = static_cast<uint16_t>(field->value);
    }
    return Utf8ToApiText(text, address, size);
}

QPResultCode QPGetContactLimitInfo(QPUserHandle handle, uint32_t* count, uint32_t* most)
{
    auto user = UserOf(handle);
    // Either output may be null when the caller does not want it, but not both.
    if (!user || (count == nullptr && most == nullptr)) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    // The count comes first; if it fails the call ends and *most is not written.
    if (count != nullptr)
        if (const uint32_t rc = QPCachedContactCount(*user, count)) return rc;
    if (most != nullptr) *most = QPContactLimitOf(user->userData);
    return 0;
}

QPResultCode QPGetFolderLimitInfo(QPUserHandle handle, uint32_t* count, uint32_t* most)
{
    auto user = UserOf(handle);
    // Same contract as the contact limits: one of the two outputs may be null, and a failed count
    // leaves *most unwritten.
    if (!user || (count == nullptr && most == nullptr)) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    if (count != nullptr)
        if (const uint32_t rc = QPCachedFolderCount(*user, count)) return rc;
    if (most != nullptr) *most = QPFolderLimitOf(user->userData);
    return 0;
}

QPResultCode QPChangePassword(QPUserHandle user, const void* oldPassword, const void* newPassword)
{
    // Must be caught here: SendPasswords takes a null second password as a request to check the
    // first one, so the call could return 0 with nothing changed.
    if (newPassword == nullptr) return QP_ERR_BAD_PARAMETER;
    return SendPasswords(user, oldPassword, newPassword);
}

QPResultCode QPValidatePassword(QPUserHandle user, const void* password)
{
    // The null second password selects the check, which also skips the password-change right.
    return SendPasswords(user, password, nullptr);
}

QPResultCode QPGetAutoUpdateSettings(QPUserHandle handle, void* version, uint32_t versionSize, void* date,
                                     uint32_t dateSize, void* currentVersion, uint32_t currentVersionSize,
                                     void* currentDate, uint32_t currentDateSize, void* description,
                                     uint32_t descriptionSize, uint16_t* graceLogins)
{
    auto user = UserOf(handle);
    if (!user || version == nullptr || date == nullptr || currentVersion == nullptr || currentDate == nullptr ||
        description == nullptr || graceLogins == nullptr)
        return QP_ERR_BAD_PARAMETER;
    // Ties each policy tag to the caller's buffer for it, so that clearing and filling run over
    // the same table. The rows are not in parameter order: the current date stands before the
    // current version.
    struct Out {
        const char* tag;
        void* text;
        uint32_t size;
    };
    const Out outs[] = {{"vqpClientVersion", version, versionSize},
                        {"vqpClientDate", date, dateSize},
                        {"vqpSoftwareDescription", description, descriptionSize},
                        {"vqpClientCurrentDate", currentDate, currentDateSize},
                        {"vqpClientCurrentVersion", currentVersion, currentVersionSize}};
    for (const Out& out : outs) ApiTextClear(out.text, out.size);
    *graceLogins = 0;

    // Filled from the login data if the policy is there, otherwise from the agent. Either way it
    // is a separate copy that can be read without the user's lock.
    FieldArray policy;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* kept = qpfields::FindPresent(user->userData, "QP_A_FA_AU_SETTINGS");
        if (kept != nullptr && kept->type == FT_FA)
            if (const RESULT rc = CopyFieldArray(policy.out(), reinterpret_cast<FIELD*>(kept->value))) return rc;
    }
    // The agent is asked only when the login data gave no policy, and without the user's lock,
    // which was released above.
    if (policy.get() == nullptr) {
        FieldArray reply;
        if (const uint32_t rc = Send(*user, "getausettings", nullptr, reply.out())) return rc;
        FIELD* asked = qpfields::FindPresent(reply.get(), "QP_A_FA_AU_SETTINGS");
        // Copied because `reply` frees its fields at the end of this block while `policy` is read
        // further down.
        if (asked != nullptr && asked->type == FT_FA)
            if (const RESULT rc = CopyFieldArray(policy.out(), reinterpret_cast<FIELD*>(asked->value))) return rc;
    }
    std::string grace;
    // Decimal text: "3" gives 3, and a text that does not begin with a number gives 0. Without the
    // attribute the 0 set earlier stays.
    if (QPFirstValue(policy.get(), "vqpClientGraceLogins", &grace) == 0 && !grace.empty())
        *graceLogins = static_cast<uint16_t>(std::strtoul(grace.c_str(), nullptr, 10));
    for (const Out& out : outs) {
        std::string text;
        // A tag missing from the policy is skipped, not reported: its buffer stays cleared and the
        // call can still return 0.
        if (QPFirstValue(policy.get(), out.tag, &text) != 0 || qpfields::FindPresent(policy.get(), out.tag) == nullptr)
            continue;
        // The first text that cannot be delivered ends the call; rows before it are already
        // filled, rows after it stay cleared.
        if (const uint32_t rc = Utf8ToApiText(text, out.text, out.size)) return rc;
    }
    return 0;
}
