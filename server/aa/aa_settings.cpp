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

// Fills the agent's settings in layers, each able to override the one before: values of the system
// and server records, then the agent's attributes, then its named settings. Both of those records
// must have been read already.
void ReadAgent(const AgentRecord& read, uint16_t mode)
{
    auto& c = *AppGetSettings();
    const auto& srv = *AppGetServerSettings();
    c.directoryMode = mode;
    ShellTakeDn(c.dn, c.dottedDn, read.Text(AGENT_DN));
    ShellTakeDn(c.serverDn, c.dottedServerDn, read.Text(AGENT_SERVER_DN));
    // The system's passphrase serves as the default; the agent's own vqpArchivePassphrase, read
    // further down, replaces it.
    if (AppGetSystemSettings()->archivePassphrase[0] != '\0')
        ShellCopyText(c.archivePassphrase, AppGetSystemSettings()->archivePassphrase);
    ShellTakeServerSettings(srv, c);
    // MTP follows the server's SSL setting unless told otherwise. With server ssl 1 and MTPSSL 0
    // the result is 0, and a mtpssl switch can still change it in ApplySwitches.
    c.mtpSsl = srv.ssl;
    FIELD* attributes = read.Fields(AGENT_ATTRIBUTES);
    ShellReadAgentAttributes(c, attributes,
                             {ConfigWord("vqpArchiveDelay", &c.archiveDelay),
                              ConfigWord("vqpArchiveInterval", &c.archiveInterval),
                              ConfigWord("vqpArchiveExpire", &c.archiveExpire),
                              ConfigText("vqpArchivePassphrase", c.archivePassphrase)});

    ShellReadAgentSettings(c, attributes,
                           {ConfigBool("MTPSSL", &c.mtpSsl), ConfigText("MTPALLOW", c.mtpAllowedPeers)});
    FieldArray ports;
    // One attribute carries several ports, told apart by tag: C/S fills port and MTP fills
    // mtpPort. They are split into fields first so that the usual value table can read them.
    AgentSplitTaggedValues("vqpPort", attributes, ports.out());
    const ConfigValue portTable[] = {ConfigDWord("C/S", &c.port), ConfigWord("MTP", &c.mtpPort)};
    AppApplyConfigValues(portTable, std::size(portTable), ports.get());
    // An agent bound to one address has its MTP receiver listen there as well; the switches may
    // still replace it.
    if (c.bindAddress != 0 && c.address[0] != '\0') ShellCopyText(c.mtpAddress, c.address);
    ShellTakeServerCertificate(srv, c);
}

// Takes over what the engine read of the agent's objects.
RESULT TakeAgentRecord(const AgentRecord& read, uint16_t mode)
{
    // Done first because it can fail, and the settings records are then still untouched by this
    // read.
    if (RESULT rc = ShellTakeLdapProfile(*AppGetData(), read); rc != 0) return rc;
    auto& sys = *AppGetSystemSettings();
    // System and server come before ReadAgent, which takes its defaults from both records.
    ShellReadSystem(sys, read, {ConfigText("vqpArchivePassphrase", sys.archivePassphrase)});
    ShellReadServer(*AppGetServerSettings(), read);
    ReadAgent(read, mode);
    return AppBuildModuleSettings(read.Fields(AGENT_CONTAINER), read.Fields(AGENT_ATTRIBUTES), read.Fields(AGENT_MODULE));
}

void ApplySwitches()
{
    const auto& w = *AppGetSwitches();
    auto& c = *AppGetSettings();
    ShellApplyCommonSwitches(w, c);
    if (w.ip[0] != '\0') ShellCopyText(c.mtpAddress, w.ip);
    // -1 stands for a switch that was not given, so 0 is a real value here and turns SSL off over
    // a setting of 1.
    if (w.mtpSsl != -1) c.mtpSsl = uint32_t(w.mtpSsl);
    if (w.mtpPort != -1) c.mtpPort = uint16_t(w.mtpPort);
    if (w.mtpAddress[0] != '\0') ShellCopyText(c.mtpAddress, w.mtpAddress);
    // Must follow the port switch: noMtp then wins even when a port was given too, and the zero
    // port is what MTPReceiverStart tests.
    if (w.noMtp == 1) c.mtpPort = 0;
    ShellTakeProcessSwitches(w, *AppGetData());
}

// A "name:value" list entry, or one named setting with its value.
RESULT AddSetting(FieldArray& list, const char* tag, const std::string& text)
{
    return engine_fields::AddTextField(list.out(), tag, text, FT_SZ);
}

}  // namespace

