// Settings from the archive agent's directory objects and its switches.
#include "server/aa/aa_settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/agent/shell/config_values.h"
#include "server/agent/shell/shell_directory.h"
#include "server/agent/shell/shell_ldap_profile.h"
#include "server/agent/shell/shell_ldap_settings.h"
#include "server/agent/shell/shell_settings.h"
#include "server/agent/shell/shell_ssl.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/system_paths.h"
#include "server/directory/directory.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"

namespace {

using engine_fields::FieldArray;

// Short row builders keep the attribute tables below readable.
template <size_t N>
ConfigValue T(const char* attribute, char (&target)[N])
{
    return ConfigText(attribute, target);
}
constexpr auto B = &ConfigBool;
constexpr auto W = &ConfigWord;
constexpr auto D = &ConfigDWord;

void SetDefaultFolders()
{
    auto& srv = *AppGetServerSettings();
    auto& c = *AppGetSettings();
    ShellCopyText(srv.certPath, QpSystemPath(QPAA_CERT_PATH).c_str());
    ShellCopyText(srv.workPath, QpSystemPath(QPAA_WORK_PATH).c_str());
    ShellCopyText(srv.softwarePath, QpSystemPath(QPAA_SOFTWARE_PATH).c_str());
    ShellCopyText(c.certPath, srv.certPath);
    ShellCopyText(c.workPath, srv.workPath);
    ShellCopyText(c.queuePath, QpSystemPath(QPAA_QUEUE_PATH).c_str());
    ShellCopyText(c.logPath, QpSystemPath(QPAA_LOG_PATH).c_str());
}

void ReadSystem(const AgentRecord& read)
{
    auto& sys = *AppGetSystemSettings();
    ShellCopyText(sys.dn, read.Text(AGENT_CONTAINER_DN));
    ShellCopyText(sys.dottedDn, ShellDottedName(read.Text(AGENT_CONTAINER_DN)).c_str());
    auto table = ShellSystemRows(sys);
    table.push_back(T("vqpArchivePassphrase", sys.archivePassphrase));
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_CONTAINER));
}

void ReadServer(const AgentRecord& read)
{
    auto& srv = *AppGetServerSettings();
    ShellCopyText(srv.dn, read.Text(AGENT_SERVER_DN));
    ShellCopyText(srv.dottedDn, ShellDottedName(read.Text(AGENT_SERVER_DN)).c_str());
    const auto table = ShellServerRows(srv);
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_SERVER));
}

void ReadAgent(const AgentRecord& read, uint16_t mode)
{
    auto& c = *AppGetSettings();
    const auto& srv = *AppGetServerSettings();
    c.directoryMode = mode;
    ShellCopyText(c.dn, read.Text(AGENT_DN));
    ShellCopyText(c.dottedDn, ShellDottedName(read.Text(AGENT_DN)).c_str());
    ShellCopyText(c.serverDn, read.Text(AGENT_SERVER_DN));
    ShellCopyText(c.dottedServerDn, ShellDottedName(read.Text(AGENT_SERVER_DN)).c_str());
    if (AppGetSystemSettings()->archivePassphrase[0] != '\0')
        ShellCopyText(c.archivePassphrase, AppGetSystemSettings()->archivePassphrase);
    ShellTakeServerSettings(srv, c);
    c.mtpSsl = srv.ssl;
    FIELD* attributes = read.Fields(AGENT_ATTRIBUTES);
    auto table = ShellAgentRows(c);
    table.insert(table.end(), {W("vqpArchiveDelay", &c.archiveDelay), W("vqpArchiveInterval", &c.archiveInterval),
                               W("vqpArchiveExpire", &c.archiveExpire), T("vqpArchivePassphrase", c.archivePassphrase)});
    AppApplyConfigValues(table.data(), table.size(), attributes);

    FieldArray settings;
    AgentSplitTaggedValues("vqpAgentSettings", attributes, settings.out());
    auto tagged = ShellAgentSettingRows(c);
    tagged.push_back(B("MTPSSL", &c.mtpSsl));
    tagged.push_back(T("MTPALLOW", c.mtpAllowedPeers));
    AppApplyConfigValues(tagged.data(), tagged.size(), settings.get());
    FieldArray ports;
    AgentSplitTaggedValues("vqpPort", attributes, ports.out());
    const ConfigValue portTable[] = {D("C/S", &c.port), W("MTP", &c.mtpPort)};
    AppApplyConfigValues(portTable, std::size(portTable), ports.get());
    if (c.bindAddress != 0 && c.address[0] != '\0') ShellCopyText(c.mtpAddress, c.address);
    ShellTakeServerCertificate(srv, c);
}

