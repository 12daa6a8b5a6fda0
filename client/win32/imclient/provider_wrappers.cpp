// The provider wrappers: each row calls its method and applies its form and failure class.
#include "client/win32/imclient/provider_wrappers.h"

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

using qpcom::Bstr;

// Calls the provider's COM interfaces for the client and gives their results one form: texts come
// back as Bstr, numbers as plain values with a fallback, and other calls as their HRESULT. A
// typical wrapper passes its interface through Need, makes the call, and sends a failure through
// Checked to CheckProviderFailure. There kReport shows the session's last error if a user is
// logged in and kSilent shows nothing, while kUnchecked never gets that far. Some wrappers skip
// Checked and leave the HRESULT to their caller. The display helpers build on these wrappers to
// find a readable name or status.
enum class Failure { kReport, kSilent, kUnchecked };
// Short names for the failure class, so that a wrapper fits on one line: R shows the provider's
// error to the user, S keeps it quiet.
constexpr Failure R = Failure::kReport;
constexpr Failure S = Failure::kSilent;

// Returns the pointer it was given, so that the check can stand inside the call expression. A null
// interface raises E_POINTER rather than becoming a failed HRESULT, so it bypasses the fallbacks
// of Text and Value.
template <class T>
T* Need(T* object)
{
    if (object == nullptr) RaiseComError(E_POINTER);
    return object;
}

// Hands the HRESULT back unchanged, so a wrapper can report a failure and still let its caller act
// on it. Success codes other than S_OK, such as S_FALSE (1), pass without a check because FAILED
// looks only for negative values.
HRESULT Checked(HRESULT hr, Failure failure)
{
    if (FAILED(hr) && failure != Failure::kUnchecked) CheckProviderFailure(failure == Failure::kReport);
    return hr;
}

// A text argument as a BSTR of its own.
Bstr Arg(const wchar_t* text)
{
    // Callers use the result as a temporary within the provider call. It lives until the end of
    // that full expression, so the pointer from Get() is good for the whole call but must not be
    // kept after it.
    Bstr copy;
    return BstrAssign(copy, text);
}

// Runs a getter that returns its text through a BSTR out parameter. A failure and an empty text
// both come back as an empty Bstr, so callers that must tell them apart have to call the interface
// directly, as GetContactDisplayName does.
template <class Call>
Bstr Text(Call call, Failure failure)
{
    BSTR text = nullptr;
    const HRESULT hr = call(&text);
    if (FAILED(hr)) {
        // A failing getter may still have set the out parameter; SysFreeString accepts null if it
        // did not. The text is freed before Checked, because reporting can raise an error and
        // would then leave it behind.
        SysFreeString(text);
        Checked(hr, failure);
        return Bstr();
    }
    // Ownership of the provider's string moves into the Bstr here, hence no SysFreeString on this
    // path.
    return Bstr::Adopt(text);
}

// Runs a getter that returns a plain value through an out parameter. T has to be named at the
// call, since it cannot be deduced from the lambda. Without a fallback a failure gives T{}, which
// is 0 for long and DATE.
template <class T, class Call>
T Value(Call call, Failure failure, T fallback = T{})
{
    T value{};
    const HRESULT hr = call(&value);
    if (FAILED(hr)) {
        Checked(hr, failure);
        // Whatever the getter wrote before it failed is dropped in favour of the fallback.
        // CanSearch, for example, passes 1, so it gives 1 after a failure even if the provider had
        // stored 0.
        return fallback;
    }
    return value;
}

// Null counts as an empty text, so a null status can be compared without a test of its own. The
// comparison is exact, including case.
bool SameText(const wchar_t* a, const std::wstring& b)
{
    return std::wstring(a != nullptr ? a : L"") == b;
}

}  // namespace

// With `report` false this returns before it touches the session, so a silent failure costs
// nothing and cannot raise. Without a logged-in user even a reported failure shows no box.
void CheckProviderFailure(bool report)
{
    if (!report || CClientSession::Global().GetUser() == nullptr) return;
    // No HRESULT reaches this function, so what the user sees depends on the last error the
    // session holds. If that is 0, no box appears although the call failed.
    ShowProviderError(QPErrNone);
}

// Gives the string id of a presence state. A value outside the listed states gets the text for
// unknown, so a state added by a provider still has something to show.
UINT AvailabilityTextId(QPPresenceState state)
{
    switch (state) {
    case QPPrsInvalid: return IDS_STATE_INVALID;
    case QPPrsOffline: return IDS_STATE_OFFLINE;
    case QPPrsBusy: return IDS_STATE_BUSY;
    case QPPrsAway: return IDS_STATE_AWAY;
    case QPPrsIdle: return IDS_STATE_IDLE;
    case QPPrsAvailable: return IDS_STATE_AVAILABLE;
    default: return IDS_STATE_UNKNOWN;
    }
}

