/*
 * Turns the command line into one run against a directory server and its result into an exit code.
 * RunSchemaseed starts the directory library, fills Options and hands them to Run, which opens a
 * connection, checks and extends the schema if asked, then creates the default entries.
 * OpenDirectory registers DirClientCallback, so reports raised during the schema and entry work
 * are printed there, and its return value tells the directory layer whether to go on. Connection
 * and password are released by destructors before the library is shut down.
 */
#include "tools/schemaseed/schemaseed_flow.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/fields.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_schema.h"
#include "server/directory/ldap_ldif.h"
#include "tools/schemaseed/default_objects.h"
#include "tools/schemaseed/schema_apply.h"

namespace {

// Longer passwords are cut to this many bytes: of a 200-byte argument the first 127 are used.
constexpr size_t kPasswordKept = 127;

constexpr const char* kUsage[] = {
    "Usage: schemaseed -r <address of replica> -u <user DN> -p <password>",
    "               -s <service DN> [OPTIONS]",
    "",
    "user DN and service DN must be comma-delimited typed dns.",
    "OPTIONS:",
    "-h or --help     print this message",
    "-v or --version  print version string",
    "-n servername    use this name for server instead of LINUXSERVER",
    "-c contextlist   list of contexts seperated by semicolons (EX: o=varden;*,o=dudes)",
    "-l               use LDAP instead of direct access",
    "-f certname      use this certfile with LDAP SSL",
    "-t port          use this LDAP port instead of 389|626",
    "-b basepath      use this path instead of LSB paths",
    "-m               create the Messaging agent",
    "-a               create the Archive agent",
    "-i IP Address    agents use this address",
    "-o C/S port      use this port for the MA C/S port instead of 8300",
    "-x C/S port      use this port for the AA C/S port instead of 8310",
    "-y MTP port      use this port for the AA MTP port instead of 8312",
    "-e               check and extend the schema first",
    "-d               don't create objects",
};

// The password's copy is wiped when the run ends.
struct Secret {
    std::string text;
    ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }
};

struct Options {
    // The text options point into argv and are not copied, so argv must outlive this record. Null
    // means the option was not given.
    const char* address = nullptr;
    const char* user = nullptr;
    Secret password;
    bool havePassword = false;
    const char* service = nullptr;
    const char* server = nullptr;
    const char* contexts = nullptr;
    bool ldap = false;
    const char* certFile = nullptr;
    uint32_t port = 0;
    const char* base = nullptr;
    bool messaging = false, archive = false, extend = false, noObjects = false;
    const char* agentAddress = nullptr;
    const char* maPort = nullptr;
    const char* aaPort = nullptr;
    const char* mtpPort = nullptr;
};

// Report fields may be null, and printf's %s must not get a null pointer.
const char* Name(const char* text) { return text ? text : "None"; }

// Reads the arguments; returns an exit code, or -1 to go on.
int ReadArguments(int argc, const char* const* argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg || arg[0] != '-') continue;
        // One letter decides, after one or two dashes: "--help" and "-h" both give 'h', and the
        // rest of the word is ignored.
        const char letter = arg[1] == '-' ? arg[2] : arg[1];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Takes the next argument as the value, even one that starts with '-', and steps past it.
        // At the end of the line there is none, so the target stays null and Run later reports a
        // missing parameter if it was required.
        auto take = [&](const char*& target) {
            if (value) target = value, ++i;
        };
        switch (letter) {
        case 'h':
            for (const char* line : kUsage) std::printf("%s\n", line);
            return 1;
        case 'v':
            std::printf("schemaseed version %s\n\n", "1.0.0");
            return 1;
        case 'r': take(o.address); break;
        case 'u': take(o.user); break;
        case 'p':
            if (value) {
                o.password.text.assign(value, std::min(std::strlen(value), kPasswordKept));
                // An empty password counts as none, so `-p ""` ends in exit code 5 rather than in
                // a connection attempt.
                o.havePassword = !o.password.text.empty();
                ++i;
            }
            break;
        case 's': take(o.service); break;
        case 'n': take(o.server); break;
        case 'c': take(o.contexts); break;
        case 'l': o.ldap = true; break;
        case 'f': take(o.certFile); break;
        case 't':
            if (value) {
                // Text that is not a number gives 0, which OpenDirectory treats as no port given.
                o.port = static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) & 0xFFFF;
                ++i;
            }
            break;
        case 'b': take(o.base); break;
        case 'm': o.messaging = true; break;
        case 'a': o.archive = true; break;
        case 'i': take(o.agentAddress); break;
        case 'o': take(o.maPort); break;
        case 'x': take(o.aaPort); break;
        case 'y': take(o.mtpPort); break;
        case 'e': o.extend = true; break;
        case 'd': o.noObjects = true; break;
        default:
            std::printf("Invalid parameter '-%c'\n\n", letter);
            return 4;
        }
    }
    return -1;
}

