// The interface of libarxsdk, the directory's own client SDK: contexts that are connected to a directory
// server and logged in, names resolved to entries, and reads, searches and changes of the resolved entry.
// Every text crosses this interface as UTF-16 (ZRK_UNIT, ended by a 0 unit); every call returns a signed
// status, 0 for success. This build of the SDK does its work over LDAP. The header is shared by the SDK
// and by the direct-access back-end of directory access, which loads the library by path and resolves the
// entry points by name.
//
// Servers: a context is connected to an address (ZRKConnectToReferral) or by the server's name
// (ZRKConnectToServerByName), which this build looks up among the "tqv.arx.server-address=HOST:PORT"
// lines of the host configuration file /etc/arx.conf (relocated under $QP_ROOT). A context that was never
// connected uses the first server this process has reached. Passwords are never kept: a login binds a
// connection of the context's own, and password checks bind a connection that is closed again.
#pragma once

#include <cstdint>

using ZRK_UNIT = uint16_t;
using ZRK_CONTEXT = int32_t;   // -1 = none
using ZRK_STATUS = int32_t;

inline constexpr ZRK_CONTEXT ZRK_NO_CONTEXT = -1;

// Statuses.
inline constexpr ZRK_STATUS ZRK_OK = 0;
inline constexpr ZRK_STATUS ZRK_STOP = -17;               // a callback ends the search
inline constexpr ZRK_STATUS ZRK_NO_MEMORY_CB = -150;      // a callback ran out of memory
inline constexpr ZRK_STATUS ZRK_BAD_PASSWORD = -222;
inline constexpr ZRK_STATUS ZRK_PASSWORD_EXPIRED = -223;  // the password is right but has expired
inline constexpr ZRK_STATUS ZRK_BAD_CONTEXT = -303;       // no such context, or it is not connected
inline constexpr ZRK_STATUS ZRK_BAD_PARAMETER = -331;
inline constexpr ZRK_STATUS ZRK_NO_MEMORY = -350;
inline constexpr ZRK_STATUS ZRK_NO_SUCH_ENTRY = -601;
inline constexpr ZRK_STATUS ZRK_NO_SUCH_ATTRIBUTE = -603;
inline constexpr ZRK_STATUS ZRK_NO_SUCH_CLASS = -604;
inline constexpr ZRK_STATUS ZRK_ENTRY_EXISTS = -606;
inline constexpr ZRK_STATUS ZRK_MISSING_MANDATORY = -609;
inline constexpr ZRK_STATUS ZRK_SYNTAX_VIOLATION = -613;
inline constexpr ZRK_STATUS ZRK_TRANSPORT_FAILURE = -625;
inline constexpr ZRK_STATUS ZRK_NOT_LEAF = -629;
inline constexpr ZRK_STATUS ZRK_UNKNOWN_SERVER = -630;
inline constexpr ZRK_STATUS ZRK_NO_REFERRALS = -634;       // no server of the tree is known yet
inline constexpr ZRK_STATUS ZRK_INVALID_REQUEST = -641;
inline constexpr ZRK_STATUS ZRK_DEFINITION_EXISTS = -645;  // a schema definition of the name exists, or the
                                                            // attribute is already in the class
inline constexpr ZRK_STATUS ZRK_BUFFER_FULL = -649;
inline constexpr ZRK_STATUS ZRK_NO_ACCESS = -672;
inline constexpr ZRK_STATUS ZRK_NOT_IMPLEMENTED = -699;
inline constexpr ZRK_STATUS ZRK_ITERATOR_END = -765;       // normal ends of an iterator search
inline constexpr ZRK_STATUS ZRK_ITERATOR_DONE = -767;

// Value syntaxes.
inline constexpr uint32_t ZRK_SYNTAX_DN = 1;
inline constexpr uint32_t ZRK_SYNTAX_CI_STRING = 3;
inline constexpr uint32_t ZRK_SYNTAX_OCTETS = 9;          // not text: skipped by the back-end
inline constexpr uint32_t ZRK_SYNTAX_CLASS_NAME = 20;

// Context flags (ZRKSetContextFlags(on, off)).
inline constexpr uint32_t ZRK_FLAG_TYPELESS_OUT = 4;      // names given back without types
inline constexpr uint32_t ZRK_FLAG_CANONICALIZE = 128;

// Resolve needs (ZRKResolveName).
inline constexpr uint32_t ZRK_RESOLVE_READ = 2;
inline constexpr uint32_t ZRK_RESOLVE_WRITE = 4;
inline constexpr uint32_t ZRK_RESOLVE_DEREF = 64;