// Tries the display name, the full name, the first and last name joined, and at last the display
// user ID, and returns the first that is not empty. A failure of the first call ends the search
// with an empty result, whereas a failure further down reads as an empty text and the search goes
// on.
Bstr GetContactDisplayName(IQPContact* contact)
{
    Need(contact);
    BSTR shown = nullptr;
    // Called directly and not through wrap::GetDisplayName-style helpers, because Text would make
    // a failure look like an empty name and so start the fallbacks.
    if (FAILED(contact->GetDisplayName(&shown))) {
        SysFreeString(shown);
        CheckProviderFailure(false);
        return Bstr();
    }
    Bstr name = Bstr::Adopt(shown);
    if (!name.Empty()) return name;
    name = wrap::GetFullName(contact);
    if (!name.Empty()) return name;
    const Bstr first = wrap::GetFirstName(contact);
    const Bstr last = wrap::GetLastName(contact);
    // One of the two names is enough. Only when both are empty does the user ID stand in.
    if (!first.Empty() || !last.Empty()) {
        // One space goes between the names whenever the first name is there, also beside an empty last
        // name.
        const std::wstring firstName = first.Empty() ? L"" : std::wstring(first.Text());
        const std::wstring lastName = last.Empty() ? L"" : std::wstring(last.Text());
        // The resource string works as a switch for the name order. With the names "First" and
        // "Last" the value "1" gives "Last First" and any other value "First Last". Without a
        // first name both orders give "Last"; without a last name they give " First" and "First ",
        // the space being kept.
        const std::wstring joined = LoadResString(IDS_LAST_NAME_FIRST) == L"1"
                                        ? lastName + (firstName.empty() ? L"" : L" " + firstName)
                                        : (firstName.empty() ? L"" : firstName + L" ") + lastName;
        return Arg(joined.c_str());
    }
    return wrap::GetDisplayUserID(contact);
}

// Prefers the contact's own status text and falls back to the name of its presence state from the
// language resources. A failure of either call gives an empty text.
Bstr GetContactAvailabilityText(IQPContact* contact)
{
    Need(contact);
    BSTR own = nullptr;
    if (FAILED(contact->GetAvailabilityText(&own))) {
        SysFreeString(own);
        CheckProviderFailure(false);
        return Bstr();
    }
    Bstr text = Bstr::Adopt(own);
    if (!text.Empty()) return text;
    QPPresenceState state = QPPrsInvalid;
    // The interface is called directly so that a failure stays visible. wrap::GetAvailability
    // would turn it into QPPrsInvalid, and the contact would be labelled with the text of that
    // state.
    if (FAILED(contact->GetAvailability(&state))) {
        CheckProviderFailure(false);
        return Bstr();
    }
    return Arg(LoadResString(AvailabilityTextId(state)).c_str());
}

// Resolves the sender to a contact and names it by the rules of GetContactDisplayName. The ComPtr
// holds the contact until the name has been built.
Bstr GetMessageSenderName(IQPReceiveInstantMessage* message)
{
    qpcom::ComPtr<IQPContact> sender;
    // A call that succeeds but yields no sender is treated like a failure. Otherwise the null
    // contact would reach Need in GetContactDisplayName and raise E_POINTER, where an empty name
    // is wanted.
    if (FAILED(Need(message)->GetSender(sender.Out())) || !sender) {
        CheckProviderFailure(false);
        return Bstr();
    }
    return GetContactDisplayName(sender.Get());
}

namespace wrap {

// IQPContact.
Bstr GetUserID(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetUserID(t); }, S); }
// Need runs inside the lambda, thus only once Text makes the call. A null contact raises while the
// out text is still null, so nothing is left to free.
Bstr GetDisplayUserID(IQPContact* c)
{
    return Text([&](BSTR* t) { return Need(c)->GetDisplayUserID(t); }, S);
}
Bstr GetFirstName(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetFirstName(t); }, S); }
Bstr GetLastName(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetLastName(t); }, S); }
Bstr GetFullName(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetFullName(t); }, S); }
Bstr GetTitle(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetTitle(t); }, S); }
Bstr GetDepartment(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetDepartment(t); }, S); }
Bstr GetEMailAddress(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetEMailAddress(t); }, S); }
Bstr GetUserDN(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetUserDN(t); }, S); }
Bstr GetIPAddress(IQPContact* c) { return Text([&](BSTR* t) { return Need(c)->GetIPAddress(t); }, S); }
// Getters of a contact fail silently because lists read them in bulk through fallbacks, but a
// change the contact refuses is shown to the user.
HRESULT SetDisplayName(IQPContact* c, const wchar_t* name)
{
    return Checked(Need(c)->SetDisplayName(Arg(name).Get()), R);
}
// A failed query reads as QPPrsInvalid, the same value a provider could return itself, so the
// caller cannot tell the two apart.
QPPresenceState GetAvailability(IQPContact* c)
{
    return Value<QPPresenceState>([&](QPPresenceState* v) { return Need(c)->GetAvailability(v); }, S,
                                  QPPrsInvalid);
}
// A failure gives 0, so a loop that uses the result as its bound simply does not run.
long GetProperties(IQPContact* c)
{
    return Value<long>([&](long* v) { return Need(c)->GetProperties(v); }, S);
}
// The raw HRESULT goes back without a check. The caller owns both strings and has to free them.
HRESULT GetProperty(IQPContact* c, long index, BSTR* name, BSTR* value)
{
    return Need(c)->GetProperty(index, name, value);
}
// No check is made here, so a failure stays with the caller and shows no box.
HRESULT GetParentFolder(IQPContact* c, IQPFolder** folder) { return Need(c)->GetParentFolder(folder); }
long IsInContactList(IQPContact* c)
{
    return Value<long>([&](long* v) { return Need(c)->IsInContactList(v); }, S);
}
long GetSequence(IQPContact* c) { return Value<long>([&](long* v) { return Need(c)->GetSequence(v); }, S); }
// Reports a failure, while the getter above turns one into 0.
HRESULT SetSequence(IQPContact* c, long sequence) { return Checked(Need(c)->SetSequence(sequence), R); }

