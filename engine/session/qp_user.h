// The engine's interface to what the logged-in user is and may do: identity and names, own presence,
// client settings kept in the directory, rights and limits set by the administrator, password change and
// check, and the client-version policy. Every function reads the kept login reply under the user's lock;
// none holds that lock while a request is on the wire. Text outputs count units of the interface
// encoding, terminator included; 0xD11D when a text does not fit (the output is then empty).
#pragma once

#include <cstdint>

#include "engine/session/qp_session.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_USER_API extern "C" __declspec(dllimport)
#else
#define QPENV1_USER_API extern "C"
#endif

inline constexpr QPResultCode QP_E_NOT_PERMITTED = 0xD11C;
inline constexpr QPResultCode QP_E_NO_VALUES = 0xD132;
inline constexpr QPResultCode QP_E_NO_ARCHIVE_ADDRESS = 0xD13A;

// The user's login ID when the agent names one; else CN "@" default host (the display form: the CN alone
// without a host); else the DN. The DN is empty before the first login.
QPENV1_USER_API QPResultCode QPGetUserID(QPUserHandle user, void* text, uint32_t size);
QPENV1_USER_API QPResultCode QPGetDisplayUserID(QPUserHandle user, void* text, uint32_t size);
QPENV1_USER_API QPResultCode QPGetUserDN(QPUserHandle user, void* text, uint32_t size);
// The first value of "Full Name", "Given Name", "Surname"; empty when absent, 0xD132 when without values.
QPENV1_USER_API QPResultCode QPGetUserFullName(QPUserHandle user, void* text, uint32_t size);
QPENV1_USER_API QPResultCode QPGetUserFirstName(QPUserHandle user, void* text, uint32_t size);
QPENV1_USER_API QPResultCode QPGetUserLastName(QPUserHandle user, void* text, uint32_t size);
// The user's own presence (2 right after login) and, when `text` is given, its status text.
QPENV1_USER_API QPResultCode QPGetUserStatus(QPUserHandle user, uint16_t* status, void* text, uint32_t size);
// Sends "setstatus"; the presence is kept only when the agent accepts it. Texts may be null or empty.
QPENV1_USER_API QPResultCode QPSetUserStatus(QPUserHandle user, uint16_t status, const void* statusText,
                                             const void* autoReply);
// 1 when the user may search the directory for users.
QPENV1_USER_API QPResultCode QPAreUserSearchesAllowed(QPUserHandle user, uint32_t* allowed);
// A client setting by name (without regard to case); 0xD10E when there is none.
QPENV1_USER_API QPResultCode QPGetUserClientSetting(QPUserHandle user, const void* name, void* value, uint32_t size);
// Stores a client setting in the directory ("updateattribs": a changed one sends its old value to remove
// and the new one to add). The kept setting changes only when the agent accepts it.
QPENV1_USER_API QPResultCode QPSetUserClientSetting(QPUserHandle user, const void* name, const void* value);
// Rights: 1 or 0 into *flag.
QPENV1_USER_API QPResultCode QPCanModifyContactList(QPUserHandle user, uint32_t* flag);
QPENV1_USER_API QPResultCode QPCanArchiveSearch(QPUserHandle user, uint32_t* flag);
QPENV1_USER_API QPResultCode QPIsUserArchiving(QPUserHandle user, uint32_t* flag);
QPENV1_USER_API QPResultCode QPCanModifyPassword(QPUserHandle user, uint32_t* flag);
// The archive agent's address and port; 0xD11C without archive rights, 0xD13A without an address.
QPENV1_USER_API QPResultCode QPGetArchiveAddressPort(QPUserHandle user, void* address, uint32_t size, uint16_t* port);
// Contacts (folders) in the list and the most allowed: 100 (50) when not set, at most 1000 (100). Either
// output may be null, not both.
QPENV1_USER_API QPResultCode QPGetContactLimitInfo(QPUserHandle user, uint32_t* count, uint32_t* most);
QPENV1_USER_API QPResultCode QPGetFolderLimitInfo(QPUserHandle user, uint32_t* count, uint32_t* most);
// Changes (checks) the user's password with the agent ("updateparams"); 0xD11C for a user not allowed to
// change it, nothing sent then. The texts are enciphered; clear copies are wiped.
QPENV1_USER_API QPResultCode QPChangePassword(QPUserHandle user, const void* oldPassword, const void* newPassword);
QPENV1_USER_API QPResultCode QPValidatePassword(QPUserHandle user, const void* password);
// The client-version policy: read from a login refused with 0xD14B when one was kept, else asked of the
// agent ("getausettings"). All outputs are required; each is emptied (the grace count zeroed) first.
QPENV1_USER_API QPResultCode QPGetAutoUpdateSettings(QPUserHandle user, void* version, uint32_t versionSize,
                                                     void* date, uint32_t dateSize, void* currentVersion,
                                                     uint32_t currentVersionSize, void* currentDate,
                                                     uint32_t currentDateSize, void* description,
                                                     uint32_t descriptionSize, uint16_t* graceLogins);
