// Loading and unloading the directory SDK, the back-end's settings, the host configuration file, server
// addresses and the server information.
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "server/base/system_paths.h"
#include "server/directory/arx_backend.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"

namespace {

// One row of the resolve table: the exported name, whether loading fails without it, and the
// address of the function pointer in DirZRKApi to fill.
struct EntryPoint {
    const char* name;
    bool required;
    void** slot;
};

// Fills record.api from the loaded library and stops at the first required name that is missing.
// It doesn't free the library on failure; DirZRKLoad does. ZRKSetContextFlagSet and
// ZRKIteratorToCB are the optional ones, so their pointers need a null check before use.
RESULT Resolve(DirZRKLibrary& record)
{
    DirZRKApi& api = record.api;
    const EntryPoint entries[] = {
#define DIRZRK_ENTRY(name, required) {#name, required, reinterpret_cast<void**>(&api.name)},
        DIRZRK_ENTRY_POINTS(DIRZRK_ENTRY)
#undef DIRZRK_ENTRY
    };
    for (const EntryPoint& entry : entries) {
        // Set to null for each entry, so an address found for the previous name can't end up in
        // this slot.
        void* address = nullptr;
        if (VhbLibGetProc(record.library, entry.name, &address) != 0 && entry.required) return 0x8A01;
        *entry.slot = address;
    }
    return 0;
}

bool IsHex(const std::string& text)
{
    // Eight digits are the most that fit the 32-bit network number DirZRKParseAddress makes of
    // them.
    if (text.empty() || text.size() > 8) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Hands out the record only when the library is loaded, its entry points are resolved and ZRSInit
// has succeeded; on failure *library stays null. A second call with a loaded record changes
// nothing and answers 0.
RESULT DirZRKLoad(void** library)
{
    if (!library) return DIRZRK_ERR_ARGUMENT;
    if (*library) return 0;
    auto record = std::make_unique<DirZRKLibrary>();
    // The installed path is tried first, and the bare library name only when that fails.
    if (VhbLibLoad(QpSystemPath(DIRZRK_SDK_PATH).c_str(), &record->library) != 0 &&
        VhbLibLoad(DIRZRK_SDK_NAME, &record->library) != 0)
        return DIRZRK_ERR_NO_LIBRARY;
    RESULT rc = Resolve(*record);
    if (rc == 0 && record->api.ZRSInit(static_cast<uint32_t>(getpid())) != 0) rc = DIRZRK_ERR_NO_LIBRARY;
    if (rc != 0) {
        // The unique_ptr frees just the record, which has no destructor of its own, so the library
        // handle must be freed here.
        VhbLibFree(record->library);
        return rc;
    }
    *library = record.release();
    return 0;
}

// Sessions hold a plain pointer to this record and call through its entry points, so they have to
// be closed before it is unloaded.
RESULT DirZRKUnload(void** library)
{
    if (!library || !*library) return DIRZRK_ERR_ARGUMENT;
    std::unique_ptr<DirZRKLibrary> record(static_cast<DirZRKLibrary*>(*library));
    *library = nullptr;
    // The order matters: the context is freed before ZRSExit, and both calls need the library
    // still loaded.
    if (record->baseContext != ZRK_NO_CONTEXT) record->api.ZRKFreeContext(record->baseContext);
    record->api.ZRSExit();
    VhbLibFree(record->library);
    return 0;
}

// Picks out the one setting this back-end knows and accepts any other field without effect. A
// field marked FM_IGNORE sets the flag to 0, just as a zero value does.
RESULT DirZRKApplySetting(void* library, FIELD* field)
{
    if (!library || !field) return DIRZRK_ERR_ARGUMENT;
    if (IsField(field, "F_B_USE_USER_AUTH"))
        static_cast<DirZRKLibrary*>(library)->useUserAuth = field->method != FM_IGNORE && field->value != 0;
    return 0;
}

RESULT DirZRKGetUserAuth(DirRequest* request, uint32_t* flag)
{
    if (!request || !flag) return DIRZRK_ERR_ARGUMENT;
    if (!request->library) return DIRZRK_ERR_NO_LIBRARY;
    *flag = static_cast<DirZRKLibrary*>(request->library)->useUserAuth;
    return 0;
}

std::string DirZRKStripTreeName(const std::string& name)
{
    std::string out = !name.empty() && name.front() == ',' ? name.substr(1) : name;
    // find answers npos, the largest size_t, for a missing form, so min gives the earlier match or
    // npos for none. ",cn=Srv,ou=Lab,T=ACME" becomes "cn=Srv,ou=Lab".
    const size_t cut = std::min(out.find(",T="), out.find(",t="));
    if (cut != std::string::npos) out.erase(cut);
    return out;
}

// Either output may be null when it isn't wanted; a given buffer must hold DIR_NAME_SIZE bytes,
// and longer names are cut to fit.
RESULT DirZRKGetServerInfo(DirRequest* request, char* serverName, char* treeName)
{
    if (!request) return DIRZRK_ERR_ARGUMENT;
    auto* record = static_cast<DirZRKLibrary*>(request->library);
    if (!record) return DIRZRK_ERR_NO_LIBRARY;
    std::lock_guard guard(record->lock);
    const std::string server = DirZRKStripTreeName(record->serverName);
    if (serverName) std::snprintf(serverName, DIR_NAME_SIZE, "%s", server.c_str());
    if (treeName) std::snprintf(treeName, DIR_NAME_SIZE, "%s", record->treeName.c_str());
    return 0;
}

// Keys match without regard to case, and only at the start of a line. The outputs are written only
// on success.
bool DirZRKParseHostConfig(const std::string& text, std::string* treeName, std::string* serverName)
{
    static constexpr const char* kKeys[] = {"tqv.base.tree-name=", "tqv.arx.server-name=", "tqv.arx.server-context="};
    std::string values[3];
    int matches = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 256) line.resize(256);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        for (size_t k = 0; k < 3; ++k) {
            const size_t length = std::strlen(kKeys[k]);
            if (strncasecmp(line.c_str(), kKeys[k], length) != 0) continue;
            size_t start = length;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
            values[k] = line.substr(start);
            // Counts matching lines, not distinct keys. A repeated key gives either four matches
            // or three with another value left empty, and the check after the loop refuses both.
            ++matches;
        }
    }
    if (matches != 3 || values[0].empty() || values[1].empty() || values[2].empty()) return false;
    if (values[0].size() > 32) return false;  // longer than the record's tree name holds
    // Server name "srv1" with context "ou=lab" gives "cn=srv1,ou=lab".
    const std::string server = "cn=" + values[1] + "," + values[2];
    if (server.size() > 256) return false;
    *treeName = values[0];
    *serverName = server;
    return true;
}