// IQPUser.
HRESULT Logout(IQPUser* u) { return Need(u)->Logout(); }
HRESULT GetRootFolder(IQPUser* u, IQPFolder** folder) { return Checked(Need(u)->GetRootFolder(folder), R); }
// A failure is silent, and the HRESULT tells the caller whether a folder was found. A caller that
// wants the user to know has to show the error itself.
HRESULT FindFolder(IQPUser* u, const wchar_t* name, IQPFolder** folder)
{
    return Checked(Need(u)->FindFolder(Arg(name).Get(), folder), S);
}
HRESULT FindContactByUserID(IQPUser* u, const wchar_t* userId, IQPContact** contact)
{
    return Checked(Need(u)->FindContactByUserID(Arg(userId).Get(), contact), S);
}
// The failure is left to the caller, and `contact` itself may be null.
HRESULT LookupUser(IQPUser* u, const wchar_t* userId, IQPContact** contact)
{
    const HRESULT hr = Need(u)->LookupUser(Arg(userId).Get(), contact);
    // After a failure the out pointer reads as null whatever the provider left there, so a caller
    // may test either the HRESULT or the pointer.
    if (FAILED(hr) && contact != nullptr) *contact = nullptr;
    return hr;
}
// Trims the texts to what the state can carry before they are sent: offline carries neither text,
// and available carries no automatic reply. For other states both texts go through as given.
HRESULT SetAvailability(IQPUser* u, QPPresenceState state, const wchar_t* status, const wchar_t* autoReply)
{
    // Checked ahead of the texts, so that a null user raises before any resource is loaded.
    Need(u);
    if (state == QPPrsOffline) {
        status = L"";
        autoReply = L"";
    } else if (state == QPPrsAvailable) {
        autoReply = L"";
        // A status that only repeats the state's own name is sent as empty. If the resource reads
        // "Available", the status "Available" becomes "" while "Available until noon" stays. The
        // comparison uses the current language resources, so the same word in another language is
        // sent as a custom status.
        if (SameText(status, LoadResString(IDS_STATE_AVAILABLE))) status = L"";
    }
    return Checked(u->SetAvailability(state, Arg(status).Get(), Arg(autoReply).Get()), R);
}
long GetConferenceCount(IQPUser* u)
{
    return Value<long>([&](long* v) { return Need(u)->GetConferenceCount(v); }, S);
}
// Reports a failure, unlike GetConferenceCount, which turns one into a count of 0.
HRESULT GetConference(IQPUser* u, long index, IQPConference** conference)
{
    return Checked(Need(u)->GetConference(index, conference), R);
}
HRESULT CreateConference(IQPUser* u, IQPConference** conference)
{
    return Checked(Need(u)->CreateConference(conference), R);
}
HRESULT CreateUserSearch(IQPUser* u, IQPUserSearch** search)
{
    return Checked(Need(u)->CreateUserSearch(search), R);
}
HRESULT CreateArchiveSearch(IQPUser* u, IQPArchiveSearch** search)
{
    return Checked(Need(u)->CreateArchiveSearch(search), R);
}
// Returns an interface pointer that the caller must release, or null after a failure that has
// already been reported.
IQPUserSettings* GetUserSettings(IQPUser* u)
{
    IQPUserSettings* settings = nullptr;
    if (FAILED(Checked(Need(u)->GetUserSettings(&settings), R))) {
        // A reference handed out by a failing call would have no owner once null is returned, so
        // it is released here.
        if (settings != nullptr) settings->Release();
        return nullptr;
    }
    return settings;
}
// A failure is reported and then counts as no permission (0). CanModifyContactList and CanSearch
// do the opposite: they stay silent and allow.
long CanModifyPassword(IQPUser* u)
{
    return Value<long>([&](long* v) { return Need(u)->CanModifyPassword(v); }, R);
}
long CanSearchArchive(IQPUser* u)
{
    return Value<long>([&](long* v) { return Need(u)->CanSearchArchive(v); }, R);
}
HRESULT ValidatePassword(IQPUser* u, const wchar_t* password)
{
    return Checked(Need(u)->ValidatePassword(Arg(password).Get()), R);
}
HRESULT ChangePassword(IQPUser* u, const wchar_t* oldPassword, const wchar_t* newPassword)
{
    return Checked(Need(u)->ChangePassword(Arg(oldPassword).Get(), Arg(newPassword).Get()), R);
}
// Both out pointers are written before anything else and so must not be null. A provider that
// fails without setting them leaves 0 and 0, and the unchecked HRESULT tells that apart from real
// limits.
HRESULT GetContactListLimits(IQPUser* u, long* total, long* most)
{
    *total = 0;
    *most = 0;
    return Need(u)->GetContactListLimits(total, most);
}
HRESULT GetContactFolderLimits(IQPUser* u, long* total, long* most)
{
    *total = 0;
    *most = 0;
    return Need(u)->GetContactFolderLimits(total, most);
}
// The caller owns the server string and judges the HRESULT; GetArchiveServer, by contrast, reports
// its failures.
HRESULT GetServer(IQPUser* u, BSTR* server, long* port) { return Need(u)->GetServer(server, port); }
// Passes the out parameters straight through without clearing them. The caller should set the
// strings to null first, so that it can free them whatever the outcome.
HRESULT GetAutoUpdateSettings(IQPUser* u, BSTR* clientVersion, BSTR* clientDate, BSTR* availVersion,
                              BSTR* availDate, BSTR* description, long* graceLogins)
{
    return Need(u)->GetAutoUpdateSettings(clientVersion, clientDate, availVersion, availDate, description,
                                          graceLogins);
}
// The fallback 1 makes a failed query count as permission. The feature then stays available, and
// the provider can still refuse the change itself.
long CanModifyContactList(IQPUser* u)
{
    return Value<long>([&](long* v) { return Need(u)->CanModifyContactList(v); }, S, 1);
}
long CanSearch(IQPUser* u) { return Value<long>([&](long* v) { return Need(u)->CanSearch(v); }, S, 1); }
// Falls back to 0, so a connection whose state cannot be read is not presented as secure.
long IsSecure(IQPUser* u) { return Value<long>([&](long* v) { return Need(u)->IsSecure(v); }, S); }
HRESULT GetArchiveServer(IQPUser* u, BSTR* server, long* port)
{
    return Checked(Need(u)->GetArchiveServer(server, port), R);
}
// Silent, so that a failed keep-alive does not put a box in front of the user; the caller sees it
// in the HRESULT.
HRESULT KeepAlive(IQPUser* u) { return Checked(Need(u)->KeepAlive(), S); }
// Does not use Value: the number the provider stored is returned even if the call failed, and 0 if
// it stored none.
long GetServerKeepAlive(IQPUser* u)
{
    long minutes = 0;
    Checked(Need(u)->GetServerKeepAlive(&minutes), S);
    return minutes;
}

