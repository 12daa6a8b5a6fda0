// The LDAP profile of the agent's system: checked once at start-up (its connections parsed into server
// fields, credentials and addresses required, SSL key files found) and turned, with the agent's own
// directory settings, into the settings with which the protocol server configures the engine.
#include <cstring>
#include <filesystem>
#include <string>

#include "server/base/field_allocator.h"
#include "server/directory/directory.h"
#include "server/directory/ldap_backend.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_settings.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"

namespace {

using engine_fields::FieldArray;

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

bool LdapProfileInUse()
{
    return AppGetData()->ldapProfile != nullptr && AppGetSettings()->userForceDirect == 0;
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
            if (rc == 0 && !*bad) ++*count;
            return rc != 0 || *bad || *count == UINT8_MAX;
        });
        if (rc != 0 || *bad) return rc;
    }
    return 0;
}

}  // namespace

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
    if (std::strchr(name, '/') != nullptr) return fs::exists(name, ec) ? std::string(name) : std::string();
    for (const char* folder : {certFolder, static_cast<const char*>(AppGetData()->programFolder)}) {
        if (folder == nullptr || folder[0] == '\0') continue;
        std::string path = std::string(folder) + "/" + name;
        if (fs::exists(path, ec)) return path;
    }
    return {};
}

RESULT AppValidateLdapProfile()
{
    if (!LdapProfileInUse()) return 0;
    auto* data = AppGetData();
    AppLogFormat(3, "CFG", 854);

    FieldArray copy;
    uint8_t count = 0;
    bool bad = false;
    if (RESULT rc = ParseConnections(data->ldapProfile, &copy, &count, &bad); rc != 0) return rc;
    if (bad) return Fail(847, 850u);
    if (engine_fields::FindPresent(copy.get(), "vqpLDAPProxy") == nullptr) return Fail(847, 851u);
    if (count == 0) return Fail(847, 852u);

    for (uint8_t index = 0; index < count; ++index) {
        FIELD* address = AppFindFieldWithFlags("F_SZ_SERVER_ADDRESS", index, copy.get());
        if (address == nullptr || engine_fields::TextOf(*address).empty()) return Fail(848, unsigned(index));
        FIELD* ssl = AppFindFieldWithFlags("F_B_SERVER_USES_SSL", index, copy.get());
        if (ssl == nullptr || ssl->value == 0) continue;
        FIELD* key = AppFindFieldWithFlags("F_SZ_SERVER_SSL_KEYFILE", index, copy.get());
        std::string name = key != nullptr ? std::string(engine_fields::TextOf(*key)) : std::string();
        if (name.empty()) {
            name = DIRLDAP_DEFAULT_CERT_FILE;
            AppLogFormat(3, "CFG", 853, unsigned(index));
        }
        std::string path = AppFindCertificate(name.c_str(), AppGetSettings()->certPath);
        if (path.empty()) return Fail(849, name.c_str());
        if (path.size() > 1024) path.resize(1024);
        RESULT rc = key != nullptr
                        ? ReplaceText(key, path)
                        : engine_fields::AddTextField(copy.out(), "F_SZ_SERVER_SSL_KEYFILE", path, FT_SZ, FM_PLAIN, index);
        if (rc != 0) return rc;
    }

    FreeFields(&data->ldapProfile);
    data->ldapProfile = copy.release();
    AppLogFormat(3, "CFG", 855);
    return 0;
}

RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings)
{
    if (mode == nullptr || settings == nullptr) return QP_ERR_AGENT_ARGUMENT;
    const auto& s = *AppGetSettings();
    const auto& sw = *AppGetSwitches();
    auto* data = AppGetData();
    FieldArray out;
    RESULT rc = 0;
    // Without a value of its own in the profile, the pool's connection counts get these defaults.
    uint16_t maxFallback = 50, defaultFallback = 10;

    if (LdapProfileInUse()) {
        *mode = DIR_BACKEND_LDAP;
        if ((rc = CopyFieldArray(out.out(), data->ldapProfile)) != 0) return rc;
        // A directory setting of the agent wins over the profile's attribute of the same meaning.
        const struct {
            const char* attribute;
            bool given;
        } overridden[] = {
            {"vqpLDAPQueryMaxResults", s.dirQueryMaxResults != 0}, {"vqpLDAPQueryTimeout", s.dirQueryTimeout != 0},
            {"vqpLDAPIdleTimeout", s.dirIdleTimeout != 0},         {"vqpLDAPMaxConnections", s.dirMaxConnections != 0},
            {"vqpLDAPDefaultConnections", s.dirDefaultConnections != 0},
            {"vqpLDAPAuthenticateUser", s.userAuthBind != 0},
        };
        for (const auto& entry : overridden) {
            if (!entry.given) continue;
            for (FIELD* field = out.get(); field != nullptr && field->tag != nullptr; ++field)
                if (IsField(field, entry.attribute))
                    if ((rc = BlankField(field)) != 0) return rc;
        }
        if (engine_fields::FindPresent(out.get(), "vqpLDAPMaxConnections") != nullptr) maxFallback = 0;
        if (engine_fields::FindPresent(out.get(), "vqpLDAPDefaultConnections") != nullptr) defaultFallback = 0;
    } else if (s.directoryMode == DIR_BACKEND_LDAP && s.userForceDirect != 0) {
        // Users are found by direct access although the agent object came over LDAP.
        *mode = DIR_BACKEND_DIRECT;
        if (sw.replica[0] != '\0')
            rc = engine_fields::AddTextField(out.out(), "F_SZ_SERVER_ADDRESS", sw.replica, FT_SZ);
        if (rc == 0) rc = engine_fields::AddTextField(out.out(), "F_SZ_DEFAULT_USER", sw.user, FT_SZ);
        if (rc == 0) rc = engine_fields::AddTextField(out.out(), "F_SZ_DEFAULT_PASSWORD", sw.password, FT_SZ);
    } else {
        // The connection that read the agent object (its servers are in the engine's default settings).
        *mode = QP_CONFIG_MERGE;
    }

    auto number = [&](const char* tag, uint16_t value, uint16_t fallback) {
        if (rc == 0 && (value != 0 || fallback != 0))
            rc = AddField(out.out(), tag, 0, 0, 0, value != 0 ? value : fallback, FT_UW);
    };
    number("F_UW_MAX_RETURNED_ENTRIES", s.dirQueryMaxResults, 0);
    number("F_UW_SERVER_TIMEOUT", s.dirQueryTimeout, 0);
    number("F_UW_IDLE_TIMEOUT", s.dirIdleTimeout, 0);
    number("F_UW_MAX_CONNECTIONS", s.dirMaxConnections, maxFallback);
    number("F_UW_DEFAULT_CONNECTIONS", s.dirDefaultConnections, defaultFallback);
    if (rc == 0 && s.userAuthBind != 0) rc = AddField(out.out(), "F_B_USE_USER_AUTH", 0, 0, 0, 1, FT_B);
    number("F_UW_POOL_RESET", s.poolResetTime, 0);
    if (rc != 0) return rc;
    *settings = out.release();
    return 0;
}