// Network addresses.
inline constexpr uint32_t ZRK_ADDR_IPX = 0;
inline constexpr uint32_t ZRK_ADDR_UDP = 8;
inline constexpr uint32_t ZRK_ADDR_TCP = 9;               // 2-byte port (network order), 4-byte IPv4
inline constexpr uint16_t ZRK_DEFAULT_PORT = 524;

struct ZRKNetAddress {
    uint32_t type;
    uint32_t length;  // bytes used of `bytes`
    uint8_t bytes[32];
};

// ZRKReadToBuffer: the request record (only `names` is used: a null-ended list, or null for every
// attribute) and the items written into the caller's buffer. Item texts stay valid until the next read
// on the context.
struct ZRKReadRequest {
    uint32_t reserved0;
    const ZRK_UNIT* const* names;
    uint32_t reserved2;
    uint32_t reserved3;
    uint32_t reserved4;
};
struct ZRKReadItem {
    uint32_t syntax;
    const ZRK_UNIT* attribute;
    const ZRK_UNIT* value;
};

// ZRKModifyEntry change records.
inline constexpr uint32_t ZRK_CHANGE_ADD_VALUE = 2;
inline constexpr uint32_t ZRK_CHANGE_REMOVE_VALUE = 3;
inline constexpr uint32_t ZRK_CHANGE_OVERWRITE_VALUE = 5;
inline constexpr uint32_t ZRK_CHANGE_CLEAR_ATTRIBUTE = 6;
struct ZRKChange {
    uint32_t type;
    const ZRK_UNIT* attribute;
    uint32_t syntax;
    uint32_t valueUnits;  // without the terminating 0
    const ZRK_UNIT* value;
};

// ZRKCreateEntry attribute items; flag 2 marks a further value of the attribute of the item before.
inline constexpr uint32_t ZRK_ITEM_MORE_VALUES = 2;
struct ZRKAttrItem {
    uint32_t flag;
    uint32_t syntax;
    uint32_t valueBytes;  // without the terminating 0
    const ZRK_UNIT* attribute;
    const ZRK_UNIT* value;
};

// Search filter tree.
inline constexpr uint32_t ZRK_NODE_ITEM = 0;
inline constexpr uint32_t ZRK_NODE_OR = 1;
inline constexpr uint32_t ZRK_NODE_AND = 2;
inline constexpr uint32_t ZRK_NODE_NOT = 3;
inline constexpr uint32_t ZRK_TOKEN_EQUAL = 7;  // "*" in the value matches any text
inline constexpr uint32_t ZRK_TOKEN_GREATER_OR_EQUAL = 8;
inline constexpr uint32_t ZRK_TOKEN_LESS_OR_EQUAL = 9;
inline constexpr uint32_t ZRK_TOKEN_PRESENT = 15;
struct ZRKFilterNode {
    uint32_t kind;
    void* pointer;  // ZRKFilterItem for ZRK_NODE_ITEM, else ZRKFilterGroup
};
struct ZRKFilterGroup {
    uint32_t count;
    ZRKFilterNode* nodes;
};
struct ZRKFilterItem {
    uint32_t token;
    uint32_t syntax;
    uint32_t valueBytes;  // without the terminating 0
    const ZRK_UNIT* attribute;
    const ZRK_UNIT* value;
};

// Search request (ZRKSearchToCB); the base is the context's resolved entry. Scope 0 the base alone,
// 1 one level, 2 the subtree. Limit 0 = none.
struct ZRKSearchRequest {
    uint32_t scope;
    uint32_t derefAliases;
    uint32_t infoType;
    uint32_t limit;
    uint32_t bufferSize;
    uint32_t allValues;
    const ZRK_UNIT* const* attributes;  // null-ended; null = every attribute
    ZRKFilterNode* filter;              // null = every entry
};

// Search callbacks: each answers 0 to go on; anything else ends the search with that status.
using ZRK_ENTRY_INFO_CB = ZRK_STATUS (*)(void* data, const ZRK_UNIT* className, const ZRK_UNIT* name);
using ZRK_ENTRY_VALUE_CB = ZRK_STATUS (*)(void* data, uint32_t syntax, const ZRK_UNIT* attribute,
                                          const ZRK_UNIT* value);
using ZRK_CONTEXT_CB = ZRK_STATUS (*)(void* data, ZRK_STATUS status);
using ZRK_STRING_CB = ZRK_STATUS (*)(void* data, const ZRK_UNIT* text);

