// Status and its texts, and the privacy decision of who may see a user.
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/result_codes.h"
#include "server/base/utf8.h"
#include "server/directory/directory_operations.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"

using engine_fields::EqualsNoCase;

namespace {

// The text of a request field that is present, not ignored and not empty.
bool RequestText(FIELD* request, const char* tag, std::string* text)
{
    FIELD* field = engine_fields::FindPresent(request, tag);
    if (field == nullptr || !engine_fields::IsTextField(*field)) return false;
    *text = std::string(engine_fields::TextOf(*field));
    // An empty text counts as absent, so an empty status field leaves the status alone while an
    // empty text field clears the stored text.
    return !text->empty();
}

// The status goes out as decimal text, so 3 becomes "3". The text field is left out altogether
// when `text` is null or empty.
RESULT AddStatus(FIELD** out, uint16_t status, const std::string* text)
{
    if (RESULT rc = engine_fields::AddTextField(out, QP_A_SZ_STATUS, std::to_string(status), FT_SZ); rc != QP_OK)
        return rc;
    if (text != nullptr && !text->empty()) return engine_fields::AddTextField(out, QP_A_SZ_MESSAGE_BODY, *text, FT_SZ);
    return QP_OK;
}

}  // namespace

// The status is checked before either text is touched, so a refused request changes nothing. A
// request without a status keeps the current one but still replaces both texts.
RESULT QP_SetStatus(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    {
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        std::string text;
        if (RequestText(request, QP_A_SZ_STATUS, &text)) {
            // Only the defined values: a client cannot put a value into watchers' hands that no client knows.
            auto status = engine_fields::ParseDecimal(text);
            // "6" is the highest value that passes; "7" and a text that does not parse are
            // refused.
            if (!status || *status > QP_STATUS_UNKNOWN) return QP_ERR_BAD_PARAMETER;
            session->status = uint16_t(*status);
        }
        // `text` may still hold the digits of the status here, so the result of RequestText
        // decides, not what `text` contains.
        session->statusText = RequestText(request, QP_A_SZ_STATUS_TEXT, &text) ? text : std::string();
        session->autoReplyText = RequestText(request, QP_A_SZ_MESSAGE_BODY, &text) ? text : std::string();
    }
    // The block above has released the record: QP_NotifyWatchers locks the user itself and then
    // each watcher, one record at a time.
    return QP_NotifyWatchers(session);
}