RESULT AppBuildModuleSettings(FIELD* system, FIELD* agent, FIELD* module)
{
    // Collects both objects' values before anything is added to the list, so each setting appears
    // once. The flags tell an attribute set to 0, which is passed on as "0", from one that is
    // absent and gets no entry.
    struct Archive {
        uint16_t delay = 0, interval = 0, expire = 0;
        bool hasDelay = false, hasInterval = false, hasExpire = false;
        char passphrase[128] = {};
    } a;
    // The agent is applied second over the same variables, so its value wins: a delay of 5 in the
    // system and 10 in the agent gives AM_GeneralDelay "10". Swapping the order would reverse
    // that.
    for (FIELD* source : {system, agent}) {
        const ConfigValue table[] = {
            ConfigWord("vqpArchiveDelay", &a.delay), ConfigWord("vqpArchiveInterval", &a.interval),
            ConfigWord("vqpArchiveExpire", &a.expire), ConfigText("vqpArchivePassphrase", a.passphrase)};
        AppApplyConfigValues(table, std::size(table), source);
        // The flags are joined with OR, so an attribute present in the system alone still counts
        // after the agent's pass.
        a.hasDelay |= engine_fields::FindPresent(source, "vqpArchiveDelay") != nullptr;
        a.hasInterval |= engine_fields::FindPresent(source, "vqpArchiveInterval") != nullptr;
        a.hasExpire |= engine_fields::FindPresent(source, "vqpArchiveExpire") != nullptr;
    }
    FieldArray list;
    RESULT rc = 0;
    if (FIELD* values = LocateFieldExact("vqpModuleSettings", module); values != nullptr && values->method == 0) {
        const bool multi = values->type == FT_MULTI;
        // A multi-valued field points to an array of fields ended by a null tag, while a single
        // value is treated as its own only element. The break below is needed for the latter, as
        // stepping on would read the module object's next field as another value.
        for (FIELD* v = multi ? reinterpret_cast<FIELD*>(values->value) : values;
             rc == 0 && v != nullptr && v->tag != nullptr; ++v) {
            if (engine_fields::IsTextField(*v)) rc = AddSetting(list, "vqpModuleSettings", std::string(engine_fields::TextOf(*v)));
            if (!multi) break;
        }
    }
    if (rc == 0 && a.hasDelay) rc = AddSetting(list, "AM_GeneralDelay", std::to_string(a.delay));
    if (rc == 0 && a.hasInterval) rc = AddSetting(list, "AM_GeneralInterval", std::to_string(a.interval));
    if (rc == 0 && a.hasExpire) rc = AddSetting(list, "AM_ExpireDays", std::to_string(a.expire));
    // Unlike the three numbers, the passphrase and the program folder are added unconditionally,
    // the passphrase even when it is empty.
    if (rc == 0) rc = AddSetting(list, "AM_Passphrase", a.passphrase);
    if (rc == 0) rc = AddSetting(list, "AM_ExePath", AppGetData()->programFolder);
    if (rc != 0) return rc;
    auto& c = *AppGetSettings();
    // The old list is freed only once the new one is complete, so a failure above leaves the
    // previous settings in force. The release then passes ownership of the new array to the
    // settings record.
    FreeFields(&c.moduleSettings);
    c.moduleSettings = list.release();
    return 0;
}

RESULT AppReadSettings()
{
    ShellSetDefaultFolders(*AppGetServerSettings(), *AppGetSettings(),
                           {QPAA_CERT_PATH, QPAA_WORK_PATH, QPAA_SOFTWARE_PATH, QPAA_QUEUE_PATH, QPAA_LOG_PATH});
    // A zero here skips the directory: TakeAgentRecord does not run, and this function applies
    // just the default folders and the switches.
    if (AppGetSwitches()->nodir != 0) {
        const RESULT rc = ShellReadAgentObject(*AppGetData(), "vqpArchiveAgent", ShellLoginOf(*AppGetSwitches()),
                                               TakeAgentRecord);
        if (rc != 0) return rc;
    }
    // Comes after the directory so that switches override it, and before the certificate paths are
    // completed so that values given by switch are completed too.
    ApplySwitches();
    ShellCompleteCertificatePaths(*AppGetSettings(), AppGetData()->programFolder);
    ShellSetUserAlias(AppGetData()->engine, AppGetSettings()->userAlias);
    return 0;
}