// IQPFolder.
Bstr GetName(IQPFolder* f) { return Text([&](BSTR* t) { return Need(f)->GetName(t); }, S); }
HRESULT SetName(IQPFolder* f, const wchar_t* name) { return Checked(Need(f)->SetName(Arg(name).Get()), R); }
long GetContactCount(IQPFolder* f)
{
    return Value<long>([&](long* v) { return Need(f)->GetContactCount(v); }, S);
}
long GetIsRoot(IQPFolder* f) { return Value<long>([&](long* v) { return Need(f)->GetIsRoot(v); }, S); }
long GetExpanded(IQPFolder* f) { return Value<long>([&](long* v) { return Need(f)->GetExpanded(v); }, S); }
long GetSequence(IQPFolder* f) { return Value<long>([&](long* v) { return Need(f)->GetSequence(v); }, S); }
// Reports a failure, whereas GetContactCount on the same interface is silent; both then give 0.
long GetFolderCount(IQPFolder* f)
{
    return Value<long>([&](long* v) { return Need(f)->GetFolderCount(v); }, R);
}
// Neither checked nor reported, so a loop over the contacts can skip an entry that fails.
HRESULT GetContact(IQPFolder* f, long index, IQPContact** contact)
{
    return Need(f)->GetContact(index, contact);
}
// Adding to a folder (contacts and folders alike) fails silently and leaves the message to the
// caller, while removing, moving and renaming report by themselves. A caller that shows its own
// message after one of the latter would show two.
HRESULT CreateContact(IQPFolder* f, const wchar_t* userId, IQPContact** contact)
{
    return Checked(Need(f)->CreateContact(Arg(userId).Get(), contact), S);
}
HRESULT CreateFolder(IQPFolder* f, const wchar_t* name, IQPFolder** created)
{
    return Checked(Need(f)->CreateFolder(Arg(name).Get(), created), S);
}
HRESULT AddContact(IQPFolder* f, IQPContact* contact) { return Checked(Need(f)->AddContact(contact), S); }
// `contacts` has to hold at least `count` pointers; nothing here checks it, and the references
// stay with the caller.
HRESULT AddMultipleContacts(IQPFolder* f, IQPContact** contacts, long count)
{
    return Checked(Need(f)->AddMultipleContacts(contacts, count), S);
}
HRESULT RemoveContact(IQPFolder* f, IQPContact* contact)
{
    return Checked(Need(f)->RemoveContact(contact), R);
}
HRESULT MoveContact(IQPFolder* f, IQPContact* contact) { return Checked(Need(f)->MoveContact(contact), R); }
HRESULT MoveContactAt(IQPFolder* f, IQPContact* contact, long sequence)
{
    return Checked(Need(f)->MoveContactAt(contact, sequence), R);
}
HRESULT RemoveFolder(IQPFolder* f, IQPFolder* removed) { return Checked(Need(f)->RemoveFolder(removed), R); }
HRESULT SetExpanded(IQPFolder* f, long expanded) { return Checked(Need(f)->SetExpanded(expanded), R); }
HRESULT SetSequence(IQPFolder* f, long sequence) { return Checked(Need(f)->SetSequence(sequence), R); }
// Reports a failure, in contrast to GetContact, which hands over the bare HRESULT.
HRESULT GetFolder(IQPFolder* f, long index, IQPFolder** child)
{
    return Checked(Need(f)->GetFolder(index, child), R);
}

