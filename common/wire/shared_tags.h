// Field tags both ends of the client/server protocol read and write: the "QP_A_" tags of the stored lists
// and of conversation records, and the attributes of a user's directory entry that hold those lists and
// the names records carry. The messaging engine, the archive agent and the Windows client engine take
// them from here. Tags are compared without regard to case (IsField, LocateField) unless a routine says
// otherwise.
#pragma once

// ---- Client/server protocol tags ----------------------------------------------------------------------

// Stored lists as clients see them.
inline constexpr const char QP_A_FA_CONTACT_LIST[] = "QP_A_FA_CONTACT_LIST";
inline constexpr const char QP_A_FA_FOLDER[] = "QP_A_FA_FOLDER";
inline constexpr const char QP_A_FA_CONTACT[] = "QP_A_FA_CONTACT";
inline constexpr const char QP_A_FA_UNKNOWN[] = "QP_A_FA_UNKNOWN";
inline constexpr const char QP_A_FA_CLIENT_SETTINGS[] = "QP_A_FA_CLIENT_SETTINGS";
inline constexpr const char QP_A_FA_CUSTOM_STATUSES[] = "QP_A_FA_CUSTOM_STATUSES";
inline constexpr const char QP_A_FA_STATUS[] = "QP_A_FA_STATUS";

// Fields of contact-list items and custom statuses.
inline constexpr const char QP_A_SZ_OBJECT_ID[] = "QP_A_SZ_OBJECT_ID";
inline constexpr const char QP_A_SZ_PARENT_ID[] = "QP_A_SZ_PARENT_ID";
inline constexpr const char QP_A_SZ_SEQUENCE_NUMBER[] = "QP_A_SZ_SEQUENCE_NUMBER";
inline constexpr const char QP_A_SZ_TYPE[] = "QP_A_SZ_TYPE";
inline constexpr const char QP_A_SZ_STATUS[] = "QP_A_SZ_STATUS";
inline constexpr const char QP_A_SZ_DN[] = "QP_A_SZ_DN";
inline constexpr const char QP_A_SZ_DISPLAY_NAME[] = "QP_A_SZ_DISPLAY_NAME";
inline constexpr const char QP_A_SZ_COMMENT[] = "QP_A_SZ_COMMENT";
inline constexpr const char QP_A_SZ_MESSAGE_BODY[] = "QP_A_SZ_MESSAGE_BODY";

// Conversation records.
inline constexpr const char QP_A_FA_CONVERSATION[] = "QP_A_FA_CONVERSATION";
inline constexpr const char QP_A_FA_PARTICIPANTS[] = "QP_A_FA_PARTICIPANTS";
inline constexpr const char QP_A_FA_USER_DETAILS[] = "QP_A_FA_USER_DETAILS";
inline constexpr const char QP_A_FA_EVENT[] = "QP_A_FA_EVENT";
inline constexpr const char QP_A_FA_TARGET[] = "QP_A_FA_TARGET";
inline constexpr const char QP_A_UD_DATE[] = "QP_A_UD_DATE";
inline constexpr const char QP_A_UD_EVENT[] = "QP_A_UD_EVENT";
inline constexpr const char QP_A_UD_MESSAGE_TYPE[] = "QP_A_UD_MESSAGE_TYPE";
inline constexpr const char QP_A_SZ_MESSAGE_TEXT[] = "QP_A_SZ_MESSAGE_TEXT";

// ---- Directory attributes of a user's entry -----------------------------------------------------------

inline constexpr const char ATTR_GIVEN_NAME[] = "Given Name";
inline constexpr const char ATTR_SURNAME[] = "Surname";
inline constexpr const char ATTR_FULL_NAME[] = "Full Name";

inline constexpr const char ATTR_CONTACT_LIST[] = "vqpContactList";
inline constexpr const char ATTR_CLIENT_SETTINGS[] = "vqpClientSettings";
inline constexpr const char ATTR_CUSTOM_STATUS_LIST[] = "vqpCustomStatusList";

inline constexpr const char ATTR_BLOCKING_ALLOW_LIST[] = "vqpBlockingAllowList";
inline constexpr const char ATTR_BLOCKING_ALLOW_EXT_LIST[] = "vqpBlockingAllowExtList";
inline constexpr const char ATTR_BLOCKING_DENY_LIST[] = "vqpBlockingDenyList";
inline constexpr const char ATTR_BLOCKING_DENY_EXT_LIST[] = "vqpBlockingDenyExtList";