RESULT QP_GetStatus(const char* requesterDn, QP_UserRecord* user, FIELD** out)
{
    if (requesterDn == nullptr || user == nullptr || out == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    uint32_t visible = 1;
    // Users asking for their own status skip the privacy decision, so their own lists cannot hide
    // them from themselves.
    if (!EqualsNoCase(requesterDn, user->dn.c_str()))
        if (RESULT rc = QP_PrivacyDecide(requesterDn, user->settings, &visible); rc != QP_OK) return rc;
    return AddStatus(out, visible != 0 ? user->status : QP_STATUS_HIDDEN, visible != 0 ? &user->statusText : nullptr);
}

RESULT QP_AddStatusFields(QP_UserRecord* locked, const char* dn, int visible, FIELD** out)
{
    if (out == nullptr || (locked == nullptr && dn == nullptr)) return QP_ERR_BAD_PARAMETER;
    if (visible == 0) return AddStatus(out, QP_STATUS_HIDDEN, nullptr);
    if (locked != nullptr) return AddStatus(out, locked->status, &locked->statusText);
    QP_UserRecord* user = nullptr;
    // A failed look-up is not an error for the caller, who is filling in a list: the user simply
    // shows as offline.
    if (QP_FindUserByDN(dn, &user) != QP_OK) return AddStatus(out, QP_STATUS_OFFLINE, nullptr);
    UserLockGuard lock(user);
    // A record that is busy yields status 0 without a text, so one held lock does not fail a whole
    // contact list.
    if (lock.result() == VHB_ERR_SEM_NOT_OBTAINED) return AddStatus(out, QP_STATUS_HIDDEN, nullptr);
    if (lock.result() != QP_OK) return lock.result();
    return AddStatus(out, user->status, &user->statusText);
}

// An idle or available user earns no auto-reply even with a text stored. `*text` is untouched when
// the result is false.
bool QP_GetAutoReply(QP_UserRecord* locked, std::string* text)
{
    if (locked == nullptr || text == nullptr) return false;
    if ((locked->status != QP_STATUS_BUSY && locked->status != QP_STATUS_AWAY) || locked->autoReplyText.empty())
        return false;
    *text = locked->autoReplyText;
    return true;
}

// Mode "1" admits only listed requesters; any other or absent mode admits everyone except listed
// ones. A requester found on no list therefore gets 0 in mode "1" and 1 otherwise.
RESULT QP_PrivacyDecide(const char* requesterDn, FIELD* settings, uint32_t* allowed)
{
    if (requesterDn == nullptr || allowed == nullptr) return QP_ERR_BAD_PARAMETER;
    FIELD* mode = engine_fields::FindPresent(settings, ATTR_BLOCKING);
    const bool denyUnlessAllowed = mode != nullptr && engine_fields::TextOf(*mode) == "1";
    // The user's own lists and the administrator's count alike: one match in any of the four
    // settles the decision, so their order affects only the search time.
    static constexpr const char* kDenyLists[] = {ATTR_BLOCKING_DENY_LIST, ATTR_BLOCKING_DENY_EXT_LIST,
                                                 ATTR_BLOCKING_ADMIN_DENY_LIST, ATTR_BLOCKING_ADMIN_DENY_EXT_LIST};
    static constexpr const char* kAllowLists[] = {ATTR_BLOCKING_ALLOW_LIST, ATTR_BLOCKING_ALLOW_EXT_LIST,
                                                  ATTR_BLOCKING_ADMIN_ALLOW_LIST, ATTR_BLOCKING_ADMIN_ALLOW_EXT_LIST};
    // List entries typed with the blanks a directory ignores still name the requester.
    const std::string requester = DirComparableName(requesterDn);
    bool matched = false;
    for (const char* list : denyUnlessAllowed ? kAllowLists : kDenyLists) {
        FIELD* field = LocateFieldExact(list, settings);
        // A list with another method than FM_PLAIN counts as missing, which in mode "1" means that
        // it admits nobody.
        if (field == nullptr || field->method != FM_PLAIN) continue;
        matched = engine_fields::ForEachValue(field, [&](FIELD& value) {
            const std::string text = DirComparableName(engine_fields::TextOf(value));
            // Both sides went through DirComparableName. An entry that comes out empty is passed
            // over, so it cannot match a requester whose name is empty too.
            return !text.empty() && UTF8StrCmp(text.c_str(), requester.c_str(), 0) == 0;
        });
        if (matched) break;
    }
    *allowed = denyUnlessAllowed ? (matched ? 1 : 0) : (matched ? 0 : 1);
    return QP_OK;
}

RESULT QP_CheckPrivacy(QP_Engine* engine, QP_UserRecord* viewer, QP_UserRecord* locked, const char* userDn,
                       uint32_t* allowed)
{
    // Cleared before the arguments are checked, so a caller that overlooks an error code reads a
    // refusal.
    if (allowed != nullptr) *allowed = 0;
    if (viewer == nullptr || allowed == nullptr || (locked == nullptr && (engine == nullptr || userDn == nullptr)))
        return QP_ERR_BAD_PARAMETER;
    if (locked != nullptr) {
        // Identity is decided by the record's address, before any list is read.
        if (locked == viewer) {
            *allowed = 1;
            return QP_OK;
        }
        return QP_PrivacyDecide(viewer->dn.c_str(), locked->settings, allowed);
    }
    QP_UserRecord* user = nullptr;
    if (RESULT rc = QP_GetUserRecord(nullptr, engine, viewer->dn.c_str(), userDn, &user); rc != QP_OK) return rc;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    // Runs once more with the record now locked, which takes the branch above; that also covers a
    // viewer who named its own DN and got its own record back.
    return QP_CheckPrivacy(engine, viewer, user, userDn, allowed);
}

RESULT QP_GetClientAddress(QP_Engine* engine, QP_UserRecord* viewer, QP_UserRecord* user, uint32_t* allowed)
{
    if (allowed != nullptr) *allowed = 0;
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    // The address follows the same rule as the status. A null `viewer` or `allowed` is refused
    // inside this call.
    return QP_CheckPrivacy(engine, viewer, user, user->dn.c_str(), allowed);
}