int Run(Options& o)
{
    // The service DN names where the entries go, so it may be missing when -d skips them.
    if (!o.address || !o.user || !o.havePassword || (!o.service && !o.noObjects)) {
        std::printf("Required parameter missing!  Try --help.\n");
        return 5;
    }
    DirHandle* directory = nullptr;
    DirConnection* connection = nullptr;
    RESULT rc = OpenDirectory(o.user, o.password.text.c_str(), o.ldap ? DIR_BACKEND_LDAP : DIR_BACKEND_DIRECT,
                              o.address, o.ldap ? o.port : 0, o.certFile, &directory, &connection);
    if (rc != 0) {
        std::printf("Error initializing directory connection: 0x%X\n", rc);
        return 6;
    }
    // Declared after the open succeeded, since OpenDirectory cleans up after its own failures.
    // From here every return closes the connection.
    struct Close {
        DirHandle** directory;
        DirConnection** connection;
        ~Close() { DisconnectDirectory(directory, connection); }
    } close{&directory, &connection};

    if (o.extend) {
        int needed = 0;
        // The check comes first: a definition that differs makes the callback answer non-zero,
        // which ends the run with 8 before anything is added to the schema.
        if ((rc = CheckSchema(connection, &needed)) != 0) {
            std::printf("Error checking schema: 0x%X\n", rc);
            return 8;
        }
        if (needed && (rc = ExtendSchema(connection)) != 0) {
            std::printf("Error extending schema: 0x%X\n", rc);
            return 8;
        }
    }
    if (o.noObjects) return 0;
    rc = CreateDefaultObjects(connection, o.service, o.server, o.contexts, o.base, o.agentAddress, o.maPort, o.aaPort,
                              o.mtpPort, o.messaging, o.archive);
    if (rc != 0) {
        std::printf("Error creating objects: 0x%X\n", rc);
        // A referral gets its own exit code, so that a calling script can tell it from other
        // failures to create entries.
        return rc == DIRLDAP_ERR_REFERRAL ? 9 : 7;
    }
    return 0;
}

}  // namespace

RESULT OpenDirectory(const char* userDn, const char* password, uint16_t backEnd, const char* address,
                     uint32_t ldapPort, const char* certFile, DirHandle** directory, DirConnection** connection)
{
    // Both outputs are needed because the cleanup below works through them.
    if (!directory || !connection) return 0xD101;
    FIELD* settings = nullptr;
    // Holds the address of the list pointer, which is still null here and is set as fields are
    // added. The list is freed on success too, once DirCreate has run.
    struct FreeSettings {
        FIELD** settings;
        ~FreeSettings() { FreeFields(settings); }
    } freeSettings{&settings};
    // Adds a text field from a private copy. Once AddField succeeds the copy belongs to the list;
    // if it fails, the copy is freed here.
    auto text = [&](const char* tag, const char* value) -> RESULT {
        char* copy = nullptr;
        RESULT rc = CopyValue(&copy, value ? value : "", 0);
        // A successful call may leave no copy; the second call, with 1 as its last argument, asks
        // for an empty text, because strlen below needs a real pointer.
        if (rc == 0 && !copy) rc = CopyValue(&copy, "", 1);
        if (rc != 0) return rc;
        // The length counts the ending zero: "o=b" is stored with length 4.
        rc = AddField(&settings, tag, static_cast<uint16_t>(std::strlen(copy) + 1), FM_PLAIN, 0,
                      reinterpret_cast<uintptr_t>(copy), FT_SZ);
        if (rc != 0) MemFree_t(&copy);
        return rc;
    };
    // Each step runs only if those before it succeeded, so rc keeps the first error.
    RESULT rc = F_AddField(&settings, "F_UW_MAX_CONNECTIONS", 0, 0, 1);
    if (rc == 0) rc = F_AddField(&settings, "F_UW_DEFAULT_CONNECTIONS", 0, 0, 0);
    if (rc == 0) rc = text("F_SZ_DEFAULT_USER", userDn);
    if (rc == 0) rc = text("F_SZ_DEFAULT_PASSWORD", password);
    if (rc == 0) rc = text("F_SZ_SERVER_ADDRESS", address);
    if (rc == 0 && backEnd == DIR_BACKEND_LDAP && ldapPort) rc = F_AddField(&settings, "F_UW_SERVER_PORT", 0, 0, ldapPort);
    // Giving a certificate file is what turns SSL on; without one, neither field is set.
    if (rc == 0 && backEnd == DIR_BACKEND_LDAP && certFile) {
        rc = text("F_SZ_SERVER_SSL_KEYFILE", certFile);
        if (rc == 0) rc = F_AddField(&settings, "F_B_SERVER_USES_SSL", 0, 0, 1);
    }
    if (rc != 0) return rc;
    rc = DirCreate(backEnd, userDn, password, settings, 0, DirClientCallback, 0, directory);
    if (rc == 0) rc = DirGetConnection(*directory, connection);
    // If the connection cannot be had, the directory just created is destroyed as well, so a
    // failed call leaves the caller nothing to release.
    if (rc != 0) DisconnectDirectory(directory, connection);
    return rc;
}

