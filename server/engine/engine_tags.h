// Field tags the messaging engine reads and writes: the client/server protocol's "QP_A_" tags and the
// directory attribute names of a user's entry. Those the Windows client engine shares (stored lists,
// conversation records) are in common/wire/shared_tags.h; the server's own follow. Tags are compared
// without regard to case (IsField, LocateField) unless a routine says otherwise.
#pragma once

#include "common/wire/shared_tags.h"

// ---- Directory model ----------------------------------------------------------------------------------

// Scope contexts (the ordered search bases of user look-ups) and the host entries of the system.
inline constexpr const char QP_A_FA_SCOPES[] = "QP_A_FA_SCOPES";
inline constexpr const char QP_A_SZ_SCOPE[] = "QP_A_SZ_SCOPE";
inline constexpr const char QP_A_FA_HOST_FIELDS[] = "QP_A_FA_HOST_FIELDS";

// Fields of a user's effective settings.
inline constexpr const char QP_A_B_NO_CONTACTS[] = "QP_A_B_NO_CONTACTS";
inline constexpr const char QP_A_B_NO_CUSTOMS[] = "QP_A_B_NO_CUSTOMS";
inline constexpr const char QP_A_B_NO_PRIVACY[] = "QP_A_B_NO_PRIVACY";
inline constexpr const char QP_A_FA_INFO_DISPLAY_ARRAY[] = "QP_A_FA_INFO_DISPLAY_ARRAY";
inline constexpr const char QP_A_SZ_DEFAULT_HOST_NAME[] = "QP_A_SZ_DEFAULT_HOST_NAME";
inline constexpr const char QP_A_SZ_AUTH_ATTRIBUTE[] = "QP_A_SZ_AUTH_ATTRIBUTE";
inline constexpr const char QP_A_SZ_ARCHIVE_RIGHTS_GRANTED[] = "QP_A_SZ_ARCHIVE_RIGHTS_GRANTED";
inline constexpr const char QP_A_SZ_ARC_ADDRESS[] = "QP_A_SZ_ARC_ADDRESS";
inline constexpr const char QP_A_UW_ARC_PORT[] = "QP_A_UW_ARC_PORT";

// System attributes read by the directory model.
inline constexpr const char ATTR_SCOPE_CONTEXT_LIST[] = "vqpScopeContextList";
inline constexpr const char ATTR_HOST_NAME[] = "vqpHostName";
inline constexpr const char ATTR_SCOPE_PROFILE_DN[] = "vqpScopeProfileDN";
inline constexpr const char ATTR_POLICY_DN[] = "vqpPolicyDN";
inline constexpr const char ATTR_SERVICES[] = "vqpServices";
inline constexpr const char ATTR_LOCKED_ATTR_LIST[] = "vqpLockedAttrList";
inline constexpr const char ATTR_INFORMATION_DISPLAY_LIST[] = "vqpInformationDisplayList";
inline constexpr const char ATTR_DEFAULT_HOST[] = "vqpDefaultHost";
inline constexpr const char ATTR_LAST_LOGIN[] = "vqpLastLogin";
inline constexpr const char ATTR_ARCHIVE_ACL[] = "vqpArchiveACL";
inline constexpr const char ATTR_BLOCKING[] = "vqpBlocking";
inline constexpr const char ATTR_BLOCKING_ADMIN_ALLOW_LIST[] = "vqpBlockingAdminAllowList";
inline constexpr const char ATTR_BLOCKING_ADMIN_ALLOW_EXT_LIST[] = "vqpBlockingAdminAllowExtList";
inline constexpr const char ATTR_BLOCKING_ADMIN_DENY_LIST[] = "vqpBlockingAdminDenyList";
inline constexpr const char ATTR_BLOCKING_ADMIN_DENY_EXT_LIST[] = "vqpBlockingAdminDenyExtList";

// Login request fields.
inline constexpr const char QP_A_PARM1[] = "QP_A_PARM1";                // enciphered "user:dn:password"
inline constexpr const char QP_A_SZ_USERID[] = "QP_A_SZ_USERID";
inline constexpr const char QP_A_SZ_CREDENTIALS[] = "QP_A_SZ_CREDENTIALS";
inline constexpr const char QP_A_UD_BUILD[] = "QP_A_UD_BUILD";
inline constexpr const char QP_A_SZ_USER_AGENT[] = "QP_A_SZ_USER_AGENT";

// Settings, credentials, status and privacy requests.
inline constexpr const char QP_A_PARM2[] = "QP_A_PARM2";  // enciphered old password
inline constexpr const char QP_A_PARM3[] = "QP_A_PARM3";  // enciphered new password
inline constexpr const char QP_A_SZ_NEW_CREDENTIALS[] = "QP_A_SZ_NEW_CREDENTIALS";
inline constexpr const char QP_A_SZ_STATUS_TEXT[] = "QP_A_SZ_STATUS_TEXT";
inline constexpr const char QP_A_SZ_BLOCKING_ALLOW_ITEM[] = "QP_A_SZ_BLOCKING_ALLOW_ITEM";
inline constexpr const char QP_A_SZ_BLOCKING_DENY_ITEM[] = "QP_A_SZ_BLOCKING_DENY_ITEM";
inline constexpr const char QP_A_H_REFERENCE[] = "QP_A_H_REFERENCE";
inline constexpr const char QP_A_UW_STATUS[] = "QP_A_UW_STATUS";
inline constexpr const char QP_A_FA_DN[] = "QP_A_FA_DN";
inline constexpr const char QP_A_FA_RESULTS[] = "QP_A_FA_RESULTS";
inline constexpr const char ATTR_PASSWORD_CHANGE[] = "vqpPasswordChange";
