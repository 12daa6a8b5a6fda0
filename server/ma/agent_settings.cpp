// Settings from the agent object, its server and the system container, overridden by switches.
#include "server/ma/agent_settings.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "server/base/event_log.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/system_paths.h"
#include "server/directory/directory.h"
#include "server/directory/directory_operations.h"
#include "server/directory/ldap_backend.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_shell/config_values.h"
#include "server/ma/agent_paths.h"

namespace {

using engine_fields::FieldArray;
using qpma::CopyText;

// Short row builders keep the attribute tables below readable.
template <size_t N>
ConfigValue T(const char* attribute, char (&target)[N])
{
    return ConfigText(attribute, target);
}
constexpr auto B = &ConfigBool;
constexpr auto W = &ConfigWord;
constexpr auto D = &ConfigDWord;

std::string Dotted(const char* dn)
{
    if (dn == nullptr) return {};
    std::string text(std::strlen(dn) + 2, '\0');
    if (DirNameToDotted(dn, text.size(), text.data()) != 0) return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

void AppReadSystemSettings(const AgentRecord& read)
{
    auto& sys = *AppGetSystemSettings();
    CopyText(sys.dn, read.Text(AGENT_CONTAINER_DN));
    CopyText(sys.dottedDn, Dotted(read.Text(AGENT_CONTAINER_DN)).c_str());
    const ConfigValue table[] = {
        T("vqpVersion", sys.version), T("vqpScopeProfileDN", sys.scopeProfileDn), T("vqpPolicyDN", sys.policyDn),
        T("vqpLDAPProfileDN", sys.ldapProfileDn), W("vqpArchiveType", &sys.archiveType),
        T("vqpArchiveMaster", sys.archiveMaster), W("vqpArchiveDelay", &sys.archiveDelay),
        W("vqpArchiveInterval", &sys.archiveInterval), W("vqpArchiveExpire", &sys.archiveExpire),
        W("vqpArchiveSessionTimeout", &sys.archiveSessionTimeout),
        T("vqpSoftwareDescription", sys.softwareDescription), T("vqpClientVersion", sys.clientVersion),
        T("vqpClientDate", sys.clientDate), W("vqpClientGraceLogins", &sys.clientGraceLogins),
        B("vqpClientDownload", &sys.clientDownload),
    };
    AppApplyConfigValues(table, std::size(table), read.Fields(AGENT_CONTAINER));
    FIELD* list = LocateFieldExact("vqpClientDownloadList", read.Fields(AGENT_CONTAINER));
    if (list != nullptr && list->method == 0) {
        FIELD* values = list->type == FT_MULTI ? reinterpret_cast<FIELD*>(list->value) : list;
        for (FIELD* v = values; v != nullptr && v->tag != nullptr; ++v) {
            if ((v->type != FT_SZ && v->type != FT_DN) || v->value == 0) continue;
            const char* text = reinterpret_cast<const char*>(v->value);
            engine_fields::AddTextField(&AppGetData()->downloadRedirects, text, text, FT_SZ);
            if (list->type != FT_MULTI) break;
        }
    }
}

void AppReadServerSettings(const AgentRecord& read)
{
    auto& srv = *AppGetServerSettings();
    CopyText(srv.dn, read.Text(AGENT_SERVER_DN));
    CopyText(srv.dottedDn, Dotted(read.Text(AGENT_SERVER_DN)).c_str());
    CopyText(srv.containerDn, read.Text(AGENT_CONTAINER_DN));
    CopyText(srv.dottedContainerDn, Dotted(read.Text(AGENT_CONTAINER_DN)).c_str());
    const ConfigValue table[] = {
        T("vqpDescription", srv.description), T("vqpIPAddress", srv.address), B("vqpIPAddressBind", &srv.bindAddress),
        B("vqpSSL", &srv.ssl), T("vqpSSLCertFile", srv.certFile), T("vqpSSLKeyFile", srv.keyFile),
        T("vqpSSLKeyCredentials", srv.keyCredentials), T("vqpCertPath", srv.certPath), B("vqpServices", &srv.services),
        B("vqpSNMP", &srv.snmp), W("vqpDiskCheckInterval", &srv.diskCheckInterval),
        W("vqpDiskCheckDelay", &srv.diskCheckDelay), T("vqpWorkPath", srv.workPath),
        T("vqpSoftwarePath", srv.softwarePath),
    };
    AppApplyConfigValues(table, std::size(table), read.Fields(AGENT_SERVER));
}

void AppReadEffectiveSettings(const AgentRecord& read, uint16_t mode)
{
    auto& s = *AppGetSettings();
    const auto& srv = *AppGetServerSettings();
    s.directoryMode = mode;
    CopyText(s.dn, read.Text(AGENT_DN));
    CopyText(s.dottedDn, Dotted(read.Text(AGENT_DN)).c_str());
    CopyText(s.parentDn, read.Text(AGENT_SERVER_DN));
    CopyText(s.dottedParentDn, Dotted(read.Text(AGENT_SERVER_DN)).c_str());
    s.clientDownload = AppGetSystemSettings()->clientDownload;
    s.services = srv.services;
    s.bindAddress = srv.bindAddress;
    if (srv.address[0] != '\0') CopyText(s.address, srv.address);
    if (srv.description[0] != '\0') CopyText(s.description, srv.description);
    s.snmp = srv.snmp;
    s.ssl = srv.ssl;
    s.webSsl = srv.ssl;
    if (srv.workPath[0] != '\0') CopyText(s.workPath, srv.workPath);
    if (srv.certPath[0] != '\0') CopyText(s.certPath, srv.certPath);
    const ConfigValue table[] = {
        T("vqpVersion", s.version), T("vqpDescription", s.description), T("vqpIPAddress", s.address),
        B("vqpIPAddressBind", &s.bindAddress), B("vqpSSL", &s.ssl), T("vqpSSLCertFile", s.certFile),
        T("vqpSSLKeyFile", s.keyFile), T("vqpSSLKeyCredentials", s.keyCredentials), T("vqpCertPath", s.certPath),
        B("vqpServices", &s.services), B("vqpSNMP", &s.snmp), W("vqpDiskCheckInterval", &s.diskCheckInterval),
        W("vqpDiskCheckDelay", &s.diskCheckDelay), D("vqpThreads", &s.threads), D("vqpMaxUsers", &s.maxConnections),
        T("vqpFileTransferPath", s.fileTransferPath), T("vqpWorkPath", s.workPath), T("vqpQueuePath", s.queuePath),
        B("vqpLogToDisk", &s.logToDisk), W("vqpLogLevel", &s.logLevel), W("vqpLogMaxAge", &s.logMaxAge),
        D("vqpLogMaxSize", &s.logMaxSize), T("vqpLogPath", s.logPath), W("vqpWebConsolePort", &s.webPort),
        B("vqpWebConsoleSSL", &s.webSsl), T("vqpWebConsoleCredentials", s.webCredentials),
        B("vqpClientDownload", &s.clientDownload),
    };
    AppApplyConfigValues(table, std::size(table), read.Fields(AGENT_ATTRIBUTES));

    FieldArray entries;
    AgentSplitTaggedValues("vqpAgentSettings", read.Fields(AGENT_ATTRIBUTES), entries.out());
    const ConfigValue tagged[] = {
        W("DirQueryMaxResults", &s.dirQueryMaxResults), W("DirQueryTimeout", &s.dirQueryTimeout),
        W("DirIdleTimeout", &s.dirIdleTimeout), W("DirMaxConnections", &s.dirMaxConnections),
        W("DirDefConnections", &s.dirDefaultConnections),
    };
    for (const auto& entry : tagged) {
        FIELD* field = LocateField(entry.attribute, entries.get(), nullptr);
        if (field != nullptr && field->value != 0)
            *static_cast<uint16_t*>(entry.target) = uint16_t(std::strtoul(reinterpret_cast<const char*>(field->value), nullptr, 10));
    }
    FieldArray ports;
    AgentSplitTaggedValues("vqpPort", read.Fields(AGENT_ATTRIBUTES), ports.out());
    if (FIELD* cs = LocateField("C/S", ports.get(), nullptr); cs != nullptr && cs->value != 0)
        s.port = uint32_t(std::strtoul(reinterpret_cast<const char*>(cs->value), nullptr, 10));
    if (s.certFile[0] == '\0') {
        CopyText(s.certFile, srv.certFile);
        CopyText(s.keyFile, srv.keyFile);
        CopyText(s.keyCredentials, srv.keyCredentials);
    }
}

// The LDAP certificate switch as a path: a name with a folder part when the file exists, else the first
// of the "certpath" folder and the program folder that holds it; what is found is written back. Without
// the switch the directory's default key file is looked for the same way: an SSL connection always
// names its certificate, so it is never quietly made without SSL.
std::string ResolveLdapKeySwitch(qpma::SwitchValues& sw)
{
    const char* name = sw.ldapSslKey[0] != '\0' ? sw.ldapSslKey : DIRLDAP_DEFAULT_CERT_FILE;
    std::string found = AppFindCertificate(name, sw.certPath);
    if (found.empty()) return name;
    if (sw.ldapSslKey[0] != '\0') CopyText(sw.ldapSslKey, found.c_str());
    return found;
}

// Takes over what the engine read of the agent's objects: the LDAP profile and the three sections.
RESULT AppTakeAgentRecord(const AgentRecord& read, uint16_t mode)
{
    auto* data = AppGetData();
    if (read.Text(AGENT_LDAP_PROFILE_DN) != nullptr && read.Fields(AGENT_LDAP_PROFILE) != nullptr) {
        CopyText(data->ldapProfileDn, read.Text(AGENT_LDAP_PROFILE_DN));
        FreeFields(&data->ldapProfile);
        if (RESULT rc = CopyFieldArray(&data->ldapProfile, read.Fields(AGENT_LDAP_PROFILE)); rc != 0) return rc;
    }
    AppReadSystemSettings(read);
    AppReadServerSettings(read);
    // The archive agent's address and ports (the engine read them with the agent's objects); without
    // them the agent runs without transfer, which the configuration log shows.
    AppReadMtpAddress(data->engine);
    AppReadEffectiveSettings(read, mode);
    return 0;
}

// Opens the agent object through the engine: by its DN over LDAP ("ldapipaddr") or by direct access
// ("dirreplicaipaddr"); without a DN, the agent under the server the directory server's entry names.
RESULT AppOpenAgentObject()
{
    auto& sw = *AppGetSwitches();
    QP_Engine* engine = AppGetData()->engine;
    const char* user = sw.user;
    const char* password = sw.password;
    MM_VOID handle = nullptr;
    uint16_t mode = DIR_BACKEND_DIRECT;
    RESULT rc = 0;
    if (sw.home[0] != '\0') {
        const char* address = sw.replica;
        uint16_t port = 0;
        const bool ssl = sw.ldapSsl == 1;
        std::string keyFile;
        if (sw.ldapAddress[0] != '\0') {
            mode = DIR_BACKEND_LDAP;
            if (sw.ldapUser[0] != '\0') user = sw.ldapUser;
            if (sw.ldapPassword[0] != '\0') password = sw.ldapPassword;
            address = sw.ldapAddress;
            port = sw.ldapPort != -1 ? uint16_t(sw.ldapPort) : (ssl ? 636 : 389);
            keyFile = ResolveLdapKeySwitch(sw);
        }
        FieldArray settings;
        rc = AddField(settings.out(), "F_UW_MAX_INIT_ATTEMPT_WAIT", 0, 0, 0,
                      sw.dirMaxAttempt != -1 ? uint16_t(sw.dirMaxAttempt) : 15, FT_UW);
        if (rc == 0)
            rc = AddField(settings.out(), "F_UW_SERVER_INIT_TIMEOUT", 0, 0, 0,
                          sw.ldapBindTimeout != -1 ? uint16_t(sw.ldapBindTimeout) : 5, FT_UW);
        if (rc == 0)
            rc = AgentOpen(engine, "vqpMessagingAgent", sw.home, user, password, address, port, mode,
                           mode == DIR_BACKEND_LDAP && ssl ? 1 : 0, keyFile.c_str(), settings.get(), &handle);
    } else {
        rc = AgentOpenDefault(engine, "vqpMessagingAgent", user, password, sw.replica, &handle);
    }
    if (rc == 0) {
        KtrmmLockGuard<AgentRecord> read(handle);
        rc = read ? AppTakeAgentRecord(*read.get(), mode) : KTRMM_ERR_MEMORY;
    }
    AgentFree(&handle);
    return rc;
}

}  // namespace

void AppSetDefaultPaths()
{
    auto& srv = *AppGetServerSettings();
    auto& s = *AppGetSettings();
    CopyText(srv.certPath, QpSystemPath(QPMA_CERT_PATH).c_str());
    CopyText(srv.workPath, QpSystemPath(QPMA_WORK_PATH).c_str());
    CopyText(srv.softwarePath, QpSystemPath(QPMA_SOFTWARE_PATH).c_str());
    CopyText(s.certPath, srv.certPath);
    CopyText(s.workPath, srv.workPath);
    CopyText(s.logPath, QpSystemPath(QPMA_LOG_PATH).c_str());
    CopyText(s.fileTransferPath, QpSystemPath(QPMA_UPLOAD_PATH).c_str());
    CopyText(s.queuePath, QpSystemPath(QPMA_QUEUE_PATH).c_str());
}

void AppApplySwitches()
{
    const auto& w = *AppGetSwitches();
    auto& s = *AppGetSettings();
    auto* data = AppGetData();
    if (w.ip[0] != '\0') {
        CopyText(s.address, w.ip);
        s.bindAddress = 1;
    }
    if (w.port != -1) s.port = uint32_t(w.port);
    if (w.maxConnections != -1) s.maxConnections = uint32_t(w.maxConnections);
    if (w.threads != -1) s.threads = uint32_t(w.threads);
    if (w.certPath[0] != '\0') CopyText(s.certPath, w.certPath);
    if (w.certFile[0] != '\0') {
        CopyText(s.certFile, w.certFile);
        CopyText(s.keyFile, w.keyFile);
        CopyText(s.keyCredentials, w.keyPassword);
    }
    if (w.ssl != -1) s.ssl = uint32_t(w.ssl);
    if (w.noSnmp == 1) s.snmp = 0;
    if (w.log[0] != '\0') CopyText(s.logPath, w.log);
    if (w.logLevel != -1) s.logLevel = uint16_t(w.logLevel);
    if (w.logDiskOff == 0) s.logToDisk = 0;
    if (w.logDays != -1) s.logMaxAge = uint16_t(w.logDays);
    if (w.logMax != -1) s.logMaxSize = uint32_t(w.logMax);
    if (w.httpPort != -1) s.webPort = uint16_t(w.httpPort);
    if (w.webCredentials[0] != '\0') CopyText(s.webCredentials, w.webCredentials);
    if (w.httpRefresh != -1) s.webRefresh = uint16_t(w.httpRefresh);
    if (w.httpSsl != -1) s.webSsl = uint32_t(w.httpSsl);
    if (w.noMtp == 1) {
        s.mtpEnabled = 0;
        s.mtpPort = 0;
    }
    if (w.mtpConnectTimeout != -1) s.mtpConnectTimeout = uint16_t(w.mtpConnectTimeout);
    if (w.mtpDataTimeout != -1) s.mtpDataTimeout = uint16_t(w.mtpDataTimeout);
    if (w.mtpPort != -1) s.mtpPort = uint16_t(w.mtpPort);
    if (w.mtpAddress[0] != '\0') CopyText(s.mtpAddress, w.mtpAddress);
    // Switches may name the archive agent the directory did not: transfer runs when both are known.
    if (w.noMtp != 1 && s.mtpPort != 0 && s.mtpAddress[0] != '\0') s.mtpEnabled = 1;
    if (w.queue[0] != '\0') CopyText(s.queuePath, w.queue);
    if (w.userForceDirect == 1) s.userForceDirect = 1;
    if (w.dirQueryMaxResults != -1) s.dirQueryMaxResults = uint16_t(w.dirQueryMaxResults);
    if (w.dirQueryTimeout != -1) s.dirQueryTimeout = uint16_t(w.dirQueryTimeout);
    if (w.dirIdleTimeout != -1) s.dirIdleTimeout = uint16_t(w.dirIdleTimeout);
    if (w.dirMaxConnections != -1) s.dirMaxConnections = uint16_t(w.dirMaxConnections);
    if (w.dirDefaultConnections != -1) s.dirDefaultConnections = uint16_t(w.dirDefaultConnections);
    if (w.userAuthBind == 1) s.userAuthBind = 1;
    if (w.poolResetTime != -1) s.poolResetTime = uint16_t(w.poolResetTime);
    if (w.userAlias[0] != '\0') CopyText(s.userAlias, w.userAlias);
    CopyText(data->home, w.home);
    data->daemon = w.daemon == 1 ? 1 : 0;
}

void AppResolveCertPaths()
{
    auto& s = *AppGetSettings();
    const char* folder = s.certPath[0] != '\0' ? s.certPath : AppGetData()->programFolder;
    for (char* file : {s.certFile, s.keyFile}) {
        if (file[0] == '\0' || std::strchr(file, '/') != nullptr) continue;
        std::string full = std::string(folder) + "/" + file;
        std::snprintf(file, 1024, "%s", full.c_str());
    }
}

RESULT AppReadSettings()
{
    AppSetDefaultPaths();
    RESULT rc = 0;
    if (AppGetSwitches()->nodir != 0) rc = AppOpenAgentObject();
    if (rc != 0) return rc;
    AppApplySwitches();
    AppResolveCertPaths();
    if (AppGetSettings()->userAlias[0] != '\0') {
        QP_Engine* engine = AppGetData()->engine;
        std::lock_guard guard(engine->lock);
        MemFree_t(reinterpret_cast<void**>(&engine->directory.userIdAttribute));
        CopyValue(&engine->directory.userIdAttribute, AppGetSettings()->userAlias, 0);
    }
    return 0;
}

RESULT AppCheckServices()
{
    if (AppGetSettings()->services == 0) {
        AppLogFormat(1, "CFG", MSG_SERVICE_DISABLED);
        char text[512];
        AppFormat(text, sizeof text, MSG_SERVICE_DISABLED);
        AppReportError(1, text, 0, nullptr);
        return 1;
    }
    if (AppGetSystemSettings()->scopeProfileDn[0] == '\0') AppLogFormat(1, "CFG", 840);
    if (AppGetSystemSettings()->policyDn[0] == '\0') AppLogFormat(1, "CFG", 841);
    return AppValidateLdapProfile();
}

void AppLogConfiguration()
{
    const auto& s = *AppGetSettings();
    AppLogFormat(1, "CFG", 809, s.address);
    AppLogFormat(1, "CFG", 810, unsigned(s.bindAddress));
    AppLogFormat(1, "CFG", 811, unsigned(s.port));
    AppLogFormat(1, "CFG", 813, unsigned(s.threads));
    AppLogFormat(1, "CFG", 812, unsigned(s.maxConnections));
    AppLogFormat(1, "CFG", 814, unsigned(s.ssl));
    AppLogFormat(1, "CFG", 815, s.certPath);
    AppLogFormat(1, "CFG", 816, s.certFile);
    AppLogFormat(1, "CFG", 817, s.keyFile);
    AppLogFormat(1, "CFG", 822, s.workPath);
    AppLogFormat(1, "CFG", 824, AppGetServerSettings()->softwarePath);
    AppLogFormat(1, "CFG", 825, s.queuePath);
    if (s.mtpEnabled != 0 && s.mtpPort != 0) {
        AppLogFormat(1, "CFG", 826, 1u);
        AppLogFormat(1, "CFG", 828, s.mtpAddress);
        AppLogFormat(1, "CFG", 827, unsigned(s.mtpPort));
    } else {
        AppLogFormat(1, "CFG", 826, 0u);
    }
    FIELD* redirects = AppGetData()->downloadRedirects;
    if (s.clientDownload == 0)
        AppLogFormat(1, "CFG", 829, 0u);
    else if (redirects != nullptr && redirects->tag != nullptr)
        AppLogFormat(1, "CFG", 830);
    else
        AppLogFormat(1, "CFG", 829, 1u);
    AppLogFormat(1, "CFG", 793, s.logPath);
    AppLogFormat(1, "CFG", 794, unsigned(s.logToDisk));
    AppLogFormat(1, "CFG", 795, unsigned(s.logLevel <= 3 ? 787 + s.logLevel : 791));
    AppLogFormat(1, "CFG", 797, unsigned(s.logMaxAge));
    AppLogFormat(1, "CFG", 798, unsigned(s.logMaxSize));
    if (s.webPort != 0) {
        AppLogFormat(1, "CFG", 831, 1u);
        AppLogFormat(1, "CFG", 832, unsigned(s.webPort));
        AppLogFormat(1, "CFG", 833, unsigned(s.webSsl));
    } else {
        AppLogFormat(1, "CFG", 831, 0u);
    }
}

void AppReadVersionFiles()
{
    static constexpr const char* kFiles[] = {"client/win32/bin/other/qpcl32.ver", "client/xplat/linux/qpcl.ver",
                                             "client/xplat/mac/qpcl.ver"};
    auto& sys = *AppGetSystemSettings();
    for (int p = 0; p < 3; ++p) {
        sys.platformDate[p][0] = sys.platformVersion[p][0] = '\0';
        std::ifstream file(std::string(AppGetServerSettings()->softwarePath) + "/" + kFiles[p]);
        std::string line;
        while (std::getline(file, line)) {
            if (line.size() > 1023) line.resize(1023);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string value = line.substr(eq + 1, 63);
            if (line.find("date=") != std::string::npos || line.find("DATE=") != std::string::npos)
                CopyText(sys.platformDate[p], value.c_str());
            else if (line.find("version=") != std::string::npos || line.find("VERSION=") != std::string::npos)
                CopyText(sys.platformVersion[p], value.c_str());
        }
    }
}

void AppReadMtpAddress(QP_Engine* engine)
{
    if (engine == nullptr) return;
    auto& s = *AppGetSettings();
    std::lock_guard guard(engine->lock);
    const char* address = engine->directory.archiveAddress;
    if (address != nullptr) CopyText(s.mtpAddress, address);
    if (engine->archiveMtpPort != 0) s.mtpPort = engine->archiveMtpPort;
    s.mtpEnabled = (s.mtpAddress[0] != '\0' && s.mtpPort != 0) ? 1 : 0;
}
