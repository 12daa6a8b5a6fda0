// Settings from the agent object, its server and the system container, overridden by switches.
#include "server/ma/agent_settings.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "server/agent/shell/config_values.h"
#include "server/agent/shell/shell_directory.h"
#include "server/agent/shell/shell_settings.h"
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
#include "server/ma/agent_paths.h"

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

void AppReadSystemSettings(const AgentRecord& read)
{
    auto& sys = *AppGetSystemSettings();
    ShellCopyText(sys.dn, read.Text(AGENT_CONTAINER_DN));
    ShellCopyText(sys.dottedDn, ShellDottedName(read.Text(AGENT_CONTAINER_DN)).c_str());
    auto table = ShellSystemRows(sys);
    table.push_back(B("vqpClientDownload", &sys.clientDownload));
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_CONTAINER));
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
    ShellCopyText(srv.dn, read.Text(AGENT_SERVER_DN));
    ShellCopyText(srv.dottedDn, ShellDottedName(read.Text(AGENT_SERVER_DN)).c_str());
    ShellCopyText(srv.containerDn, read.Text(AGENT_CONTAINER_DN));
    ShellCopyText(srv.dottedContainerDn, ShellDottedName(read.Text(AGENT_CONTAINER_DN)).c_str());
    const auto table = ShellServerRows(srv);
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_SERVER));
}

void AppReadEffectiveSettings(const AgentRecord& read, uint16_t mode)
{
    auto& s = *AppGetSettings();
    const auto& srv = *AppGetServerSettings();
    s.directoryMode = mode;
    ShellCopyText(s.dn, read.Text(AGENT_DN));
    ShellCopyText(s.dottedDn, ShellDottedName(read.Text(AGENT_DN)).c_str());
    ShellCopyText(s.parentDn, read.Text(AGENT_SERVER_DN));
    ShellCopyText(s.dottedParentDn, ShellDottedName(read.Text(AGENT_SERVER_DN)).c_str());
    s.clientDownload = AppGetSystemSettings()->clientDownload;
    ShellTakeServerSettings(srv, s);
    auto table = ShellAgentRows(s);
    table.insert(table.end(), {T("vqpFileTransferPath", s.fileTransferPath), B("vqpClientDownload", &s.clientDownload)});
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_ATTRIBUTES));

    FieldArray entries;
    AgentSplitTaggedValues("vqpAgentSettings", read.Fields(AGENT_ATTRIBUTES), entries.out());
    const auto tagged = ShellAgentSettingRows(s);
    AppApplyConfigValues(tagged.data(), tagged.size(), entries.get());
    FieldArray ports;
    AgentSplitTaggedValues("vqpPort", read.Fields(AGENT_ATTRIBUTES), ports.out());
    if (FIELD* cs = LocateField("C/S", ports.get(), nullptr); cs != nullptr && cs->value != 0)
        s.port = uint32_t(std::strtoul(reinterpret_cast<const char*>(cs->value), nullptr, 10));
    ShellTakeServerCertificate(srv, s);
}