// Tries the host as a dotted address, then by name lookup, and last as a hexadecimal network
// number. The port applies to the first two; after a network number it is checked but not stored.
RESULT DirZRKParseAddress(const char* text, ZRKNetAddress* address)
{
    if (!text || !address) return DIRZRK_ERR_SERVER;
    const std::string value = text;
    const size_t colon = value.find(':');
    const std::string host = value.substr(0, colon);
    unsigned long port = ZRK_DEFAULT_PORT;
    if (colon != std::string::npos) {
        char* end = nullptr;
        const std::string digits = value.substr(colon + 1);
        port = std::strtoul(digits.c_str(), &end, 10);
        // *end catches trailing characters, as in "80x", and the empty check catches a colon with
        // nothing after it.
        if (digits.empty() || *end || port == 0 || port > 65535) return DIRZRK_ERR_SERVER;
    }
    in_addr ip{};
    bool found = host.find('.') != std::string::npos && inet_pton(AF_INET, host.c_str(), &ip) == 1;
    // A host of one to eight hexadecimal digits is not looked up, so a machine named "cafe" is
    // taken as a network number.
    if (!found && !host.empty() && !IsHex(host)) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
            // The hints ask for AF_INET only, which makes the cast to sockaddr_in valid. The first
            // result is used.
            ip = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
            found = true;
        }
        if (result) freeaddrinfo(result);
    }
    *address = ZRKNetAddress{};
    if (found) {
        address->type = ZRK_ADDR_TCP;
        address->length = 6;
        // The port goes in high byte first: 1000 is 0x03E8 and gives 0x03, 0xE8. The address is
        // already in network order and is copied as it is.
        address->bytes[0] = static_cast<uint8_t>(port >> 8);
        address->bytes[1] = static_cast<uint8_t>(port & 0xFF);
        std::memcpy(address->bytes + 2, &ip, 4);
        return 0;
    }
    if (!IsHex(host)) return DIRZRK_ERR_SERVER;
    // Also stored high byte first: "1A2B" gives 00 00 1A 2B.
    const uint32_t network = static_cast<uint32_t>(std::strtoul(host.c_str(), nullptr, 16));
    address->type = ZRK_ADDR_IPX;
    address->length = 12;
    address->bytes[0] = static_cast<uint8_t>(network >> 24);
    address->bytes[1] = static_cast<uint8_t>(network >> 16);
    address->bytes[2] = static_cast<uint8_t>(network >> 8);
    address->bytes[3] = static_cast<uint8_t>(network);
    address->bytes[9] = 1;  // node 00 00 00 00 00 01
    address->bytes[10] = 0x04;
    address->bytes[11] = 0x51;
    return 0;
}
