// The privacy lists: their rows, and their loading and saving through the user's settings object (as
// operations of the client settings).
#include "client/win32/imclient/privacy_lists.h"

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// The calls that differ between the two lists.
struct ListKind {
    long (*count)(IQPUserSettings*);
    HRESULT (*entry)(IQPUserSettings*, long, IQPContact**, long*);
    HRESULT (*create)(IQPUserSettings*, IQPContact*);
    HRESULT (*remove)(IQPUserSettings*, IQPContact*);
    bool everyoneElseWhenDenyDefault;  // where the everyone-else row belongs
};

// The last value is compared with the default-deny setting. When the default is to allow, the
// everyone-else row goes to the allowed list (false); when it is to deny, to the denied list
// (true). The same setting therefore never puts the row in both.
const ListKind kAllowed{wrap::GetPrivacyAllowedCount, wrap::GetPrivacyAllowedEntry,
                        wrap::CreatePrivacyAllowedEntry, wrap::RemovePrivacyAllowedEntry, false};
const ListKind kDenied{wrap::GetPrivacyDeniedCount, wrap::GetPrivacyDeniedEntry,
                       wrap::CreatePrivacyDeniedEntry, wrap::RemovePrivacyDeniedEntry, true};

// The logged-in user's settings object; E_POINTER (ComError) when a user is held but gives none.
qpcom::ComPtr<IQPUserSettings> SettingsOf(IQPUser* user)
{
    auto settings = qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(user));
    if (!settings) RaiseComError(E_POINTER);
    return settings;
}

// Appends to `list` without emptying it, so a reload needs DeleteAll first or the rows double. The
// result is 0 when no user is logged in, otherwise the session's error code.
long LoadList(CPrivacyList& list, const ListKind& kind)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return 0;
    WaitCursor wait;
    qpcom::ComPtr<IQPUserSettings> settings = SettingsOf(user);
    long result = 0;
    bool failed = false;
    const long n = kind.count(settings.Get());
    for (long i = 0; i < n; ++i) {
        qpcom::ComPtr<IQPContact> contact;
        long locked = 0;
        kind.entry(settings.Get(), i, contact.Out(), &locked);
        // An entry without a contact is left out and the loop goes on. When several fail, the
        // error of the last one is returned.
        if (!contact) {
            result = CClientSession::Global().GetLastError();
            failed = true;
            continue;
        }
        auto row = std::make_unique<CPrivacyEntry>();
        // The name has to be read before the next line moves the contact out of the local pointer.
        row->name = GetContactDisplayName(contact.Get()).Text();
        row->contact = std::move(contact);
        row->locked = locked;
        list.Append(std::move(row));
    }
    if ((wrap::GetPrivacyDefaultDeny(settings.Get()) != 0) == kind.everyoneElseWhenDenyDefault) {
        auto row = std::make_unique<CPrivacyEntry>();
        row->everyoneElse = 1;
        list.Append(std::move(row));
    }
    // Asked only when every entry loaded, so that the calls made since cannot replace the error of
    // a failed entry.
    if (!failed) result = CClientSession::Global().GetLastError();
    return result;
}

long SaveList(CPrivacyList& list, const ListKind& kind)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return 0;
    qpcom::ComPtr<IQPUserSettings> settings = SettingsOf(user);
    // When the list may not be modified, nothing is sent and the rows keep their marks.
    if (wrap::CanModifyPrivacyList(settings.Get()) == 0) return 0;
    long result = 0;
    for (size_t i = 0; i < list.Count(); ++i) {
        CPrivacyEntry& row = list.At(i);
        // This row has no contact, so it is saved as the default itself: 0 from the allowed list,
        // 1 from the denied list. It is sent on every save unless marked removed, whether or not
        // it was added.
        if (row.everyoneElse) {
            if (!row.removed)
                wrap::SetPrivacyDefaultDeny(settings.Get(), kind.everyoneElseWhenDenyDefault ? 1 : 0);
        } else if (row.added && !row.removed) {
            kind.create(settings.Get(), row.contact.Get());
            // Clearing the mark keeps a second save of the same list from creating the entry
            // again.
            row.added = 0;
        } else if (row.removed && !row.added) {
            kind.remove(settings.Get(), row.contact.Get());
            row.removed = 0;
        } else {
            continue;  // added and removed again, or untouched: nothing was sent
        }
        // Reached only by rows that sent something, so an older error is not picked up for an
        // untouched row. A failure does not stop the loop, and the last non-zero code is the
        // result.
        if (const long error = CClientSession::Global().GetLastError(); error != 0) result = error;
    }
    return result;
}

}  // namespace

CPrivacyEntry::~CPrivacyEntry()
{
    // Detach empties the pointer before the member's own destructor runs, which then has nothing
    // to release.
    if (CClientSession::Global().GetUser() == nullptr) contact.Detach();
}

CPrivacyEntry* CPrivacyList::EveryoneElse()
{
    for (auto& row : rows_)
        if (row->everyoneElse) return row.get();
    return nullptr;
}

CPrivacyList& PrivacyAllowedList()
{
    static CPrivacyList list;
    return list;
}

CPrivacyList& PrivacyDeniedList()
{
    static CPrivacyList list;
    return list;
}

long CClientSettings::LoadPrivacyAllowedList(CPrivacyList& list)
{
    return LoadList(list, kAllowed);
}
long CClientSettings::LoadPrivacyDeniedList(CPrivacyList& list)
{
    return LoadList(list, kDenied);
}
long CClientSettings::SavePrivacyAllowedList(CPrivacyList& list)
{
    return SaveList(list, kAllowed);
}
long CClientSettings::SavePrivacyDeniedList(CPrivacyList& list)
{
    return SaveList(list, kDenied);
}

}  // namespace qpcl