// Takes over what the engine read of the agent's objects.
RESULT TakeAgentRecord(const AgentRecord& read, uint16_t mode)
{
    auto* data = AppGetData();
    if (read.Text(AGENT_LDAP_PROFILE_DN) != nullptr && read.Fields(AGENT_LDAP_PROFILE) != nullptr) {
        ShellCopyText(data->ldapProfileDn, read.Text(AGENT_LDAP_PROFILE_DN));
        FreeFields(&data->ldapProfile);
        if (RESULT rc = CopyFieldArray(&data->ldapProfile, read.Fields(AGENT_LDAP_PROFILE)); rc != 0) return rc;
    }
    ReadSystem(read);
    ReadServer(read);
    ReadAgent(read, mode);
    return AppBuildModuleSettings(read.Fields(AGENT_CONTAINER), read.Fields(AGENT_ATTRIBUTES), read.Fields(AGENT_MODULE));
}

RESULT ReadDirectory()
{
    uint16_t mode = 0;
    MM_VOID handle = nullptr;
    RESULT rc = ShellOpenAgentObject(AppGetData()->engine, "vqpArchiveAgent", ShellLoginOf(*AppGetSwitches()), &mode,
                                     &handle);
    if (rc == 0) {
        KtrmmLockGuard<AgentRecord> read(handle);
        rc = read ? TakeAgentRecord(*read.get(), mode) : KTRMM_ERR_MEMORY;
    }
    AgentFree(&handle);
    return rc;
}

void ApplySwitches()
{
    const auto& w = *AppGetSwitches();
    auto& c = *AppGetSettings();
    auto* data = AppGetData();
    ShellApplyCommonSwitches(w, c);
    if (w.ip[0] != '\0') ShellCopyText(c.mtpAddress, w.ip);
    if (w.mtpSsl != -1) c.mtpSsl = uint32_t(w.mtpSsl);
    if (w.mtpPort != -1) c.mtpPort = uint16_t(w.mtpPort);
    if (w.mtpAddress[0] != '\0') ShellCopyText(c.mtpAddress, w.mtpAddress);
    if (w.noMtp == 1) c.mtpPort = 0;
    ShellCopyText(data->home, w.home);
    data->daemon = w.daemon == 1 ? 1 : 0;
}

// A "name:value" list entry, or one named setting with its value.
RESULT AddSetting(FieldArray& list, const char* tag, const std::string& text)
{
    return engine_fields::AddTextField(list.out(), tag, text, FT_SZ);
}

}  // namespace

