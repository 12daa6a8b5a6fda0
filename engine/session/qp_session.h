// The engine's session interface: start and stop of the engine, the text encoding of the interface, and
// the user object (a session with one messaging agent): login, logout, user agent, keep-alive, and the
// agent's address. Every function returns a result code; a required pointer that is null gives 0xD101.
// Texts are 8-bit or UTF-16 by the engine-wide encoding; output sizes count units of that encoding,
// terminator included.
#pragma once

#include <cstdint>

#include "common/wire/event_types.h"
#include "server/base/types.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_SESSION_API extern "C" __declspec(dllimport)
#else
#define QPENV1_SESSION_API extern "C"
#endif

using QPResultCode = uint32_t;
// A user (session) object; null when none.
using QPUserHandle = MM_VOID;
// The record of a user's agent address.
using QPServerHandle = MM_VOID;
// An event handed to the application's callback; valid for the callback's duration.
using QPEventHandle = MM_VOID;
// The application's event callback: (event, event type, the context given at login). For type 120 (a
// connect still waiting) a non-zero result gives the connect up; other results are not used. It runs on
// the session's listener thread, and must not log in, log out or release its own user.
using QPEventCallback = int32_t (*)(QPEventHandle event, uint32_t type, uintptr_t context);

inline constexpr QPResultCode QP_W_LOGIN_WARNING = 0xD10B;
inline constexpr QPResultCode QP_E_FIELD_MISSING = 0xD10E;
inline constexpr QPResultCode QP_E_WRONG_OBJECT = 0xD117;
inline constexpr QPResultCode QP_E_UNACCEPTABLE_TEXT = 0xD11A;
inline constexpr QPResultCode QP_E_PROTOCOL = 0xD130;
inline constexpr QPResultCode QP_E_OBJECT_GONE = 0xD137;
inline constexpr QPResultCode QP_E_LOGIN_REFUSED_KEPT = 0xD14B;
inline constexpr QPResultCode QP_E_ALREADY_LOGGED_IN = 0xD14D;
inline constexpr QPResultCode QP_E_NOT_CONNECTED = 0x890F;
inline constexpr QPResultCode QP_E_HANDSHAKE = 0x8922;

// Counted start of the engine: the first call starts the memory manager and the field allocator (0x8101
// when it cannot). Counted stop: the last call releases every user still logged in (without telling the
// agents) and stops both; always 0. Called by one thread before and after the sessions.
QPENV1_SESSION_API QPResultCode QPInitialize();
QPENV1_SESSION_API QPResultCode QPDeInitialize();
// 1 or 2 select UTF-16 (stored as 1); anything else 8-bit text (0). Always 0.
QPENV1_SESSION_API QPResultCode QPGetTextEncoding(uint16_t* encoding);
QPENV1_SESSION_API QPResultCode QPSetTextEncoding(uint16_t encoding);

// A new user object, not logged in; the caller frees it with QPLogout or QPReleaseUser.
QPENV1_SESSION_API QPResultCode QPCreateUser(QPUserHandle* user);
// The client's name and version sent at login: 3 to 33 characters with a "/" and without blanks, "(",
// ")" or ";" (trailing blanks are cut first); else 0xD11A (0xD101 when empty).
QPENV1_SESSION_API QPResultCode QPSetUserAgent(QPUserHandle user, const void* text);
QPENV1_SESSION_API QPResultCode QPGetUserAgent(QPUserHandle user, void* text, uint32_t size);
// Logs in to the agent at server:port (TLS first). *user null: a new user object is made and handed out
// on success; a given user must not be logged in (0xD14D). Returns 0, 0xD10B (accepted with a warning),
// the agent's refusal (0xD149 bad password ...), 0xD14B (refused; the reply is kept for the update
// settings), a transport code (0x8922 handshake or certificate refused, 0x89xx) or 0xD130.
QPENV1_SESSION_API QPResultCode QPLogin(const void* userId, const void* password, const void* dn, const void* server,
                                        uint16_t port, QPEventCallback callback, uintptr_t context,
                                        QPUserHandle* user);
// Sends "logout" and frees the user whatever happens; the result tells whether the agent heard it.
QPENV1_SESSION_API QPResultCode QPLogout(QPUserHandle* user);
// Frees the user without telling the agent; a null handle is accepted.
QPENV1_SESSION_API QPResultCode QPReleaseUser(QPUserHandle* user);
// 1 when the current connection uses TLS.
QPENV1_SESSION_API QPResultCode QPIsUserSecure(QPUserHandle user, uint32_t* secure);
// Sends "ping" when the agent knows it and the last exchange is more than a minute old; else nothing.
QPENV1_SESSION_API QPResultCode QPPing(QPUserHandle user);
// The keep-alive interval the agent asks for, in minutes (10 when it named none).
QPENV1_SESSION_API QPResultCode QPGetServerKeepAlive(QPUserHandle user, uint32_t* minutes);
// The user's server record (read with QPGetServerInfo); it counts one more use.
QPENV1_SESSION_API QPResultCode QPGetUserServer(QPUserHandle user, QPServerHandle* server);
// The handle of the user-settings functions: the user handle itself.
QPENV1_SESSION_API QPResultCode QPGetUserSettings(QPUserHandle user, QPUserHandle* settings);
// Sets the user's presence status with an optional status text and auto-reply text ("setstatus"); the
// transport's code or the agent's result.
QPENV1_SESSION_API QPResultCode QPSetUserStatus(QPUserHandle user, uint16_t status, const void* text,
                                                const void* autoReply);
// The agent's address (0xD11D when it does not fit; empty when none) and port.
QPENV1_SESSION_API QPResultCode QPGetServerInfo(QPServerHandle server, void* address, uint32_t size, uint16_t* port);
// Words for a result that its code alone does not explain to a user, to show beside it: for 0x8922 from
// the last login on this thread, whether the agent's certificate was not trusted (and which settings file
// and entry decide the trust) or the agent completed no TLS handshake; for 0x8912, that the agent did not
// answer in time and may still carry the request out. An empty text when the engine has nothing to add.
// Ask on the thread that got the result. 0, or 0xD11D when the words do not fit (the text is then empty).
QPENV1_SESSION_API QPResultCode QPGetResultDetail(QPResultCode code, void* text, uint32_t size);
