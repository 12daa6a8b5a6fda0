// The engine's interface to the user's saved statuses and privacy lists, kept in the user's directory
// object. The settings handle is the user handle (QPGetUserSettings). Reads come from the kept login data;
// changes are sent to the agent without the user's lock and the kept data follow the agent's answer, so a
// refused or failed change leaves them as they were. A change of a list the administrator has locked gives
// 0xD11C and sends nothing.
#pragma once

#include <cstdint>

#include "engine/objects/qp_objects.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_SETTINGS_API extern "C" __declspec(dllimport)
#else
#define QPENV1_SETTINGS_API extern "C"
#endif

inline constexpr QPResultCode QP_E_DUPLICATE_TITLE = 0xD11E;

// Saved statuses, addressed by their position: 1 unless the administrator locked the list.
QPENV1_SETTINGS_API QPResultCode QPCanModifySavedStatusList(QPUserHandle settings, uint32_t* flag);
QPENV1_SETTINGS_API QPResultCode QPGetSavedStatusCount(QPUserHandle settings, uint32_t* count);
QPENV1_SETTINGS_API QPResultCode QPGetSavedStatus(QPUserHandle settings, uint32_t index, uint16_t* type, void* title,
                                                  uint32_t titleSize, void* message, uint32_t messageSize);
// A title already used (without regard to case) by another saved status gives 0xD11E. An empty message
// is none (on a change: the message is removed).
QPENV1_SETTINGS_API QPResultCode QPCreateSavedStatus(QPUserHandle settings, uint16_t type, const void* title,
                                                     const void* message);
QPENV1_SETTINGS_API QPResultCode QPSetSavedStatus(QPUserHandle settings, uint32_t index, uint16_t type,
                                                  const void* title, const void* message);
QPENV1_SETTINGS_API QPResultCode QPRemoveSavedStatus(QPUserHandle settings, uint32_t index);

// Privacy: default deny (everybody not allowed is blocked) and the allow and deny lists of DNs, the
// user's entries first, then the administrator's (locked: reported with *locked 1, never removed).
QPENV1_SETTINGS_API QPResultCode QPCanModifyPrivacy(QPUserHandle settings, uint32_t* flag);
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyDefaultDeny(QPUserHandle settings, uint32_t* flag);
QPENV1_SETTINGS_API QPResultCode QPSetPrivacyDefaultDeny(QPUserHandle settings, uint32_t flag);
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyAllowedCount(QPUserHandle settings, uint32_t* count);
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyDeniedCount(QPUserHandle settings, uint32_t* count);
// An entry's user ID and name (of its contact when there is one, else its DN twice). A DN over 383
// bytes gives 0xD11D.
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyAllowedEntry(QPUserHandle settings, uint32_t index, void* id,
                                                          uint32_t idSize, void* name, uint32_t nameSize,
                                                          uint32_t* locked);
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyDeniedEntry(QPUserHandle settings, uint32_t index, void* id,
                                                         uint32_t idSize, void* name, uint32_t nameSize,
                                                         uint32_t* locked);
// An entry as a contact, with one more use.
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyAllowedContact(QPUserHandle settings, uint32_t index,
                                                            QPContactHandle* contact, uint32_t* locked);
QPENV1_SETTINGS_API QPResultCode QPGetPrivacyDeniedContact(QPUserHandle settings, uint32_t index,
                                                           QPContactHandle* contact, uint32_t* locked);
// Adds a DN to the user's list (0xD127 when the user's list has it already).
QPENV1_SETTINGS_API QPResultCode QPCreatePrivacyAllowedEntry(QPUserHandle settings, const void* dn, const void* name);
QPENV1_SETTINGS_API QPResultCode QPCreatePrivacyDeniedEntry(QPUserHandle settings, const void* dn, const void* name);
QPENV1_SETTINGS_API QPResultCode QPAddPrivacyAllowedContact(QPUserHandle settings, QPContactHandle contact);
QPENV1_SETTINGS_API QPResultCode QPAddPrivacyDeniedContact(QPUserHandle settings, QPContactHandle contact);
// Removes a DN from the user's lists (0xD10E when they do not hold it; 0xD11C for an administrator's).
QPENV1_SETTINGS_API QPResultCode QPRemovePrivacyAllowedEntry(QPUserHandle settings, const void* dn);
QPENV1_SETTINGS_API QPResultCode QPRemovePrivacyDeniedEntry(QPUserHandle settings, const void* dn);
QPENV1_SETTINGS_API QPResultCode QPRemovePrivacyAllowedContact(QPUserHandle settings, QPContactHandle contact);
QPENV1_SETTINGS_API QPResultCode QPRemovePrivacyDeniedContact(QPUserHandle settings, QPContactHandle contact);