RESULT AppBuildModuleSettings(FIELD* system, FIELD* agent, FIELD* module)
{
    struct Archive {
        uint16_t delay = 0, interval = 0, expire = 0;
        bool hasDelay = false, hasInterval = false, hasExpire = false;
        char passphrase[128] = {};
    } a;
    for (FIELD* source : {system, agent}) {
        const ConfigValue table[] = {W("vqpArchiveDelay", &a.delay), W("vqpArchiveInterval", &a.interval),
                                     W("vqpArchiveExpire", &a.expire), T("vqpArchivePassphrase", a.passphrase)};
        AppApplyConfigValues(table, std::size(table), source);
        a.hasDelay |= engine_fields::FindPresent(source, "vqpArchiveDelay") != nullptr;
        a.hasInterval |= engine_fields::FindPresent(source, "vqpArchiveInterval") != nullptr;
        a.hasExpire |= engine_fields::FindPresent(source, "vqpArchiveExpire") != nullptr;
    }
    FieldArray list;
    RESULT rc = 0;
    if (FIELD* values = LocateFieldExact("vqpModuleSettings", module); values != nullptr && values->method == 0) {
        const bool multi = values->type == FT_MULTI;
        for (FIELD* v = multi ? reinterpret_cast<FIELD*>(values->value) : values;
             rc == 0 && v != nullptr && v->tag != nullptr; ++v) {
            if (engine_fields::IsTextField(*v)) rc = AddSetting(list, "vqpModuleSettings", std::string(engine_fields::TextOf(*v)));
            if (!multi) break;
        }
    }
    if (rc == 0 && a.hasDelay) rc = AddSetting(list, "AM_GeneralDelay", std::to_string(a.delay));
    if (rc == 0 && a.hasInterval) rc = AddSetting(list, "AM_GeneralInterval", std::to_string(a.interval));
    if (rc == 0 && a.hasExpire) rc = AddSetting(list, "AM_ExpireDays", std::to_string(a.expire));
    if (rc == 0) rc = AddSetting(list, "AM_Passphrase", a.passphrase);
    if (rc == 0) rc = AddSetting(list, "AM_ExePath", AppGetData()->programFolder);
    if (rc != 0) return rc;
    auto& c = *AppGetSettings();
    FreeFields(&c.moduleSettings);
    c.moduleSettings = list.release();
    return 0;
}

RESULT AppReadSettings()
{
    SetDefaultFolders();
    if (AppGetSwitches()->nodir != 0)
        if (RESULT rc = ReadDirectory(); rc != 0) return rc;
    ApplySwitches();
    ShellCompleteCertificatePaths(*AppGetSettings(), AppGetData()->programFolder);
    if (const char* alias = AppGetSettings()->userAlias; alias[0] != '\0') {
        QP_Engine* engine = AppGetData()->engine;
        std::lock_guard guard(engine->lock);
        MemFree_t(reinterpret_cast<void**>(&engine->directory.userIdAttribute));
        CopyValue(&engine->directory.userIdAttribute, alias, 0);
    }
    return 0;
}

RESULT AppCheckServices()
{
    const auto& c = *AppGetSettings();
    for (auto [failed, number] : {std::pair{c.services == 0, MSG_AA_SERVICE_DISABLED},
                                  std::pair{c.archivePassphrase[0] == '\0', MSG_AA_NO_PASSPHRASE}}) {
        if (!failed) continue;
        AppLogFormat(1, "CFG", number);
        char text[512];
        AppFormat(text, sizeof text, number);
        AppReportError(1, text, 0, nullptr);
        return 1;
    }
    if (AppGetSystemSettings()->scopeProfileDn[0] == '\0') AppLogFormat(1, "CFG", MSG_AA_NO_SCOPE);
    return AppValidateLdapProfile();
}

RESULT AppValidateLdapProfile()
{
    auto* data = AppGetData();
    if (data->ldapProfile == nullptr || AppGetSettings()->userForceDirect != 0) return 0;
    return ShellValidateLdapProfile(&data->ldapProfile, AppGetSettings()->certPath);
}

RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings)
{
    const auto& c = *AppGetSettings();
    const auto& sw = *AppGetSwitches();
    const bool profileInUse = AppGetData()->ldapProfile != nullptr && c.userForceDirect == 0;
    // The directory identity of the switches: the LDAP user and password when given, else the agent's own.
    auto given = [](const char* ldap, const char* own) { return ldap[0] != '\0' ? ldap : own; };
    const ShellLdapSettingsInput in = {
        profileInUse ? AppGetData()->ldapProfile : nullptr,
        c.directoryMode == DIR_BACKEND_LDAP && c.userForceDirect != 0,
        sw.replica, given(sw.ldapUser, sw.user), given(sw.ldapPassword, sw.password),
        c.dirQueryMaxResults, c.dirQueryTimeout, c.dirIdleTimeout, c.dirMaxConnections, c.dirDefaultConnections,
        c.userAuthBind != 0, c.poolResetTime,
        5, 0,
    };
    return ShellGetLdapSettings(in, mode, settings);
}

