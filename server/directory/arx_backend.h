// The direct-access back-end of directory access (back-end type 1): reaches the directory through its
// own client SDK, libarxsdk, loaded by path at run time. One library record per loaded SDK holds the base
// context (logged in under the agent's identity) that pooled sessions duplicate; a session is a duplicate
// of it or a context logged in as a user. Names cross the SDK as UTF-16; every SDK status is kept as the
// session's last status. Every routine returns a 16-bit code (dir_result_codes.h, 0xAExx).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/arxsdk/arxsdk.h"
#include "server/base/fields.h"
#include "server/base/library_loader.h"
#include "server/directory/directory.h"

inline constexpr const char* DIRZRK_SDK_PATH = "/opt/varden/Arbordex/lib/libarxsdk.so.1";
inline constexpr const char* DIRZRK_SDK_NAME = "libarxsdk.so.1";
inline constexpr const char* DIRZRK_HOST_CONFIG = "/etc/arx.conf";

// The entry points in the order they are resolved, and whether each is required.
#define DIRZRK_ENTRY_POINTS(X)                                                                               \
    X(ZRSInit, true) X(ZRSExit, true) X(ZRKFreeContext, true) X(ZRKDuplicateContext, true)                 \
    X(ZRKCreateContext, true) X(ZRKSetContextLocale, true) X(ZRKSetContextFlags, true)                      \
    X(ZRKSetContextFlagSet, false) X(ZRKSetContextBaseDN, true) X(ZRKResolveName, true) X(ZRKLogin, true) \
    X(ZRKAuthenticateConnection, true) X(ZRKReadToBuffer, true) X(ZRKModifyEntry, true)                    \
    X(ZRKSearchToCB, true) X(ZRKIteratorToCB, false) X(ZRKGetEntryInfo, true) X(ZRKVerifyPassword, true)  \
    X(ZRKChangePassword, true) X(ZRKModifyRDN, true) X(ZRKCreateEntry, true) X(ZRKRemoveEntry, true)      \
    X(ZRKListToBuffer, true) X(ZRKListContainableClassesToCB, true) X(ZRKDefineAttribute, true)           \
    X(ZRKRemoveAttributeDefinition, true) X(ZRKDefineClass, true) X(ZRKAddOptionalsToClass, true)         \
    X(ZRKModifyClassDefinition, true) X(ZRKRemoveClass, true) X(ZRKReadAttrDef, true)                      \
    X(ZRKReadClassDefToBuffer, true) X(ZRKReadClassDefToCB, true) X(ZRKConnectToServerByName, true)       \
    X(ZRKGetServerName, true) X(ZRKConnectToReferral, true) X(ZRKPing, true) X(ZRKGenerateKeyPair, true)

struct DirZRKApi {
#define DIRZRK_API_FIELD(name, required) decltype(&::name) name = nullptr;
    DIRZRK_ENTRY_POINTS(DIRZRK_API_FIELD)
#undef DIRZRK_API_FIELD
};

// The library record; its address is the pool's back-end library.
struct DirZRKLibrary {
    std::mutex lock;  // the base context and the server data
    ZRK_CONTEXT baseContext = ZRK_NO_CONTEXT;
    std::string serverName;  // at most 256 characters
    std::string treeName;    // at most 32 characters
    int32_t baseStatus = 0;
    ZRKNetAddress serverAddress{};
    uint32_t useUserAuth = 0;
    std::string configuredAddress;  // at most 256 characters
    VHB_LIBRARY library = nullptr;
    DirZRKApi api;
};

// A pooled session; its address is the request's session.
struct DirZRKSession {
    DirZRKLibrary* library = nullptr;
    ZRK_CONTEXT context = ZRK_NO_CONTEXT;
    int32_t lastStatus = 0;
    bool userLogin = false;
    bool marked = false;
};

// ---- Library, settings and server data (arx_load.cpp) --------------------------------------------------

RESULT DirZRKLoad(void** library);
RESULT DirZRKUnload(void** library);
RESULT DirZRKApplySetting(void* library, FIELD* field);
RESULT DirZRKGetUserAuth(DirRequest* request, uint32_t* flag);
RESULT DirZRKGetServerInfo(DirRequest* request, char* serverName, char* treeName);
// A server name without a leading "," and without everything from ",T=" (or ",t=") on.
std::string DirZRKStripTreeName(const std::string& name);
// Tree and server name from the host configuration text (false unless exactly three key lines match).
bool DirZRKParseHostConfig(const std::string& text, std::string* treeName, std::string* serverName);
// "host[:port]" into an SDK address. 0xAE06 when the host is neither an address, a known host name nor
// a network number of hexadecimal digits.
RESULT DirZRKParseAddress(const char* text, ZRKNetAddress* address);

// ---- Sessions (arx_session.cpp) ------------------------------------------------------------------------

