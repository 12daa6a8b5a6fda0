// The client's calls into the provider's and the session library's COM objects: one wrapper per
// interface method the client uses, named after it and called with the interface pointer first
// (wrap::GetUserID(contact) calls IQPContact::GetUserID). A wrapper never raises for a failed call: it
// hands the failure to CheckProviderFailure and answers a fixed fallback, so that a window goes on with
// an empty text, a zero or a null object. Forms:
//   text getter   the text (a BSTR holder owning what the provider returned); empty on failure
//   value getter  the out-parameter's number or flag; the fallback given below on failure (0 if none)
//   date getter   the automation date; 0.0 on failure
//   pass-through  the method's HRESULT, out-parameters passed on
//   raw           as pass-through, without any failure handling
// Failure classes: [R] CheckProviderFailure with report (the provider's error is shown, only while a user
// is logged in), [S] without report (silent), [U] unchecked. Text arguments are copied into BSTRs for
// the call. Out-parameter objects carry one reference for the caller. The object must not be null
// (E_POINTER is raised as ComError); the only other exception is E_OUTOFMEMORY for a text that cannot
// be copied. Safe on any thread that may use the objects; they take no lock.
#pragma once

#include <windows.h>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

// After a failed provider call: shows the provider's last error (ShowProviderError(0)) when `report` is
// set and the process's session holds a logged-in user; otherwise nothing. Never changes any state.
void CheckProviderFailure(bool report);

// The shown name of a contact: its display name, else its full name, else first and last name in the
// order of string 836 ("1": last name first; a space after a non-empty first name), else its display
// user ID. Silent on failure (an empty text).
qpcom::Bstr GetContactDisplayName(IQPContact* contact);
// The contact's own status text, else the string of its presence state. Silent on failure.
qpcom::Bstr GetContactAvailabilityText(IQPContact* contact);
// The display name of a received message's sender; empty when the sender cannot be had.
qpcom::Bstr GetMessageSenderName(IQPReceiveInstantMessage* message);
// The string of a presence state as GetContactAvailabilityText shows it.
UINT AvailabilityTextId(QPPresenceState state);