RESULT AppStartSSL()
{
    const auto& c = *AppGetSettings();
    // The search port, the web console and the MTP receiver share the kernel, each by its own flag.
    const bool enabled = c.ssl != 0 || c.mtpSsl != 0 || c.webSsl != 0;
    return ShellStartSsl({enabled, c.certFile, c.keyFile, c.keyCredentials, -1}, &AppGetData()->sslKernel);
}

void AppStopSSL()
{
    ShellStopSsl(&AppGetData()->sslKernel);
}

void AppLogConfiguration()
{
    const auto& c = *AppGetSettings();
    AppLogFormat(1, "CFG", MSG_AA_CFG_ADDRESS, c.address);
    AppLogFormat(1, "CFG", MSG_AA_CFG_BIND_ADDRESS, unsigned(c.bindAddress));
    AppLogFormat(1, "CFG", MSG_AA_CFG_PORT, unsigned(c.port));
    AppLogFormat(1, "CFG", MSG_AA_CFG_THREADS, unsigned(c.threads));
    AppLogFormat(1, "CFG", MSG_AA_CFG_MAX_CONNECTIONS, unsigned(c.maxConnections));
    AppLogFormat(1, "CFG", MSG_AA_CFG_SSL, unsigned(c.ssl));
    AppLogFormat(1, "CFG", MSG_AA_CFG_CERT_PATH, c.certPath);
    AppLogFormat(1, "CFG", MSG_AA_CFG_CERT_FILE, c.certFile);
    AppLogFormat(1, "CFG", MSG_AA_CFG_KEY_FILE, c.keyFile);
    AppLogFormat(1, "CFG", MSG_AA_CFG_WORK_PATH, c.workPath);
    AppLogFormat(1, "CFG", MSG_AA_CFG_QUEUE_PATH, c.queuePath);
    if (c.mtpPort != 0) {
        AppLogFormat(1, "CFG", MSG_AA_CFG_MTP, 1u);
        if (c.mtpAddress[0] != '\0') AppLogFormat(1, "CFG", MSG_AA_CFG_MTP_ADDRESS, c.mtpAddress);
        AppLogFormat(1, "CFG", MSG_AA_CFG_MTP_PORT, unsigned(c.mtpPort));
    } else {
        AppLogFormat(1, "CFG", MSG_AA_CFG_MTP, 0u);
    }
    AppLogFormat(1, "CFG", MSG_AA_CFG_LOG_PATH, c.logPath);
    AppLogFormat(1, "CFG", MSG_AA_CFG_LOG_TO_DISK, unsigned(c.logToDisk));
    AppLogFormat(1, "CFG", MSG_AA_CFG_LOG_LEVEL,
                 unsigned(c.logLevel <= 3 ? MSG_AA_LEVEL_NONE + c.logLevel : MSG_AA_LEVEL_UNKNOWN));
    AppLogFormat(1, "CFG", MSG_AA_CFG_LOG_MAX_AGE, unsigned(c.logMaxAge));
    AppLogFormat(1, "CFG", MSG_AA_CFG_LOG_MAX_SIZE, unsigned(c.logMaxSize));
    if (c.webPort != 0) {
        AppLogFormat(1, "CFG", MSG_AA_CFG_WEB_CONSOLE, 1u);
        AppLogFormat(1, "CFG", MSG_AA_CFG_WEB_PORT, unsigned(c.webPort));
        AppLogFormat(1, "CFG", MSG_AA_CFG_WEB_SSL, unsigned(c.webSsl));
    } else {
        AppLogFormat(1, "CFG", MSG_AA_CFG_WEB_CONSOLE, 0u);
    }
}