// IQPConference.
Bstr GetName(IQPConference* c) { return Text([&](BSTR* t) { return Need(c)->GetName(t); }, S); }
long IsLogged(IQPConference* c) { return Value<long>([&](long* v) { return Need(c)->IsLogged(v); }, S); }
long GetParticipantCount(IQPConference* c)
{
    return Value<long>([&](long* v) { return Need(c)->GetParticipantCount(v); }, S);
}
long GetMaxParticipants(IQPConference* c)
{
    return Value<long>([&](long* v) { return Need(c)->GetMaxParticipants(v); }, S);
}
long IsSecure(IQPConference* c) { return Value<long>([&](long* v) { return Need(c)->IsSecure(v); }, S); }
long IsConference(IQPConference* c)
{
    return Value<long>([&](long* v) { return Need(c)->IsConference(v); }, S);
}
long GetInviteeList(IQPConference* c)
{
    return Value<long>([&](long* v) { return Need(c)->GetInviteeList(v); }, S);
}
// Only `c` is checked for null; `other` goes to the provider as it is. A failed comparison gives 0
// and so reads as not equal.
long ConferenceIsEqual(IQPConference* c, IQPConference* other)
{
    return Value<long>([&](long* v) { return Need(c)->ConferenceIsEqual(other, v); }, S);
}
// Reports a failure and then returns 0, which is S_OK. With E_FAIL the user sees the error and the
// caller gets 0; with S_FALSE the caller gets 1. The HRESULT therefore cannot show a failure, and
// the caller has to preset `contact` to null and test it.
HRESULT GetInvitee(IQPConference* c, long index, IQPContact** contact, long* invitee)
{
    const HRESULT hr = Checked(Need(c)->GetInvitee(index, contact, invitee), R);
    return FAILED(hr) ? 0 : hr;
}
// Follows GetInvitee: the user sees the error, the caller gets 0.
HRESULT ReleaseInviteeList(IQPConference* c)
{
    const HRESULT hr = Checked(Need(c)->ReleaseInviteeList(), R);
    return FAILED(hr) ? 0 : hr;
}
HRESULT GetParticipant(IQPConference* c, long index, IQPContact** contact)
{
    return Need(c)->GetParticipant(index, contact);
}
// Shares its name with the archive search wrapper; the type of the first argument picks the
// overload.
HRESULT AddParticipant(IQPConference* c, const wchar_t* userId)
{
    return Checked(Need(c)->AddParticipant(Arg(userId).Get()), R);
}
HRESULT CreateMessage(IQPConference* c, IQPSendInstantMessage** message)
{
    return Checked(Need(c)->CreateMessage(message), R);
}
HRESULT SendInvitation(IQPConference* c, IQPContact* contact, const wchar_t* text)
{
    return Checked(Need(c)->SendInvitation(contact, Arg(text).Get()), R);
}
HRESULT CreateFile(IQPConference* c, IQPFileTransfer** file) { return Checked(Need(c)->CreateFile(file), R); }
HRESULT Join(IQPConference* c) { return Checked(Need(c)->Join(), R); }
// Silent, although AddParticipant on the same conference reports; a caller that adds by contact
// has to look at the HRESULT.
HRESULT AddContact(IQPConference* c, IQPContact* contact) { return Checked(Need(c)->AddContact(contact), S); }
// A lost typing notice is not worth a box, so its failure stays quiet.
HRESULT SendTyping(IQPConference* c, long typing) { return Checked(Need(c)->SendTyping(typing), S); }
// Leaving, rejecting and setting a conference return the bare HRESULT, so a failure while a
// conversation is being closed raises no box.
HRESULT Leave(IQPConference* c) { return Need(c)->Leave(); }
HRESULT Reject(IQPConference* c) { return Need(c)->Reject(); }
HRESULT SetConference(IQPConference* c, IQPConference* other) { return Need(c)->SetConference(other); }

// Messages.
Bstr GetText(IQPInstantMessage* m, QPTextFormat format)
{
    return Text([&](BSTR* t) { return Need(m)->GetText(format, t); }, S);
}
HRESULT Send(IQPSendInstantMessage* m) { return Checked(Need(m)->Send(), R); }
// `format` must describe `text` as it stands; nothing is converted here.
HRESULT SetText(IQPSendInstantMessage* m, QPTextFormat format, const wchar_t* text)
{
    return Checked(Need(m)->SetText(format, Arg(text).Get()), R);
}
Bstr GetSenderID(IQPReceiveInstantMessage* m)
{
    return Text([&](BSTR* t) { return Need(m)->GetSenderID(t); }, S);
}
// A failure gives 0, which as an OLE DATE is 30 December 1899, so a caller that displays the time
// may want to test for 0 first.
DATE GetDateTime(IQPReceiveInstantMessage* m)
{
    return Value<DATE>([&](DATE* v) { return Need(m)->GetDateTime(v); }, S);
}

// IQPFileTransfer.
Bstr GetName(IQPFileTransfer* f) { return Text([&](BSTR* t) { return Need(f)->GetName(t); }, S); }
Bstr GetSenderID(IQPFileTransfer* f) { return Text([&](BSTR* t) { return Need(f)->GetSenderID(t); }, S); }
// A failure reads as a size of 0, the same as an empty file.
long GetSize(IQPFileTransfer* f) { return Value<long>([&](long* v) { return Need(f)->GetSize(v); }, S); }
HRESULT SetName(IQPFileTransfer* f, const wchar_t* path)
{
    return Checked(Need(f)->SetName(Arg(path).Get()), R);
}
HRESULT Send(IQPFileTransfer* f) { return Checked(Need(f)->Send(), R); }
// The two limits are not cleared first, so the caller should set them before the call or ignore
// them when the HRESULT is a failure.
HRESULT GetSizeLimits(IQPFileTransfer* f, long* sendMaximum, long* receiveMaximum)
{
    return Checked(Need(f)->GetSizeLimits(sendMaximum, receiveMaximum), R);
}

// IQPUserSearch.
HRESULT Search(IQPUserSearch* s, QPSearchOperator firstNameOp, const wchar_t* firstName,
               QPSearchOperator lastNameOp, const wchar_t* lastName, QPSearchOperator userIdOp,
               const wchar_t* userId, QPSearchOperator titleOp, const wchar_t* title,
               QPSearchOperator departmentOp, const wchar_t* department, long* count)
{
    // Operators and texts alternate, and each operator applies to the text right after it. The
    // five text copies live until the provider's Search has returned.
    return Checked(Need(s)->Search(firstNameOp, Arg(firstName).Get(), lastNameOp, Arg(lastName).Get(),
                                   userIdOp, Arg(userId).Get(), titleOp, Arg(title).Get(), departmentOp,
                                   Arg(department).Get(), count),
                   R);
}
HRESULT BasicSearch(IQPUserSearch* s, const wchar_t* name, long* count)
{
    return Checked(Need(s)->BasicSearch(Arg(name).Get(), count), R);
}
// Silent, so a result that cannot be read does not bring up one box for each index of a long list.
HRESULT GetResult(IQPUserSearch* s, long index, IQPContact** contact)
{
    return Checked(Need(s)->GetResult(index, contact), S);
}
HRESULT Stop(IQPUserSearch* s) { return Checked(Need(s)->Stop(), S); }

