// The shared LDAP profile check.
#include "server/agent/shell/shell_ldap_profile.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_messages.h"
#include "server/base/field_allocator.h"
#include "server/directory/directory.h"
#include "server/directory/ldap_backend.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_settings.h"

namespace {

using engine_fields::FieldArray;

// Checks an LDAP profile on a rebuilt copy and hands that copy to the caller only once every
// connection has passed. ParseConnections expands the connection values into server fields that
// carry the connection's number in their flags, and ShellValidateLdapProfile finds each
// connection's address, SSL flag and key file by that number. Invalid profiles are logged and
// reported through Fail, while copy and allocation errors just return their code. Either way the
// caller's profile stays as it was.
constexpr RESULT kProfileInvalid = 0x6001;

// Logs a validation failure under "CFG", reports it as a start-up error and gives the stopping code.
template <class... Args>
RESULT Fail(unsigned number, Args... args)
{
    AppLogFormat(1, "CFG", number, args...);
    char text[1200];
    AppFormat(text, sizeof text, number, args...);
    AppReportError(1, text, 0, nullptr);
    return kProfileInvalid;
}

// Replaces the text of a field by a new copy (the old text freed only once the copy exists).
RESULT ReplaceText(FIELD* field, const std::string& text)
{
    char* copy = nullptr;
    if (RESULT rc = engine_fields::NewTextCopy(text, &copy); rc != 0) return rc;
    FreeFieldValue(field);
    field->type = FT_SZ;
    field->value = reinterpret_cast<uintptr_t>(copy);
    return 0;
}

// The profile's attributes with each vqpLDAPConnection value replaced by server fields numbered from 0.
// *count gets the number of connections; *bad is set when a value does not parse.
RESULT ParseConnections(FIELD* profile, FieldArray* out, uint8_t* count, bool* bad)
{
    *count = 0;
    *bad = false;
    for (FIELD* field = profile; field != nullptr && field->tag != nullptr; ++field) {
        if (!IsField(field, "vqpLDAPConnection")) {
            if (RESULT rc = AppendCopyField(out->out(), field); rc != 0) return rc;
            continue;
        }
        RESULT rc = 0;
        engine_fields::ForEachValue(field, [&](FIELD& value) {
            const std::string text(engine_fields::TextOf(value));
            int found = 0;
            rc = QP_ParseServerSpec(text.c_str(), *count, out->out(), &found);
            if (rc == 0 && found == 0) *bad = true;
            // Only a parsed value advances the number, so the connections are numbered from 0
            // without gaps and *count is also the number of the next one.
            if (rc == 0 && !*bad) ++*count;
            // The result only says whether to stop: on an error, on a bad value, or at 255
            // connections, the most a uint8_t can count. The error code itself leaves the lambda
            // through rc.
            return rc != 0 || *bad || *count == UINT8_MAX;
        });
        // For a bad value rc is 0 here, so callers must test *bad as well as the result.
        if (rc != 0 || *bad) return rc;
    }
    return 0;
}

}  // namespace

// The result points into the given array, not to a copy, which lets ReplaceText change the profile
// through it.
FIELD* AppFindFieldWithFlags(const char* tag, uint8_t flags, FIELD* fields)
{
    for (FIELD* field = fields; field != nullptr && field->tag != nullptr; ++field)
        if (IsField(field, tag) && field->flags == flags) return field;
    return nullptr;
}

std::string AppFindCertificate(const char* name, const char* certFolder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (name == nullptr || name[0] == '\0') return {};
    // A name with a slash is taken as a path and only checked, without searching the folders.
    // Passing ec makes a file system error count as "not found" instead of throwing.
    if (std::strchr(name, '/') != nullptr) return fs::exists(name, ec) ? std::string(name) : std::string();
    // The certificate folder comes first, so its file wins when both folders hold the name.
    for (const char* folder : {certFolder, AppShellProfile().programFolder}) {
        if (folder == nullptr || folder[0] == '\0') continue;
        std::string path = std::string(folder) + "/" + name;
        if (fs::exists(path, ec)) return path;
    }
    return {};
}

RESULT ShellValidateLdapProfile(FIELD** profile, const char* certFolder)
{
    const AgentShellMessages& n = AppShellProfile().numbers;
    AppLogFormat(3, "CFG", n.profileChecking);

    FieldArray copy;
    uint8_t count = 0;
    bool bad = false;
    if (RESULT rc = ParseConnections(*profile, &copy, &count, &bad); rc != 0) return rc;
    // Tested before the proxy and the count, because parsing stopped at the bad value and the copy
    // is incomplete.
    if (bad) return Fail(n.profileInvalid, unsigned(n.profileBadConnection));
    if (engine_fields::FindPresent(copy.get(), "vqpLDAPProxy") == nullptr) return Fail(n.profileInvalid, unsigned(n.profileNoProxy));
    if (count == 0) return Fail(n.profileInvalid, unsigned(n.profileNoConnection));

    for (uint8_t index = 0; index < count; ++index) {
        FIELD* address = AppFindFieldWithFlags("F_SZ_SERVER_ADDRESS", index, copy.get());
        if (address == nullptr || engine_fields::TextOf(*address).empty()) return Fail(n.profileNoAddress, unsigned(index));
        FIELD* ssl = AppFindFieldWithFlags("F_B_SERVER_USES_SSL", index, copy.get());
        // A connection without SSL needs no key file, so a name it may carry is not checked.
        if (ssl == nullptr || ssl->value == 0) continue;
        FIELD* key = AppFindFieldWithFlags("F_SZ_SERVER_SSL_KEYFILE", index, copy.get());
        std::string name = key != nullptr ? std::string(engine_fields::TextOf(*key)) : std::string();
        // Covers a missing key field as well as one with empty text.
        if (name.empty()) {
            name = DIRLDAP_DEFAULT_CERT_FILE;
            AppLogFormat(3, "CFG", n.profileDefaultKey, unsigned(index));
        }
        std::string path = AppFindCertificate(name.c_str(), certFolder);
        if (path.empty()) return Fail(n.profileNoKeyFile, name.c_str());
        if (path.size() > 1024) path.resize(1024);
        // An existing field gets the resolved path in place. A new one is added with the
        // connection's number as its flags, so that a lookup by number finds it.
        RESULT rc = key != nullptr
                        ? ReplaceText(key, path)
                        : engine_fields::AddTextField(copy.out(), "F_SZ_SERVER_SSL_KEYFILE", path, FT_SZ, FM_PLAIN, index);
        if (rc != 0) return rc;
    }

    // The old profile is freed only here, after the last step that can fail, and release passes
    // the checked copy to the caller, who frees it from then on.
    FreeFields(profile);
    *profile = copy.release();
    AppLogFormat(3, "CFG", n.profileChecked);
    return 0;
}