// Takes over what the engine read of the agent's objects: the LDAP profile and the three sections.
RESULT AppTakeAgentRecord(const AgentRecord& read, uint16_t mode)
{
    auto* data = AppGetData();
    if (read.Text(AGENT_LDAP_PROFILE_DN) != nullptr && read.Fields(AGENT_LDAP_PROFILE) != nullptr) {
        ShellCopyText(data->ldapProfileDn, read.Text(AGENT_LDAP_PROFILE_DN));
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

// Opens the agent object through the engine and takes over what it read.
RESULT AppOpenAgentObject()
{
    uint16_t mode = 0;
    MM_VOID handle = nullptr;
    RESULT rc = ShellOpenAgentObject(AppGetData()->engine, "vqpMessagingAgent", ShellLoginOf(*AppGetSwitches()),
                                     &mode, &handle);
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
    ShellCopyText(srv.certPath, QpSystemPath(QPMA_CERT_PATH).c_str());
    ShellCopyText(srv.workPath, QpSystemPath(QPMA_WORK_PATH).c_str());
    ShellCopyText(srv.softwarePath, QpSystemPath(QPMA_SOFTWARE_PATH).c_str());
    ShellCopyText(s.certPath, srv.certPath);
    ShellCopyText(s.workPath, srv.workPath);
    ShellCopyText(s.logPath, QpSystemPath(QPMA_LOG_PATH).c_str());
    ShellCopyText(s.fileTransferPath, QpSystemPath(QPMA_UPLOAD_PATH).c_str());
    ShellCopyText(s.queuePath, QpSystemPath(QPMA_QUEUE_PATH).c_str());
}

void AppApplySwitches()
{
    const auto& w = *AppGetSwitches();
    auto& s = *AppGetSettings();
    auto* data = AppGetData();
    ShellApplyCommonSwitches(w, s);
    if (w.httpRefresh != -1) s.webRefresh = uint16_t(w.httpRefresh);
    if (w.noMtp == 1) {
        s.mtpEnabled = 0;
        s.mtpPort = 0;
    }
    if (w.mtpConnectTimeout != -1) s.mtpConnectTimeout = uint16_t(w.mtpConnectTimeout);
    if (w.mtpDataTimeout != -1) s.mtpDataTimeout = uint16_t(w.mtpDataTimeout);
    if (w.mtpPort != -1) s.mtpPort = uint16_t(w.mtpPort);
    if (w.mtpAddress[0] != '\0') ShellCopyText(s.mtpAddress, w.mtpAddress);
    // Switches may name the archive agent the directory did not: transfer runs when both are known.
    if (w.noMtp != 1 && s.mtpPort != 0 && s.mtpAddress[0] != '\0') s.mtpEnabled = 1;
    ShellCopyText(data->home, w.home);
    data->daemon = w.daemon == 1 ? 1 : 0;
}

void AppResolveCertPaths()
{
    ShellCompleteCertificatePaths(*AppGetSettings(), AppGetData()->programFolder);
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
    if (AppGetSystemSettings()->scopeProfileDn[0] == '\0') AppLogFormat(1, "CFG", MSG_NO_SCOPE);
    if (AppGetSystemSettings()->policyDn[0] == '\0') AppLogFormat(1, "CFG", MSG_NO_POLICY);
    return AppValidateLdapProfile();
}

void AppLogConfiguration()
{
    const auto& s = *AppGetSettings();
    AppLogFormat(1, "CFG", MSG_CFG_ADDRESS, s.address);
    AppLogFormat(1, "CFG", MSG_CFG_BIND_ADDRESS, unsigned(s.bindAddress));
    AppLogFormat(1, "CFG", MSG_CFG_PORT, unsigned(s.port));
    AppLogFormat(1, "CFG", MSG_CFG_THREADS, unsigned(s.threads));
    AppLogFormat(1, "CFG", MSG_CFG_MAX_CONNECTIONS, unsigned(s.maxConnections));
    AppLogFormat(1, "CFG", MSG_CFG_SSL, unsigned(s.ssl));
    AppLogFormat(1, "CFG", MSG_CFG_CERT_PATH, s.certPath);
    AppLogFormat(1, "CFG", MSG_CFG_CERT_FILE, s.certFile);
    AppLogFormat(1, "CFG", MSG_CFG_KEY_FILE, s.keyFile);
    AppLogFormat(1, "CFG", MSG_CFG_WORK_PATH, s.workPath);
    AppLogFormat(1, "CFG", MSG_CFG_SOFTWARE_PATH, AppGetServerSettings()->softwarePath);
    AppLogFormat(1, "CFG", MSG_CFG_QUEUE_PATH, s.queuePath);
    if (s.mtpEnabled != 0 && s.mtpPort != 0) {
        AppLogFormat(1, "CFG", MSG_CFG_MTP, 1u);
        AppLogFormat(1, "CFG", MSG_CFG_MTP_ADDRESS, s.mtpAddress);
        AppLogFormat(1, "CFG", MSG_CFG_MTP_PORT, unsigned(s.mtpPort));
    } else {
        AppLogFormat(1, "CFG", MSG_CFG_MTP, 0u);
    }
    FIELD* redirects = AppGetData()->downloadRedirects;
    if (s.clientDownload == 0)
        AppLogFormat(1, "CFG", MSG_CFG_CLIENT_DOWNLOAD, 0u);
    else if (redirects != nullptr && redirects->tag != nullptr)
        AppLogFormat(1, "CFG", MSG_CFG_DOWNLOAD_REDIRECTED);
    else
        AppLogFormat(1, "CFG", MSG_CFG_CLIENT_DOWNLOAD, 1u);
    AppLogFormat(1, "CFG", MSG_CFG_LOG_PATH, s.logPath);
    AppLogFormat(1, "CFG", MSG_CFG_LOG_TO_DISK, unsigned(s.logToDisk));
    AppLogFormat(1, "CFG", MSG_CFG_LOG_LEVEL,
                 unsigned(s.logLevel <= 3 ? MSG_LEVEL_NONE + s.logLevel : MSG_LEVEL_UNKNOWN));
    AppLogFormat(1, "CFG", MSG_CFG_LOG_MAX_AGE, unsigned(s.logMaxAge));
    AppLogFormat(1, "CFG", MSG_CFG_LOG_MAX_SIZE, unsigned(s.logMaxSize));
    if (s.webPort != 0) {
        AppLogFormat(1, "CFG", MSG_CFG_WEB_CONSOLE, 1u);
        AppLogFormat(1, "CFG", MSG_CFG_WEB_PORT, unsigned(s.webPort));
        AppLogFormat(1, "CFG", MSG_CFG_WEB_SSL, unsigned(s.webSsl));
    } else {
        AppLogFormat(1, "CFG", MSG_CFG_WEB_CONSOLE, 0u);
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
                ShellCopyText(sys.platformDate[p], value.c_str());
            else if (line.find("version=") != std::string::npos || line.find("VERSION=") != std::string::npos)
                ShellCopyText(sys.platformVersion[p], value.c_str());
        }
    }
}

void AppReadMtpAddress(QP_Engine* engine)
{
    if (engine == nullptr) return;
    auto& s = *AppGetSettings();
    std::lock_guard guard(engine->lock);
    const char* address = engine->directory.archiveAddress;
    if (address != nullptr) ShellCopyText(s.mtpAddress, address);
    if (engine->archiveMtpPort != 0) s.mtpPort = engine->archiveMtpPort;
    s.mtpEnabled = (s.mtpAddress[0] != '\0' && s.mtpPort != 0) ? 1 : 0;
}