// IQPArchiveSearch and its results.
HRESULT InitSearch(IQPArchiveSearch* s, const wchar_t* userId, const wchar_t* text, DATE start, DATE end)
{
    // The criteria are handed over here, and Search or SearchAll then runs without them, so this
    // call has to come first.
    return Checked(Need(s)->InitSearch(Arg(userId).Get(), Arg(text).Get(), start, end), R);
}
HRESULT AddParticipant(IQPArchiveSearch* s, const wchar_t* userId)
{
    return Checked(Need(s)->AddParticipant(Arg(userId).Get()), R);
}
HRESULT Search(IQPArchiveSearch* s, long start) { return Checked(Need(s)->Search(start), R); }
HRESULT SearchAll(IQPArchiveSearch* s, long* total) { return Checked(Need(s)->SearchAll(total), R); }
// Fetching results is silent while starting a search reports, so code that polls for results does
// not repeat a box.
HRESULT GetResult(IQPArchiveSearch* s, IQPArchivedResult** result)
{
    return Checked(Need(s)->GetResult(result), S);
}
HRESULT Stop(IQPArchiveSearch* s) { return Checked(Need(s)->Stop(), S); }
long GetSessionCount(IQPArchivedResult* r)
{
    return Value<long>([&](long* v) { return Need(r)->GetSessionCount(v); }, S);
}
long GetTotalHits(IQPArchivedResult* r)
{
    return Value<long>([&](long* v) { return Need(r)->GetTotalHits(v); }, S);
}
long GetMaxHits(IQPArchivedResult* r)
{
    return Value<long>([&](long* v) { return Need(r)->GetMaxHits(v); }, S);
}
// Bare HRESULT: the caller decides whether one unreadable summary ends its loop.
HRESULT GetSessionSummary(IQPArchivedResult* r, long index, IQPArcSessionSummary** summary)
{
    return Need(r)->GetSessionSummary(index, summary);
}
DATE GetStartTime(IQPArcSessionSummary* s)
{
    return Value<DATE>([&](DATE* v) { return Need(s)->GetStartTime(v); }, S);
}
long GetParticipantCount(IQPArcSessionSummary* s)
{
    return Value<long>([&](long* v) { return Need(s)->GetParticipantCount(v); }, S);
}
// An index the provider refuses gives an empty ID, not an error.
Bstr GetParticipantID(IQPArcSessionSummary* s, long index)
{
    return Text([&](BSTR* t) { return Need(s)->GetParticipantID(index, t); }, S);
}
Bstr GetText(IQPArcSessionSummary* s) { return Text([&](BSTR* t) { return Need(s)->GetText(t); }, S); }
// Reports its failure, unlike the getters of the summary, which fall back to empty or 0.
HRESULT GetSession(IQPArcSessionSummary* s, IQPArcSession** session)
{
    return Checked(Need(s)->GetSession(session), R);
}
long GetEventCount(IQPArcSession* s)
{
    return Value<long>([&](long* v) { return Need(s)->GetEventCount(v); }, S);
}
HRESULT GetEvent(IQPArcSession* s, long index, IQPArcSessionEvent** event)
{
    return Checked(Need(s)->GetEvent(index, event), S);
}
// An event whose type cannot be read counts as QPEventUnknown, so a switch over the types can
// treat it like any other unknown event.
QPEventType GetType(IQPArcSessionEvent* e)
{
    return Value<QPEventType>([&](QPEventType* v) { return Need(e)->GetType(v); }, S, QPEventUnknown);
}
DATE GetTime(IQPArcSessionEvent* e) { return Value<DATE>([&](DATE* v) { return Need(e)->GetTime(v); }, S); }
Bstr GetText(IQPArcSessionEvent* e) { return Text([&](BSTR* t) { return Need(e)->GetText(t); }, S); }
Bstr GetSource(IQPArcSessionEvent* e) { return Text([&](BSTR* t) { return Need(e)->GetSource(t); }, S); }
Bstr GetTarget(IQPArcSessionEvent* e) { return Text([&](BSTR* t) { return Need(e)->GetTarget(t); }, S); }