void DisconnectDirectory(DirHandle** directory, DirConnection** connection)
{
    // The connection goes back before the directory it came from is destroyed. The null tests let
    // this serve a half-finished open.
    if (connection && *connection) DirReleaseConnection(connection);
    if (directory && *directory) DirDestroy(directory);
}

uint32_t DirClientCallback(uintptr_t, uint16_t type, void* data)
{
    if (!data) return 0;
    // Both views of the record are prepared, but a case may read only the one that fits its type:
    // `r` for schema reports, `ldif` for entry reports.
    const auto* r = static_cast<const DirSchemaReport*>(data);
    const auto* ldif = static_cast<const DirLdifFailure*>(data);
    switch (type) {
    // A wrong definition answers non-zero, which ends the check. Failures to define or add
    // something answer 0 further down, so the remaining items are still tried.
    case DIR_CB_ATTRIBUTE_WRONG: std::printf("Attribute %s is defined incorrectly!\n", Name(r->attribute)); return DIR_ERR_CHECK_DIFFERENT;
    case DIR_CB_CLASS_WRONG: std::printf("Class %s is defined incorrectly!\n", Name(r->className)); return DIR_ERR_CHECK_DIFFERENT;
    case DIR_CB_OPTIONAL_IS_MANDATORY:
        std::printf("Optional attribute %s is mandatory on class %s!\n", Name(r->attribute), Name(r->className));
        return DIR_ERR_CHECK_DIFFERENT;
    case DIR_CB_ATTRIBUTE_NOT_DEFINED:
        std::printf("Attribute %s could not be defined (0x%x)!\n", Name(r->attribute), r->code);
        return 0;
    case DIR_CB_CLASS_NOT_DEFINED:
        std::printf("Class %s could not be defined (0x%x)!\n", Name(r->className), r->code);
        return 0;
    case DIR_CB_OPTIONAL_NOT_ADDED:
        std::printf("Attribute %s could not be added to class %s (0x%x)!\n", Name(r->attribute), Name(r->className),
                    r->code);
        return 0;
    case DIR_CB_LDIF_ADD_FAILED:
        std::printf("Error defining object %s (pAddValue %s) (0x%x)!\n", Name(ldif->dn), Name(ldif->attribute),
                    ldif->code);
        return 0;
    case DIR_CB_LDIF_MODIFY_FAILED:
        std::printf("Error updating object %s (pAddValue %s) (0x%x)!\n", Name(ldif->dn), Name(ldif->attribute),
                    ldif->code);
        return 0;
    default:
        // Reports of merely missing items land here and print nothing, since a missing item is
        // what the extension is there to supply.
        return 0;
    }
}

int RunSchemaseed(int argc, const char* const* argv)
{
    if (DirLibraryInit() != 0) {
        std::printf("Error initing memory!\n");
        return 2;
    }
    int code = 0;
    {
        // The inner block destroys the options, and so wipes the password, before the library is
        // shut down.
        Options options;
        code = ReadArguments(argc, argv, options);
        if (code < 0) code = Run(options);
    }
    DirLibraryExit();
    std::fflush(stdout);
    return code;
}