// Schema definitions. They change the schema of the server the context is connected to, with the
// identity the context is logged in as: the server's access rules decide whether it may (ZRK_NO_ACCESS).
// Syntaxes are the directory layer's numbers (1 distinguished name, 3 case-insensitive text, 8 integer,
// ...); names of the directory's own classes are mapped as in entries. Names of definitions that do
// not exist give ZRK_NO_SUCH_ATTRIBUTE or ZRK_NO_SUCH_CLASS.
inline constexpr uint32_t ZRK_ATTR_SINGLE_VALUED = 0x01;
inline constexpr uint32_t ZRK_ATTR_SYNC_IMMEDIATE = 0x40;
struct ZRKAttrInfo {
    uint32_t flags;
    uint32_t syntax;
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t oidBytes;  // size of `oid` with its terminating 0; 0: the name followed by "-oid"
    const char* oid;
};
inline constexpr uint32_t ZRK_CLASS_CONTAINER = 0x01;
inline constexpr uint32_t ZRK_CLASS_EFFECTIVE = 0x02;
// Lists are null-ended (null: none); superclass and naming attribute are lists of one.
struct ZRKClassInfo {
    uint32_t flags;
    uint32_t oidBytes;
    const char* oid;
    const ZRK_UNIT* const* superClasses;
    const ZRK_UNIT* const* containment;
    const ZRK_UNIT* const* naming;
    const ZRK_UNIT* const* mandatory;
    const ZRK_UNIT* const* optional;
};
// ZRKModifyClassDefinition: names to add to or remove from a class's lists (null: no change).
struct ZRKClassChanges {
    const ZRK_UNIT* const* addContainment;
    const ZRK_UNIT* const* removeContainment;
    const ZRK_UNIT* const* addOptional;
    const ZRK_UNIT* const* removeOptional;
};
// A class's definition as ZRKReadClassDefToCB hands it out (valid during the callback).
struct ZRKClassDef {
    const ZRK_UNIT* name;
    uint32_t flags;  // ZRK_CLASS_CONTAINER, ZRK_CLASS_EFFECTIVE
    const ZRK_UNIT* const* superClasses;
    const ZRK_UNIT* const* containment;
    const ZRK_UNIT* const* naming;
    const ZRK_UNIT* const* mandatory;
    const ZRK_UNIT* const* optional;
};
using ZRK_CLASS_DEF_CB = ZRK_STATUS (*)(void* data, const ZRKClassDef* definition);