// IQPIMProvider.
Bstr GetName(IQPIMProvider* p) { return Text([&](BSTR* t) { return Need(p)->GetName(t); }, S); }
// The provider wrappers up to ArchiveLogout return their HRESULT without a check, so the code that
// logs in or out decides what the user is told.
HRESULT SetClientName(IQPIMProvider* p, const wchar_t* name)
{
    return Need(p)->SetClientName(Arg(name).Get());
}
HRESULT GetCachedLogin(IQPIMProvider* p, QPLoginStruct* login) { return Need(p)->GetCachedLogin(login); }
HRESULT AutoLogin(IQPIMProvider* p, IQPUser** user) { return Need(p)->AutoLogin(user); }
// The password is passed as the caller's own BSTR; no copy is made through Arg, and the caller
// keeps the duty to free it.
HRESULT Login(IQPIMProvider* p, QPLoginStruct* login, BSTR password, IQPUser** user)
{
    return Need(p)->Login(login, password, user);
}
HRESULT Reconnect(IQPIMProvider* p, IQPUser** user) { return Need(p)->Reconnect(user); }
HRESULT ArchiveLogout(IQPIMProvider* p, IQPUser* archiveUser) { return Need(p)->ArchiveLogout(archiveUser); }
// Silent, and the password is again used without a copy. A failure here does not interrupt the
// user.
HRESULT UpdateCachedLogin(IQPIMProvider* p, QPLoginStruct* login, BSTR password)
{
    return Checked(Need(p)->UpdateCachedLogin(login, password), S);
}
// Reports a failure, unlike Login, which leaves it to the caller.
HRESULT ArchiveLogin(IQPIMProvider* p, IQPUser* user, const wchar_t* server, long port, IQPUser** archiveUser)
{
    return Checked(Need(p)->ArchiveLogin(user, Arg(server).Get(), port, archiveUser), R);
}
// Stays unchecked because reporting a failure itself asks for the last error; a failing query must
// not set off another report. It then gives QPErrNone, for which ShowProviderError shows nothing.
QPErrorCode GetLastError(IQPIMProvider* p)
{
    return Value<QPErrorCode>([&](QPErrorCode* v) { return Need(p)->GetLastError(v); }, Failure::kUnchecked,
                              QPErrNone);
}
// The HRESULT is ignored on purpose of the same rule: the result is what the provider stored, or 0
// if it stored nothing.
long GetLastErrorValue(IQPIMProvider* p)
{
    long value = 0;
    Need(p)->GetLastErrorValue(&value);
    return value;
}

// IQPUserSettings.
long CanModifySavedStatusList(IQPUserSettings* s)
{
    // A failure gives 0, so the list counts as fixed; for the contact list of a user the fallback
    // is 1.
    return Value<long>([&](long* v) { return Need(s)->CanModifySavedStatusList(v); }, S);
}
long GetSavedStatusCount(IQPUserSettings* s)
{
    return Value<long>([&](long* v) { return Need(s)->GetSavedStatusCount(v); }, S);
}
long GetPrivacyDefaultDeny(IQPUserSettings* s)
{
    // A failed query reads as 0, that is, not denied by default.
    return Value<long>([&](long* v) { return Need(s)->GetPrivacyDefaultDeny(v); }, S);
}
long GetPrivacyAllowedCount(IQPUserSettings* s)
{
    return Value<long>([&](long* v) { return Need(s)->GetPrivacyAllowedCount(v); }, S);
}
long GetPrivacyDeniedCount(IQPUserSettings* s)
{
    return Value<long>([&](long* v) { return Need(s)->GetPrivacyDeniedCount(v); }, S);
}
long CanModifyPrivacyList(IQPUserSettings* s)
{
    return Value<long>([&](long* v) { return Need(s)->CanModifyPrivacyList(v); }, S);
}
// Returns the bare HRESULT and passes the out parameters on; the caller frees `title` and
// `autoReply`.
HRESULT GetSavedStatus(IQPUserSettings* s, long index, QPPresenceState* state, BSTR* title, BSTR* autoReply)
{
    return Need(s)->GetSavedStatus(index, state, title, autoReply);
}
HRESULT SetSavedStatus(IQPUserSettings* s, long index, QPPresenceState state, const wchar_t* title,
                       const wchar_t* autoReply)
{
    // Both copies are temporaries that end with this statement, after the provider has returned.
    return Checked(Need(s)->SetSavedStatus(index, state, Arg(title).Get(), Arg(autoReply).Get()), R);
}
HRESULT CreateSavedStatus(IQPUserSettings* s, QPPresenceState state, const wchar_t* title,
                          const wchar_t* autoReply)
{
    return Checked(Need(s)->CreateSavedStatus(state, Arg(title).Get(), Arg(autoReply).Get()), R);
}
HRESULT SetPrivacyDefaultDeny(IQPUserSettings* s, long deny)
{
    return Checked(Need(s)->SetPrivacyDefaultDeny(deny), R);
}
// The entries of both privacy lists are read, created and removed without a check. Code that
// applies a whole list can thus collect failures and report once.
HRESULT GetPrivacyAllowedEntry(IQPUserSettings* s, long index, IQPContact** contact, long* locked)
{
    return Need(s)->GetPrivacyAllowedEntry(index, contact, locked);
}
HRESULT GetPrivacyDeniedEntry(IQPUserSettings* s, long index, IQPContact** contact, long* locked)
{
    return Need(s)->GetPrivacyDeniedEntry(index, contact, locked);
}
HRESULT CreatePrivacyAllowedEntry(IQPUserSettings* s, IQPContact* contact)
{
    return Need(s)->CreatePrivacyAllowedEntry(contact);
}
HRESULT RemovePrivacyAllowedEntry(IQPUserSettings* s, IQPContact* contact)
{
    return Need(s)->RemovePrivacyAllowedEntry(contact);
}
HRESULT CreatePrivacyDeniedEntry(IQPUserSettings* s, IQPContact* contact)
{
    return Need(s)->CreatePrivacyDeniedEntry(contact);
}
HRESULT RemovePrivacyDeniedEntry(IQPUserSettings* s, IQPContact* contact)
{
    return Need(s)->RemovePrivacyDeniedEntry(contact);
}
HRESULT SetCustomCreated(IQPUserSettings* s, long created) { return Need(s)->SetCustomCreated(created); }
// Unchecked like SetCustomCreated, and a failure gives 0.
long GetCustomCreated(IQPUserSettings* s)
{
    return Value<long>([&](long* v) { return Need(s)->GetCustomCreated(v); }, Failure::kUnchecked);
}