namespace wrap {

using qpcom::Bstr;

// IQPContact (also for the logged-in IQPUser).
Bstr GetUserID(IQPContact* contact);         // text [S]
Bstr GetDisplayUserID(IQPContact* contact);  // text [S]
Bstr GetFirstName(IQPContact* contact);      // text [S]
Bstr GetLastName(IQPContact* contact);       // text [S]
Bstr GetFullName(IQPContact* contact);       // text [S]
Bstr GetTitle(IQPContact* contact);          // text [S]
Bstr GetDepartment(IQPContact* contact);     // text [S]
Bstr GetEMailAddress(IQPContact* contact);   // text [S]
Bstr GetUserDN(IQPContact* contact);         // text [S]
Bstr GetIPAddress(IQPContact* contact);      // text [S]
HRESULT SetDisplayName(IQPContact* contact, const wchar_t* name);                     // [R]
QPPresenceState GetAvailability(IQPContact* contact);  // value [S] QPPrsInvalid
long GetProperties(IQPContact* contact);                                              // value [S]
HRESULT GetProperty(IQPContact* contact, long index, BSTR* name, BSTR* value);        // raw
HRESULT GetParentFolder(IQPContact* contact, IQPFolder** folder);                     // raw
long IsInContactList(IQPContact* contact);                                            // value [S]
long GetSequence(IQPContact* contact);                                                // value [S]
HRESULT SetSequence(IQPContact* contact, long sequence);                              // [R]

// IQPUser.
HRESULT Logout(IQPUser* user);                                                        // raw
HRESULT GetRootFolder(IQPUser* user, IQPFolder** folder);                             // [R]
HRESULT FindFolder(IQPUser* user, const wchar_t* name, IQPFolder** folder);           // [S]
HRESULT FindContactByUserID(IQPUser* user, const wchar_t* userId, IQPContact** contact);  // [S]
// Raw; the contact is null after a failure.
HRESULT LookupUser(IQPUser* user, const wchar_t* userId, IQPContact** contact);
// [R], after normalising the texts: offline sends both empty; available sends an empty auto-reply and
// an empty status for a status equal to string 61.
HRESULT SetAvailability(IQPUser* user, QPPresenceState state, const wchar_t* status,
                        const wchar_t* autoReply);
long GetConferenceCount(IQPUser* user);                                               // value [S]
HRESULT GetConference(IQPUser* user, long index, IQPConference** conference);         // [R]
HRESULT CreateConference(IQPUser* user, IQPConference** conference);                  // [R]
HRESULT CreateUserSearch(IQPUser* user, IQPUserSearch** search);                      // [R]
HRESULT CreateArchiveSearch(IQPUser* user, IQPArchiveSearch** search);                // [R]
// The settings object with a reference for the caller; null on failure [R].
IQPUserSettings* GetUserSettings(IQPUser* user);
long CanModifyPassword(IQPUser* user);                                                // value [R]
long CanSearchArchive(IQPUser* user);                                                 // value [R]
HRESULT ValidatePassword(IQPUser* user, const wchar_t* password);                     // [R]
HRESULT ChangePassword(IQPUser* user, const wchar_t* oldPassword, const wchar_t* newPassword);  // [R]
// Raw; both outputs are 0 before the call.
HRESULT GetContactListLimits(IQPUser* user, long* total, long* most);
HRESULT GetContactFolderLimits(IQPUser* user, long* total, long* most);
HRESULT GetServer(IQPUser* user, BSTR* server, long* port);                           // raw
HRESULT GetAutoUpdateSettings(IQPUser* user, BSTR* clientVersion, BSTR* clientDate, BSTR* availVersion,
                              BSTR* availDate, BSTR* description, long* graceLogins);  // raw
long CanModifyContactList(IQPUser* user);                                             // value [S] 1
long CanSearch(IQPUser* user);                                                        // value [S] 1
long IsSecure(IQPUser* user);                                                         // value [S]
HRESULT GetArchiveServer(IQPUser* user, BSTR* server, long* port);                    // [R]
HRESULT KeepAlive(IQPUser* user);                                                     // [S]
// Value [S]: the minutes as the provider left them, 0 when it left nothing.
long GetServerKeepAlive(IQPUser* user);

// IQPFolder.
Bstr GetName(IQPFolder* folder);                                                      // text [S]
HRESULT SetName(IQPFolder* folder, const wchar_t* name);                              // [R]
long GetContactCount(IQPFolder* folder);                                              // value [S]
long GetIsRoot(IQPFolder* folder);                                                    // value [S]
long GetExpanded(IQPFolder* folder);                                                  // value [S]
long GetSequence(IQPFolder* folder);                                                  // value [S]
long GetFolderCount(IQPFolder* folder);                                               // value [R]
HRESULT GetContact(IQPFolder* folder, long index, IQPContact** contact);              // raw
HRESULT CreateContact(IQPFolder* folder, const wchar_t* userId, IQPContact** contact);  // [S]
HRESULT CreateFolder(IQPFolder* folder, const wchar_t* name, IQPFolder** created);    // [S]
HRESULT AddContact(IQPFolder* folder, IQPContact* contact);                           // [S]
HRESULT AddMultipleContacts(IQPFolder* folder, IQPContact** contacts, long count);    // [S]
HRESULT RemoveContact(IQPFolder* folder, IQPContact* contact);                        // [R]
HRESULT MoveContact(IQPFolder* folder, IQPContact* contact);                          // [R]
HRESULT MoveContactAt(IQPFolder* folder, IQPContact* contact, long sequence);         // [R]
HRESULT RemoveFolder(IQPFolder* folder, IQPFolder* removed);                          // [R]
HRESULT SetExpanded(IQPFolder* folder, long expanded);                                // [R]
HRESULT SetSequence(IQPFolder* folder, long sequence);                                // [R]
HRESULT GetFolder(IQPFolder* folder, long index, IQPFolder** child);                  // [R]

// IQPConference.
Bstr GetName(IQPConference* conference);                                              // text [S]
long IsLogged(IQPConference* conference);                                             // value [S]
long GetParticipantCount(IQPConference* conference);                                  // value [S]
long GetMaxParticipants(IQPConference* conference);                                   // value [S]
long IsSecure(IQPConference* conference);                                             // value [S]
long IsConference(IQPConference* conference);                                         // value [S]
long GetInviteeList(IQPConference* conference);                                       // value [S]
long ConferenceIsEqual(IQPConference* conference, IQPConference* other);              // value [S]
// [R]; the HRESULT of a success, 0 after a failure.
HRESULT GetInvitee(IQPConference* conference, long index, IQPContact** contact, long* invitee);
HRESULT ReleaseInviteeList(IQPConference* conference);
HRESULT GetParticipant(IQPConference* conference, long index, IQPContact** contact);  // raw
HRESULT AddParticipant(IQPConference* conference, const wchar_t* userId);             // [R]
HRESULT CreateMessage(IQPConference* conference, IQPSendInstantMessage** message);    // [R]
HRESULT SendInvitation(IQPConference* conference, IQPContact* contact, const wchar_t* text);  // [R]
HRESULT CreateFile(IQPConference* conference, IQPFileTransfer** file);                // [R]
HRESULT Join(IQPConference* conference);                                              // [R]
HRESULT AddContact(IQPConference* conference, IQPContact* contact);                   // [S]
HRESULT SendTyping(IQPConference* conference, long typing);                           // [S]
HRESULT Leave(IQPConference* conference);                                             // raw
HRESULT Reject(IQPConference* conference);                                            // raw
HRESULT SetConference(IQPConference* conference, IQPConference* other);               // raw

// Messages.
Bstr GetText(IQPInstantMessage* message, QPTextFormat format);                        // text [S]
HRESULT Send(IQPSendInstantMessage* message);                                         // [R]
HRESULT SetText(IQPSendInstantMessage* message, QPTextFormat format, const wchar_t* text);  // [R]
Bstr GetSenderID(IQPReceiveInstantMessage* message);                                  // text [S]
DATE GetDateTime(IQPReceiveInstantMessage* message);                                  // date [S]

// IQPFileTransfer.
Bstr GetName(IQPFileTransfer* file);                                                  // text [S]
Bstr GetSenderID(IQPFileTransfer* file);                                              // text [S]
long GetSize(IQPFileTransfer* file);                                                  // value [S]
HRESULT SetName(IQPFileTransfer* file, const wchar_t* path);                          // [R]
HRESULT Send(IQPFileTransfer* file);                                                  // [R]
HRESULT GetSizeLimits(IQPFileTransfer* file, long* sendMaximum, long* receiveMaximum);  // [R]

// IQPUserSearch.
HRESULT Search(IQPUserSearch* search, QPSearchOperator firstNameOp, const wchar_t* firstName,
               QPSearchOperator lastNameOp, const wchar_t* lastName, QPSearchOperator userIdOp,
               const wchar_t* userId, QPSearchOperator titleOp, const wchar_t* title,
               QPSearchOperator departmentOp, const wchar_t* department, long* count);  // [R]
HRESULT BasicSearch(IQPUserSearch* search, const wchar_t* name, long* count);        // [R]
HRESULT GetResult(IQPUserSearch* search, long index, IQPContact** contact);           // [S]
HRESULT Stop(IQPUserSearch* search);                                                  // [S]

// IQPArchiveSearch and its results.
HRESULT InitSearch(IQPArchiveSearch* search, const wchar_t* userId, const wchar_t* text, DATE start,
                   DATE end);                                                         // [R]
HRESULT AddParticipant(IQPArchiveSearch* search, const wchar_t* userId);              // [R]
HRESULT Search(IQPArchiveSearch* search, long start);                                 // [R]
HRESULT SearchAll(IQPArchiveSearch* search, long* total);                             // [R]
HRESULT GetResult(IQPArchiveSearch* search, IQPArchivedResult** result);              // [S]
HRESULT Stop(IQPArchiveSearch* search);                                               // [S]
long GetSessionCount(IQPArchivedResult* result);                                      // value [S]
long GetTotalHits(IQPArchivedResult* result);                                         // value [S]
long GetMaxHits(IQPArchivedResult* result);                                           // value [S]
HRESULT GetSessionSummary(IQPArchivedResult* result, long index, IQPArcSessionSummary** summary);  // raw
DATE GetStartTime(IQPArcSessionSummary* summary);                                     // date [S]
long GetParticipantCount(IQPArcSessionSummary* summary);                              // value [S]
Bstr GetParticipantID(IQPArcSessionSummary* summary, long index);                     // text [S]
Bstr GetText(IQPArcSessionSummary* summary);                                          // text [S]
HRESULT GetSession(IQPArcSessionSummary* summary, IQPArcSession** session);           // [R]
long GetEventCount(IQPArcSession* session);                                           // value [S]
HRESULT GetEvent(IQPArcSession* session, long index, IQPArcSessionEvent** event);     // [S]
QPEventType GetType(IQPArcSessionEvent* event);  // value [S] QPEventUnknown
DATE GetTime(IQPArcSessionEvent* event);                                              // date [S]
Bstr GetText(IQPArcSessionEvent* event);                                              // text [S]
Bstr GetSource(IQPArcSessionEvent* event);                                            // text [S]
Bstr GetTarget(IQPArcSessionEvent* event);                                            // text [S]

// IQPIMProvider.
Bstr GetName(IQPIMProvider* provider);                                                // text [S]
HRESULT SetClientName(IQPIMProvider* provider, const wchar_t* name);                  // raw
HRESULT GetCachedLogin(IQPIMProvider* provider, QPLoginStruct* login);                // raw
HRESULT AutoLogin(IQPIMProvider* provider, IQPUser** user);                           // raw
HRESULT Login(IQPIMProvider* provider, QPLoginStruct* login, BSTR password, IQPUser** user);  // raw
HRESULT Reconnect(IQPIMProvider* provider, IQPUser** user);                           // raw
HRESULT ArchiveLogout(IQPIMProvider* provider, IQPUser* archiveUser);                 // raw
HRESULT UpdateCachedLogin(IQPIMProvider* provider, QPLoginStruct* login, BSTR password);  // [S]
HRESULT ArchiveLogin(IQPIMProvider* provider, IQPUser* user, const wchar_t* server, long port,
                     IQPUser** archiveUser);                                          // [R]
QPErrorCode GetLastError(IQPIMProvider* provider);                                    // value [U]
long GetLastErrorValue(IQPIMProvider* provider);                                      // value [U]

// IQPUserSettings.
long CanModifySavedStatusList(IQPUserSettings* settings);                             // value [S]
long GetSavedStatusCount(IQPUserSettings* settings);                                  // value [S]
long GetPrivacyDefaultDeny(IQPUserSettings* settings);                                // value [S]
long GetPrivacyAllowedCount(IQPUserSettings* settings);                               // value [S]
long GetPrivacyDeniedCount(IQPUserSettings* settings);                                // value [S]
long CanModifyPrivacyList(IQPUserSettings* settings);                                 // value [S]
HRESULT GetSavedStatus(IQPUserSettings* settings, long index, QPPresenceState* state, BSTR* title,
                       BSTR* autoReply);                                              // raw
HRESULT SetSavedStatus(IQPUserSettings* settings, long index, QPPresenceState state, const wchar_t* title,
                       const wchar_t* autoReply);                                     // [R]
HRESULT CreateSavedStatus(IQPUserSettings* settings, QPPresenceState state, const wchar_t* title,
                          const wchar_t* autoReply);                                  // [R]
HRESULT SetPrivacyDefaultDeny(IQPUserSettings* settings, long deny);                  // [R]
HRESULT GetPrivacyAllowedEntry(IQPUserSettings* settings, long index, IQPContact** contact,
                               long* locked);  // raw
HRESULT GetPrivacyDeniedEntry(IQPUserSettings* settings, long index, IQPContact** contact,
                              long* locked);                                         // raw
HRESULT CreatePrivacyAllowedEntry(IQPUserSettings* settings, IQPContact* contact);   // raw
HRESULT RemovePrivacyAllowedEntry(IQPUserSettings* settings, IQPContact* contact);   // raw
HRESULT CreatePrivacyDeniedEntry(IQPUserSettings* settings, IQPContact* contact);    // raw
HRESULT RemovePrivacyDeniedEntry(IQPUserSettings* settings, IQPContact* contact);    // raw
HRESULT SetCustomCreated(IQPUserSettings* settings, long created);                    // raw
long GetCustomCreated(IQPUserSettings* settings);                                     // value [U]

// IQPSession and IQPLocalSettings.
HRESULT GetIMProvider(IQPSession* session, IQPIMProvider** provider);                 // raw
// The local settings object with a reference for the caller; null on failure [S].
IQPLocalSettings* GetLocalSettings(IQPSession* session);
Bstr GetConversationSavePath(IQPLocalSettings* settings);                             // text [S]
Bstr GetComposeFontName(IQPLocalSettings* settings);                                  // text [S]
Bstr GetPresenceOpenSound(IQPLocalSettings* settings);                                // text [S]
Bstr GetPresenceCloseSound(IQPLocalSettings* settings);                               // text [S]
Bstr GetFirstMessageInSound(IQPLocalSettings* settings);                              // text [S]
Bstr GetMessageInSound(IQPLocalSettings* settings);                                   // text [S]
Bstr GetMessageOutSound(IQPLocalSettings* settings);                                  // text [S]
// Values [S].
long GetAwayMinutes(IQPLocalSettings* settings);
long GetSetAway(IQPLocalSettings* settings);
long GetUseSenderFont(IQPLocalSettings* settings);
long GetPromptWhenOffline(IQPLocalSettings* settings);
long GetEmailWhenOffline(IQPLocalSettings* settings);
long GetComposeFontHeight(IQPLocalSettings* settings);
long GetComposeFontColor(IQPLocalSettings* settings);
long IsComposeFontDefined(IQPLocalSettings* settings);
long GetComposeFontBold(IQPLocalSettings* settings);
long GetComposeFontItalic(IQPLocalSettings* settings);
long GetComposeFontUnderline(IQPLocalSettings* settings);
long GetEnterKeyNewLine(IQPLocalSettings* settings);
long GetShowPresenceOpenAlert(IQPLocalSettings* settings);
long GetShowPresenceCloseAlert(IQPLocalSettings* settings);
long GetShowFirstMessageInAlert(IQPLocalSettings* settings);
long GetQuietUnlessAvailable(IQPLocalSettings* settings);
HRESULT SetConversationSavePath(IQPLocalSettings* settings, const wchar_t* path);     // [R]
// Setters [S].
HRESULT SetComposeFontName(IQPLocalSettings* settings, const wchar_t* face);
HRESULT SetPresenceOpenSound(IQPLocalSettings* settings, const wchar_t* file);
HRESULT SetPresenceCloseSound(IQPLocalSettings* settings, const wchar_t* file);
HRESULT SetFirstMessageInSound(IQPLocalSettings* settings, const wchar_t* file);
HRESULT SetMessageInSound(IQPLocalSettings* settings, const wchar_t* file);
HRESULT SetMessageOutSound(IQPLocalSettings* settings, const wchar_t* file);
HRESULT SetAwayMinutes(IQPLocalSettings* settings, long value);
HRESULT SetSetAway(IQPLocalSettings* settings, long value);
HRESULT SetUseSenderFont(IQPLocalSettings* settings, long value);
HRESULT SetPromptWhenOffline(IQPLocalSettings* settings, long value);
HRESULT SetEmailWhenOffline(IQPLocalSettings* settings, long value);
HRESULT SetComposeFontHeight(IQPLocalSettings* settings, long value);
HRESULT SetComposeFontColor(IQPLocalSettings* settings, long value);
HRESULT SetComposeFontBold(IQPLocalSettings* settings, long value);
HRESULT SetComposeFontItalic(IQPLocalSettings* settings, long value);
HRESULT SetComposeFontUnderline(IQPLocalSettings* settings, long value);
HRESULT SetEnterKeyNewLine(IQPLocalSettings* settings, long value);
HRESULT SetShowPresenceOpenAlert(IQPLocalSettings* settings, long value);
HRESULT SetShowPresenceCloseAlert(IQPLocalSettings* settings, long value);
HRESULT SetShowFirstMessageInAlert(IQPLocalSettings* settings, long value);
HRESULT SetQuietUnlessAvailable(IQPLocalSettings* settings, long value);

}  // namespace wrap

}  // namespace qpcl