// The entry points, in the order the back-end resolves them.
extern "C" {
ZRK_STATUS ZRSInit(uint32_t processId);
ZRK_STATUS ZRSExit();
ZRK_STATUS ZRKFreeContext(ZRK_CONTEXT context);
ZRK_STATUS ZRKDuplicateContext(ZRK_CONTEXT source, ZRK_CONTEXT* out);
ZRK_STATUS ZRKCreateContext(uint32_t processId, ZRK_CONTEXT* out);
ZRK_STATUS ZRKSetContextLocale(ZRK_CONTEXT context, uint32_t codePage, uint32_t country, const char* noMapText,
                               ZRK_UNIT noMapUnit);
ZRK_STATUS ZRKSetContextFlags(ZRK_CONTEXT context, uint32_t on, uint32_t off);
ZRK_STATUS ZRKSetContextFlagSet(ZRK_CONTEXT context, uint32_t set, uint32_t on, uint32_t off);
// `delimiters`: eight units (typed flag, unused, separator, separator, then "+=*'") and a 0 unit.
ZRK_STATUS ZRKSetContextBaseDN(ZRK_CONTEXT context, const ZRK_UNIT* treeName, const ZRK_UNIT* delimiters);
ZRK_STATUS ZRKResolveName(ZRK_CONTEXT context, uint32_t flags, const ZRK_UNIT* name);
ZRK_STATUS ZRKLogin(ZRK_CONTEXT context, const ZRK_UNIT* name, const ZRK_UNIT* password);
ZRK_STATUS ZRKAuthenticateConnection(ZRK_CONTEXT context);
ZRK_STATUS ZRKReadToBuffer(ZRK_CONTEXT context, const ZRKReadRequest* request, uint32_t infoType,
                           uint32_t allValues, void* buffer, uint32_t bufferSize, uint32_t* count);
ZRK_STATUS ZRKModifyEntry(ZRK_CONTEXT context, uint32_t count, const ZRKChange* changes);
ZRK_STATUS ZRKSearchToCB(ZRK_CONTEXT context, const ZRKSearchRequest* request, uint32_t chunk,
                         ZRK_ENTRY_INFO_CB infoCallback, ZRK_ENTRY_VALUE_CB valueCallback,
                         ZRK_CONTEXT_CB contextCallback, void* data);
// Optional iterator search; this build of the SDK does not export it (the back-end then uses ZRKSearchToCB).
ZRK_STATUS ZRKIteratorToCB(ZRK_CONTEXT context, uint32_t code, uint32_t value, void* iterator);
// The class into the first `itemUnits` units of `buffer`, the name into the rest.
ZRK_STATUS ZRKGetEntryInfo(ZRK_CONTEXT context, ZRK_UNIT* buffer, uint32_t bufferBytes, uint32_t itemUnits);
ZRK_STATUS ZRKVerifyPassword(ZRK_CONTEXT context, const ZRK_UNIT* password);
ZRK_STATUS ZRKChangePassword(ZRK_CONTEXT context, const ZRK_UNIT* oldPassword, const ZRK_UNIT* newPassword);
ZRK_STATUS ZRKModifyRDN(ZRK_CONTEXT context, const ZRK_UNIT* newName, uint32_t deleteOld);
// Creates `name` (the naming value; the class's naming attribute is taken) under the resolved entry.
ZRK_STATUS ZRKCreateEntry(ZRK_CONTEXT context, const ZRK_UNIT* name, uint32_t count, const ZRKAttrItem* items);
ZRK_STATUS ZRKRemoveEntry(ZRK_CONTEXT context);
// Names of subordinates of the resolved entry, one after another each with its 0 unit.
ZRK_STATUS ZRKListToBuffer(ZRK_CONTEXT context, ZRK_UNIT* buffer, uint32_t bufferBytes, uint32_t maxNames,
                           uint32_t* count);
ZRK_STATUS ZRKListContainableClassesToCB(ZRK_CONTEXT context, uint32_t bufferSize, ZRK_STRING_CB callback,
                                         void* data);
ZRK_STATUS ZRKDefineAttribute(ZRK_CONTEXT context, const ZRK_UNIT* name, const ZRKAttrInfo* info);
ZRK_STATUS ZRKRemoveAttributeDefinition(ZRK_CONTEXT context, const ZRK_UNIT* name);
ZRK_STATUS ZRKDefineClass(ZRK_CONTEXT context, const ZRK_UNIT* name, const ZRKClassInfo* info);
ZRK_STATUS ZRKAddOptionalsToClass(ZRK_CONTEXT context, const ZRK_UNIT* className, const ZRK_UNIT* const* names);
ZRK_STATUS ZRKModifyClassDefinition(ZRK_CONTEXT context, const ZRK_UNIT* className, const ZRKClassChanges* changes);
ZRK_STATUS ZRKRemoveClass(ZRK_CONTEXT context, const ZRK_UNIT* className);
ZRK_STATUS ZRKReadAttrDef(ZRK_CONTEXT context, const ZRK_UNIT* name, uint32_t* syntax, uint32_t* flags);
// The class's definition in the server's text form (UTF-16 with its 0 unit); ZRK_BUFFER_FULL when it
// does not fit.
ZRK_STATUS ZRKReadClassDefToBuffer(ZRK_CONTEXT context, const ZRK_UNIT* className, void* buffer,
                                   uint32_t bufferSize);
// Calls `callback` once with the class's definition and answers the callback's status.
ZRK_STATUS ZRKReadClassDefToCB(ZRK_CONTEXT context, const ZRK_UNIT* className, ZRK_CLASS_DEF_CB callback,
                               void* data);
ZRK_STATUS ZRKConnectToServerByName(ZRK_CONTEXT context, const ZRK_UNIT* serverName);
// The server's name (up to `nameUnits` units with the 0) and its address list (a 32-bit count, then the
// addresses: type, length, bytes, each padded to 4 bytes) into `addresses` of `addressBytes` bytes;
// *needed is the list's size. A list longer than the buffer is ZRK_BUFFER_FULL.
ZRK_STATUS ZRKGetServerName(ZRK_CONTEXT context, ZRK_UNIT* serverName, uint32_t nameUnits, void* addresses,
                            uint32_t addressBytes, uint32_t* needed);
ZRK_STATUS ZRKConnectToReferral(ZRK_CONTEXT context, const ZRKNetAddress* address);
ZRK_STATUS ZRKPing(ZRK_CONTEXT context, ZRK_UNIT* treeName, uint32_t treeUnits);
// Sets the resolved entry's password without the old one (an administrator's context).
ZRK_STATUS ZRKGenerateKeyPair(ZRK_CONTEXT context, const ZRK_UNIT* password);
}