// IQPSession and IQPLocalSettings.
HRESULT GetIMProvider(IQPSession* s, IQPIMProvider** provider) { return Need(s)->GetIMProvider(provider); }
// Works like GetUserSettings, with an interface the caller must release, but a failure is silent:
// null is the only sign of it.
IQPLocalSettings* GetLocalSettings(IQPSession* s)
{
    IQPLocalSettings* settings = nullptr;
    if (FAILED(Checked(Need(s)->GetLocalSettings(&settings), S))) {
        if (settings != nullptr) settings->Release();
        return nullptr;
    }
    return settings;
}

// In these four macros `name` is both the wrapper's name and the method called on the interface,
// so the two cannot drift apart. A failed text getter gives an empty Bstr.
#define QPCL_LOCAL_TEXT(name)                                                                             \
    Bstr name(IQPLocalSettings* s) { return Text([&](BSTR* t) { return Need(s)->name(t); }, S); }
// A failed setting reads as 0, which for a switch means off.
#define QPCL_LOCAL_VALUE(name)                                                                            \
    long name(IQPLocalSettings* s) { return Value<long>([&](long* v) { return Need(s)->name(v); }, S); }
// Setters made by this macro and the next fail silently, so saving many settings in a row does not
// bring up a row of boxes; the HRESULT still reaches the caller.
#define QPCL_LOCAL_SET_TEXT(name)                          \
    HRESULT name(IQPLocalSettings* s, const wchar_t* text) \
    {                                                      \
        return Checked(Need(s)->name(Arg(text).Get()), S); \
    }
#define QPCL_LOCAL_SET_VALUE(name)                                                                        \
    HRESULT name(IQPLocalSettings* s, long value) { return Checked(Need(s)->name(value), S); }

// A name listed here must exist on IQPLocalSettings with the matching signature, or the expansion
// does not compile. A declaration in the header is needed as well for other files to call it.
QPCL_LOCAL_TEXT(GetConversationSavePath)
QPCL_LOCAL_TEXT(GetComposeFontName)
QPCL_LOCAL_TEXT(GetPresenceOpenSound)
QPCL_LOCAL_TEXT(GetPresenceCloseSound)
QPCL_LOCAL_TEXT(GetFirstMessageInSound)
QPCL_LOCAL_TEXT(GetMessageInSound)
QPCL_LOCAL_TEXT(GetMessageOutSound)
QPCL_LOCAL_VALUE(GetAwayMinutes)
QPCL_LOCAL_VALUE(GetSetAway)
QPCL_LOCAL_VALUE(GetUseSenderFont)
QPCL_LOCAL_VALUE(GetPromptWhenOffline)
QPCL_LOCAL_VALUE(GetEmailWhenOffline)
QPCL_LOCAL_VALUE(GetComposeFontHeight)
QPCL_LOCAL_VALUE(GetComposeFontColor)
QPCL_LOCAL_VALUE(IsComposeFontDefined)
QPCL_LOCAL_VALUE(GetComposeFontBold)
QPCL_LOCAL_VALUE(GetComposeFontItalic)
QPCL_LOCAL_VALUE(GetComposeFontUnderline)
QPCL_LOCAL_VALUE(GetEnterKeyNewLine)
QPCL_LOCAL_VALUE(GetShowPresenceOpenAlert)
QPCL_LOCAL_VALUE(GetShowPresenceCloseAlert)
QPCL_LOCAL_VALUE(GetShowFirstMessageInAlert)
QPCL_LOCAL_VALUE(GetQuietUnlessAvailable)
HRESULT SetConversationSavePath(IQPLocalSettings* s, const wchar_t* path)
{
    // Written out because it reports a failure, which QPCL_LOCAL_SET_TEXT would keep quiet.
    return Checked(Need(s)->SetConversationSavePath(Arg(path).Get()), R);
}
// The getter IsComposeFontDefined has no setter in this list.
QPCL_LOCAL_SET_TEXT(SetComposeFontName)
QPCL_LOCAL_SET_TEXT(SetPresenceOpenSound)
QPCL_LOCAL_SET_TEXT(SetPresenceCloseSound)
QPCL_LOCAL_SET_TEXT(SetFirstMessageInSound)
QPCL_LOCAL_SET_TEXT(SetMessageInSound)
QPCL_LOCAL_SET_TEXT(SetMessageOutSound)
QPCL_LOCAL_SET_VALUE(SetAwayMinutes)
QPCL_LOCAL_SET_VALUE(SetSetAway)
QPCL_LOCAL_SET_VALUE(SetUseSenderFont)
QPCL_LOCAL_SET_VALUE(SetPromptWhenOffline)
QPCL_LOCAL_SET_VALUE(SetEmailWhenOffline)
QPCL_LOCAL_SET_VALUE(SetComposeFontHeight)
QPCL_LOCAL_SET_VALUE(SetComposeFontColor)
QPCL_LOCAL_SET_VALUE(SetComposeFontBold)
QPCL_LOCAL_SET_VALUE(SetComposeFontItalic)
QPCL_LOCAL_SET_VALUE(SetComposeFontUnderline)
QPCL_LOCAL_SET_VALUE(SetEnterKeyNewLine)
QPCL_LOCAL_SET_VALUE(SetShowPresenceOpenAlert)
QPCL_LOCAL_SET_VALUE(SetShowPresenceCloseAlert)
QPCL_LOCAL_SET_VALUE(SetShowFirstMessageInAlert)
QPCL_LOCAL_SET_VALUE(SetQuietUnlessAvailable)

#undef QPCL_LOCAL_TEXT
#undef QPCL_LOCAL_VALUE
#undef QPCL_LOCAL_SET_TEXT
#undef QPCL_LOCAL_SET_VALUE

}  // namespace wrap

}  // namespace qpcl