RESULT AppCheckServices()
{
    const auto& c = *AppGetSettings();
    // The checks are reported in this order and the first failure ends them: with the services off
    // and no passphrase, just the disabled service is reported.
    for (auto [failed, number] : {std::pair{c.services == 0, MSG_AA_SERVICE_DISABLED},
                                  std::pair{c.archivePassphrase[0] == '\0', MSG_AA_NO_PASSPHRASE}}) {
        if (failed) return ShellReportCheckFailure(number);
    }
    // A missing scope profile is logged but does not stop the agent.
    if (AppGetSystemSettings()->scopeProfileDn[0] == '\0') AppLogFormat(1, "CFG", MSG_AA_NO_SCOPE);
    return AppValidateLdapProfile();
}

RESULT AppValidateLdapProfile()
{
    auto* data = AppGetData();
    // With users forced to direct access AppGetLdapSettings does not use the profile, so a bad one
    // must not keep the agent from starting.
    if (data->ldapProfile == nullptr || AppGetSettings()->userForceDirect != 0) return 0;
    return ShellValidateLdapProfile(&data->ldapProfile, AppGetSettings()->certPath);
}

RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings)
{
    const auto& c = *AppGetSettings();
    const auto& sw = *AppGetSwitches();
    // The same condition under which AppValidateLdapProfile checks the profile, so an unchecked
    // one is not handed on; the two have to change together.
    const bool profileInUse = AppGetData()->ldapProfile != nullptr && c.userForceDirect == 0;
    // The directory identity of the switches: the LDAP user and password when given, else the agent's own.
    auto given = [](const char* ldap, const char* own) { return ldap[0] != '\0' ? ldap : own; };
    // Filled by position, so the order must match the structure's members. User and password fall
    // back separately: an LDAP user given without an LDAP password is paired with the agent's own
    // password.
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
    // Called even when all three flags are 0, with enabled false. One flag is enough to enable it,
    // so mtpSsl alone does so with ssl and webSsl at 0.
    return ShellStartSsl({enabled, c.certFile, c.keyFile, c.keyCredentials, -1}, &AppGetData()->sslKernel);
}

void AppStopSSL()
{
    ShellStopSsl(&AppGetData()->sslKernel);
}

void AppLogConfiguration()
{
    // The numbers are matched to their lines by position, so a new one must go where
    // ShellConfigMessages declares it.
    static constexpr ShellConfigMessages kLines = {
        MSG_AA_CFG_ADDRESS,       MSG_AA_CFG_BIND_ADDRESS, MSG_AA_CFG_PORT,        MSG_AA_CFG_THREADS,
        MSG_AA_CFG_MAX_CONNECTIONS, MSG_AA_CFG_SSL,        MSG_AA_CFG_CERT_PATH,   MSG_AA_CFG_CERT_FILE,
        MSG_AA_CFG_KEY_FILE,      MSG_AA_CFG_WORK_PATH,    MSG_AA_CFG_LOG_PATH,    MSG_AA_CFG_LOG_TO_DISK,
        MSG_AA_CFG_LOG_LEVEL,     MSG_AA_LEVEL_NONE,       MSG_AA_LEVEL_UNKNOWN,   MSG_AA_CFG_LOG_MAX_AGE,
        MSG_AA_CFG_LOG_MAX_SIZE,  MSG_AA_CFG_WEB_CONSOLE,  MSG_AA_CFG_WEB_PORT,    MSG_AA_CFG_WEB_SSL};
    const auto& c = *AppGetSettings();
    ShellLogListenerConfiguration(c, kLines);
    AppLogFormat(1, "CFG", MSG_AA_CFG_QUEUE_PATH, c.queuePath);
    // Port 0 is logged as MTP off, in line with MTPReceiverStart; the address and port lines are
    // then left out, and an empty address gets no line either.
    if (c.mtpPort != 0) {
        AppLogFormat(1, "CFG", MSG_AA_CFG_MTP, 1u);
        if (c.mtpAddress[0] != '\0') AppLogFormat(1, "CFG", MSG_AA_CFG_MTP_ADDRESS, c.mtpAddress);
        AppLogFormat(1, "CFG", MSG_AA_CFG_MTP_PORT, unsigned(c.mtpPort));
    } else {
        AppLogFormat(1, "CFG", MSG_AA_CFG_MTP, 0u);
    }
    ShellLogLogAndConsoleConfiguration(c, kLines);
}
