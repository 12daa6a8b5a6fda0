// Client result codes: what the messaging engine, the archive agent and the Windows client engine return
// themselves (high byte 0xD1, and 0xB1 of the directory model), which the client/server protocol hands to
// clients unchanged. One name per code: both ends and the stored-list and conversation libraries use
// these. Codes of the layers below pass through as they come and keep their names in their own headers
// (memory 0x81xx, semaphores 0x86xx, field arrays 0xABxx, number conversion 0xAAxx, ...).
#pragma once

#include "server/base/types.h"

inline constexpr RESULT QP_ERR_BAD_PARAMETER = 0xD101;    // a required argument is missing or unusable
inline constexpr RESULT QP_ERR_BAD_CHARACTER = 0xD105;    // a value holds a character its stored form cannot
inline constexpr RESULT QP_ERR_LIST_MULTIVALUED = 0xD10F;  // a list field that should nest items is multi-valued
inline constexpr RESULT QP_ERR_TEXT_TOO_LONG = 0xD12D;     // a text longer than its field may hold

// Codes of the directory model (user look-up, login and settings).
inline constexpr RESULT QP_ERR_USER_ARGUMENT = 0xB101;   // a required argument of a user operation is missing
inline constexpr RESULT QP_ERR_USER_NOT_FOUND = 0xB103;  // no directory entry for the login name
inline constexpr RESULT QP_ERR_USER_DISABLED = 0xB104;   // the effective settings do not enable the services
inline constexpr RESULT QP_ERR_UNKNOWN_HOST = 0xB106;    // the host part of "name@host" names no known host

// Codes of the engine's lifecycle and per-user limits.
inline constexpr RESULT QP_ERR_CONTACT_LIMIT = 0xD129;  // the contact list would pass the user's limit
inline constexpr RESULT QP_ERR_FOLDER_LIMIT = 0xD12C;   // the folders would pass the user's limit

// Codes of user records and sessions.
inline constexpr RESULT QP_ERR_BAD_CREDENTIAL_TEXT = 0xD12F;  // the enciphered credentials hold no ":"
inline constexpr RESULT QP_ERR_NO_RECORD_LOCK = 0xD137;       // the record is gone, or never had a write lock
inline constexpr RESULT QP_ERR_NO_USER_RECORD = 0xD138;       // no record for the DN
inline constexpr RESULT QP_ERR_MISSING_CREDENTIALS = 0xD146;  // user ID or password missing or empty
inline constexpr RESULT QP_ERR_LOGIN_REFUSED = 0xD149;        // the agent refused the login (wrong name or password)
inline constexpr RESULT QP_ERR_SESSION_ACTIVE = 0xD14D;        // the user's session is in use elsewhere
inline constexpr RESULT QP_ERR_NO_CLIENT_ADDRESS = 0xD161;     // the client's address cannot be told
inline constexpr RESULT QP_ERR_NO_DIRECTORY = 0xD10A;         // the engine has no directory access object

// Codes of settings, presence, privacy and contact lists.
inline constexpr RESULT QP_ERR_ATTRIBUTE_NOT_FOUND = 0xD10E;  // a required field or item is missing
inline constexpr RESULT QP_ERR_NOT_PERMITTED = 0xD11C;        // locked by the administrator, or not the user's own
inline constexpr RESULT QP_ERR_OBJECT_NOT_FOUND = 0xD124;     // the directory holds no such entry
inline constexpr RESULT QP_ERR_DUPLICATE_ITEM = 0xD127;       // the value is in the list already
inline constexpr RESULT QP_ERR_SELF = 0xD128;                 // the user's own DN where another user's is needed
inline constexpr RESULT QP_ERR_NOT_OWN_DN = 0xD131;           // a credential change for another user's DN
inline constexpr RESULT QP_ERR_BLOCKED_BY_PRIVACY = 0xD139;   // the user's privacy does not let the requester see it
inline constexpr RESULT QP_ERR_DUPLICATE_FOLDER = 0xD126;     // a folder of that name exists in the parent
inline constexpr RESULT QP_ERR_EMPTY_NAME = 0xD132;           // a name value that is empty

// Codes of lists, objects and searches.
inline constexpr RESULT QP_ERR_SEARCH_ALREADY_RUN = 0xD113;  // the search has been run already, or runs now
inline constexpr RESULT QP_ERR_INDEX_RANGE = 0xD116;         // an index at or past the count
inline constexpr RESULT QP_ERR_WRONG_OBJECT = 0xD117;        // an object or record of another kind than asked
inline constexpr RESULT QP_ERR_NOT_FOUND = 0xD118;           // no such item, object or conference
