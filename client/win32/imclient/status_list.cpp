// The status list: built from the user's settings and sorted for the presence menu.
#include "client/win32/imclient/status_list.h"

#include <algorithm>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

bool OfflineLike(QPPresenceState state)
{
    return state == QPPrsOffline || state == QPPrsInvalid;
}

// Available 0, the other states 1, offline and invalid 2.
int Rank(QPPresenceState state)
{
    if (state == QPPrsAvailable) return 0;
    return OfflineLike(state) ? 2 : 1;
}

}  // namespace

int CompareSavedStatuses(const CSavedStatus& a, const CSavedStatus& b)
{
    // Equal states are settled first, so the lines below deal with two different states only.
    if (a.state == b.state) return lstrcmpiW(a.title.c_str(), b.title.c_str());
    // Between offline and invalid this answers 1 whichever comes first, so the function alone is
    // no valid order for a sort.
    if (OfflineLike(a.state)) return 1;
    if (OfflineLike(b.state)) return -1;
    if (a.state == QPPrsAvailable) return -1;
    if (b.state == QPPrsAvailable) return 1;
    return a.state < b.state ? -1 : 1;
}

void SortSavedStatuses(std::vector<CSavedStatus>& list)
{
    // Ranks first, then state values, then titles, which gives the strict order that
    // std::stable_sort requires, also between offline and invalid. Entries equal in state and
    // title keep the order in which they were added.
    std::stable_sort(list.begin(), list.end(), [](const CSavedStatus& a, const CSavedStatus& b) {
        if (Rank(a.state) != Rank(b.state)) return Rank(a.state) < Rank(b.state);
        if (a.state != b.state) return a.state < b.state;
        return lstrcmpiW(a.title.c_str(), b.title.c_str()) < 0;
    });
}

std::vector<CSavedStatus> LoadSavedStatuses(IQPUserSettings* settings)
{
    std::vector<CSavedStatus> list;
    if (settings == nullptr) return list;
    const long count = wrap::GetSavedStatusCount(settings);
    // Both conditions matter: a user without saved statuses whose settings do not report 0 here
    // gets just the two standard entries.
    const bool defaults = count <= 0 && wrap::GetCustomCreated(settings) == 0;
    list.push_back({QPPrsAvailable, LoadResString(IDS_STATE_AVAILABLE), L""});
    list.push_back({QPPrsOffline, LoadResString(IDS_APPEAR_OFFLINE), L""});
    if (defaults) {
        list.push_back({QPPrsBusy, LoadResString(IDS_STATE_BUSY), L""});
        list.push_back({QPPrsAway, LoadResString(IDS_STATE_AWAY), L""});
    } else {
        for (long i = 0; i < count; ++i) {
            // Starts as invalid, so an entry whose state the provider does not fill in sorts to
            // the end.
            QPPresenceState state = QPPrsInvalid;
            qpcom::Bstr title, autoReply;
            wrap::GetSavedStatus(settings, i, &state, title.Out(), autoReply.Out());
            list.push_back({state, title.Text(), autoReply.Text()});
        }
    }
    SortSavedStatuses(list);
    return list;
}

long CClientSettings::RefreshSavedStatuses()
{
    // Cleared before the user is looked up, so without a user the list is empty and the result is
    // 0, not the previous user's entries.
    statuses_.clear();
    if (IQPUser* user = CClientSession::Global().GetUser()) {
        // The settings object is needed only while the list is built, since the entries hold their
        // own strings.
        auto settings = qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(user));
        statuses_ = LoadSavedStatuses(settings.Get());
    }
    return static_cast<long>(statuses_.size());
}

long CClientSettings::GetSavedStatus(long index, QPPresenceState* state, std::wstring* title,
                                     std::wstring* autoReply) const
{
    // An index below 0 or past the end yields this entry: invalid state, empty texts and still the
    // result 0. It must outlive `entry`, which may refer to it.
    const CSavedStatus fallback;
    const CSavedStatus& entry = index >= 0 && static_cast<size_t>(index) < statuses_.size()
                                    ? statuses_[static_cast<size_t>(index)]
                                    : fallback;
    // Callers pass null for the parts they do not want.
    if (state != nullptr) *state = entry.state;
    if (title != nullptr) *title = entry.title;
    if (autoReply != nullptr) *autoReply = entry.autoReply;
    return 0;
}

}  // namespace qpcl