RESULT DirZRKOpenSession(DirRequest* request, const char* user, const char* password, int poolFlag, int* expired);
RESULT DirZRKReopenSession(DirRequest* request);
RESULT DirZRKCloseSession(void** session);
int DirZRKDiscardUserSession(void** session);
RESULT DirZRKMarkSession(void* session);
int DirZRKIsSessionMarked(void* session);
int DirZRKLastStatus(DirRequest* request);
RESULT DirZRKCanonicalName(DirRequest* request, const char* name, int* isDn, char* buffer);
// The session of a request with a context, or null with *rc set (0xAE01, 0xAE02, 0xAE0F).
DirZRKSession* DirZRKSessionOf(DirRequest* request, RESULT* rc);
// Resolves `name` on the session's context with `need` (+64) and authenticates its connection.
RESULT DirZRKResolve(DirZRKSession* session, const char* name, uint32_t need);
// UTF-16 form of a UTF-8 text, and back.
std::u16string DirZRKWide(const char* text);
std::string DirZRKNarrow(const ZRK_UNIT* text);
inline const ZRK_UNIT* DirZRKUnits(const std::u16string& text)
{
    return reinterpret_cast<const ZRK_UNIT*>(text.c_str());
}
// Delimiter sets.
inline constexpr ZRK_UNIT DIRZRK_COMMA_TYPED_DELIMS[] = {'1', '1', ',', ',', '+', '=', '*', '\'', 0};
inline constexpr ZRK_UNIT DIRZRK_DOT_DELIMS[] = {'0', '1', '.', '.', '+', '=', '*', '\'', 0};
inline constexpr ZRK_UNIT DIRZRK_SLASH_DELIMS[] = {'0', '1', '.', '\\', '+', '=', '*', '\'', 0};

// ---- Operations (arx_operations.cpp, arx_search.cpp) ---------------------------------------------------

RESULT DirZRKRead(DirRequest* request, const char* dn, FIELD** fields);
RESULT DirZRKModify(DirRequest* request, const char* dn, FIELD* changes);
RESULT DirZRKSearch(DirRequest* request, const char* className, const char* base, uint8_t scope, FIELD* filter,
                    FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count);
RESULT DirZRKEntryExists(DirRequest* request, const char* dn);
RESULT DirZRKGetEntryInfo(DirRequest* request, const char* dn, char* className, char* name);
RESULT DirZRKVerifyPassword(DirRequest* request, const char* dn, const char* password, int* expired);
RESULT DirZRKChangePassword(DirRequest* request, const char* dn, const char* oldPassword, const char* newPassword);
RESULT DirZRKSetPassword(DirRequest* request, const char* dn, const char* password);
RESULT DirZRKRename(DirRequest* request, const char* dn, const char* newName);
RESULT DirZRKCreate(DirRequest* request, const char* className, const char* dn, FIELD* attributes,
                    FIELD_OBJECT** list);
RESULT DirZRKDelete(DirRequest* request, const char* dn, int subtree);
RESULT DirZRKListContainableClasses(DirRequest* request, const char* className, FIELD** result);
// Adds one value to a field array read from the SDK: a second value makes the field multi-valued.
RESULT DirZRKAddValue(FIELD** fields, const std::string& tag, const std::string& value, uint32_t syntax);

// ---- Schema definitions (arx_schema.cpp) ----------------------------------------------------------------
// Run on the session's context with the identity it is logged in as. Lists are null-ended (null: none).

// 0xAE01 for a syntax other than 1 or 3; 0xAE0D refused.
RESULT DirZRKDefineAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                             int syncImmediate, const char* oid);
RESULT DirZRKDeleteAttribute(DirRequest* request, const char* name);  // 0xA707
RESULT DirZRKDefineClass(DirRequest* request, const char* className, int container, int effective,
                         const char* superClass, const char* const* containment, const char* naming,
                         const char* const* mandatory, const char* const* optional, const char* oid);  // 0xAE0D
RESULT DirZRKAddOptionalAttribute(DirRequest* request, const char* attribute, const char* className);     // 0xA708
RESULT DirZRKRemoveOptionalAttribute(DirRequest* request, const char* attribute, const char* className);  // 0xA707
RESULT DirZRKDeleteClass(DirRequest* request, const char* className);                                     // 0xA707
// A definition that does not exist answers 0 with *defined 0; a failed read is 0xAE10.
RESULT DirZRKCheckAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued, int* defined,
                            int* matches);
RESULT DirZRKCheckClass(DirRequest* request, const char* className, int container, int effective,
                        const char* superClass, const char* const* containment, const char* naming,
                        const char* const* mandatory, int* defined, int* matches);
RESULT DirZRKClassHasAttribute(DirRequest* request, const char* className, const char* attribute, int* present,
                               int* optional);
