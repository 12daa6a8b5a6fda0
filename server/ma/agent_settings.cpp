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

// Builds the agent's working settings in layers, later ones overriding earlier ones: default
// folders, directory values, then command-line switches. AppReadSettings drives this and hands
// AppTakeAgentRecord to the shell as the callback that receives the directory record. That
// callback fills the system and server records first, because the effective settings copy from
// both. The service check, the configuration log and the version-file reader work on the finished
// records, so they belong after AppReadSettings. The records are shared through the AppGet
// accessors, not passed along.
void AppReadSystemSettings(const AgentRecord& read)
{
    auto& sys = *AppGetSystemSettings();
    ShellReadSystem(sys, read, {ConfigBool("vqpClientDownload", &sys.clientDownload)});
    FIELD* list = LocateFieldExact("vqpClientDownloadList", read.Fields(AGENT_CONTAINER));
    if (list != nullptr && list->method == 0) {
        // A multi-valued attribute points to an array of fields ended by a null tag; otherwise the
        // attribute's own field is the one value.
        FIELD* values = list->type == FT_MULTI ? reinterpret_cast<FIELD*>(list->value) : list;
        for (FIELD* v = values; v != nullptr && v->tag != nullptr; ++v) {
            // Values that are neither strings nor DNs, and those without data, are skipped.
            if ((v->type != FT_SZ && v->type != FT_DN) || v->value == 0) continue;
            const char* text = reinterpret_cast<const char*>(v->value);
            // The text serves as both tag and value. The non-null tag is what AppLogConfiguration
            // tests to see whether a redirect exists.
            engine_fields::AddTextField(&AppGetData()->downloadRedirects, text, text, FT_SZ);
            // The field after a single value is another attribute, not another value, so the loop
            // must not step on to it.
            if (list->type != FT_MULTI) break;
        }
    }
}

void AppReadServerSettings(const AgentRecord& read)
{
    auto& srv = *AppGetServerSettings();
    ShellTakeDn(srv.containerDn, srv.dottedContainerDn, read.Text(AGENT_CONTAINER_DN));
    ShellReadServer(srv, read);
}

// Merges the records into the settings the agent runs with. The system's clientDownload and the
// server's settings go in before the agent's attributes are read, so that the agent's own values
// can replace them; reversing the order would let the general value win.
void AppReadEffectiveSettings(const AgentRecord& read, uint16_t mode)
{
    auto& s = *AppGetSettings();
    const auto& srv = *AppGetServerSettings();
    s.directoryMode = mode;
    ShellTakeDn(s.dn, s.dottedDn, read.Text(AGENT_DN));
    ShellTakeDn(s.parentDn, s.dottedParentDn, read.Text(AGENT_SERVER_DN));
    s.clientDownload = AppGetSystemSettings()->clientDownload;
    ShellTakeServerSettings(srv, s);
    ShellReadAgentAttributes(s, read.Fields(AGENT_ATTRIBUTES),
                             {ConfigText("vqpFileTransferPath", s.fileTransferPath),
                              ConfigBool("vqpClientDownload", &s.clientDownload)});
    ShellReadAgentSettings(s, read.Fields(AGENT_ATTRIBUTES), {});
    FieldArray ports;
    // vqpPort holds several ports told apart by tag, so it is split before the client/server entry
    // is looked up. An entry "C/S" with the text "8300" sets port to 8300; without such an entry
    // the port keeps its earlier value.
    AgentSplitTaggedValues("vqpPort", read.Fields(AGENT_ATTRIBUTES), ports.out());
    if (FIELD* cs = LocateField("C/S", ports.get(), nullptr); cs != nullptr && cs->value != 0)
        s.port = uint32_t(std::strtoul(reinterpret_cast<const char*>(cs->value), nullptr, 10));
    ShellTakeServerCertificate(srv, s);
}

// Takes over what the engine read of the agent's objects: the LDAP profile and the three sections.
RESULT AppTakeAgentRecord(const AgentRecord& read, uint16_t mode)
{
    auto* data = AppGetData();
    // A failure here ends the takeover before the three sections are read, and AppReadSettings
    // passes the code on without applying the switches.
    if (RESULT rc = ShellTakeLdapProfile(*data, read); rc != 0) return rc;
    AppReadSystemSettings(read);
    AppReadServerSettings(read);
    // The archive agent's address and ports (the engine read them with the agent's objects); without
    // them the agent runs without transfer, which the configuration log shows.
    AppReadMtpAddress(data->engine);
    // Comes last because it copies clientDownload from the system record and further values from
    // the server record, both filled just above.
    AppReadEffectiveSettings(read, mode);
    return 0;
}

}  // namespace

// Gives the folders a starting value, so it must run before the directory read and the switches;
// run later, it would overwrite what they set.
void AppSetDefaultPaths()
{
    auto& s = *AppGetSettings();
    ShellSetDefaultFolders(*AppGetServerSettings(), s,
                           {QPMA_CERT_PATH, QPMA_WORK_PATH, QPMA_SOFTWARE_PATH, QPMA_QUEUE_PATH, QPMA_LOG_PATH});
    ShellCopyText(s.fileTransferPath, QpSystemPath(QPMA_UPLOAD_PATH).c_str());
}

// Copies the switches that were given over the settings. A numeric switch left at -1 was not given
// and leaves its setting alone, while 0 counts as a given value.
void AppApplySwitches()
{
    const auto& w = *AppGetSwitches();
    auto& s = *AppGetSettings();
    ShellApplyCommonSwitches(w, s);
    if (w.httpRefresh != -1) s.webRefresh = uint16_t(w.httpRefresh);
    // Clears the port too, but a port switch below can set it again. With noMtp at 1 and mtpPort
    // at 5000, the port ends as 5000 while mtpEnabled stays 0, because the last test also looks at
    // noMtp.
    if (w.noMtp == 1) {
        s.mtpEnabled = 0;
        s.mtpPort = 0;
    }
    if (w.mtpConnectTimeout != -1) s.mtpConnectTimeout = uint16_t(w.mtpConnectTimeout);
    if (w.mtpDataTimeout != -1) s.mtpDataTimeout = uint16_t(w.mtpDataTimeout);
    if (w.mtpConnections != -1) s.mtpConnections = uint16_t(w.mtpConnections);
    if (w.mtpPort != -1) s.mtpPort = uint16_t(w.mtpPort);
    if (w.mtpAddress[0] != '\0') ShellCopyText(s.mtpAddress, w.mtpAddress);
    // Switches may name the archive agent the directory did not: transfer runs when both are known.
    if (w.noMtp != 1 && s.mtpPort != 0 && s.mtpAddress[0] != '\0') s.mtpEnabled = 1;
    ShellTakeProcessSwitches(w, *AppGetData());
}

// Has to follow the switches, so that the completion works on the final certificate settings.
void AppResolveCertPaths()
{
    ShellCompleteCertificatePaths(*AppGetSettings(), AppGetData()->programFolder);
}

RESULT AppReadSettings()
{
    AppSetDefaultPaths();
    // The switch parse presets nodir to 1, so a nonzero value is the normal case and leads to the
    // directory read. At 0 the agent runs on defaults and switches alone.
    if (AppGetSwitches()->nodir != 0) {
        const RESULT rc = ShellReadAgentObject(*AppGetData(), "vqpMessagingAgent", ShellLoginOf(*AppGetSwitches()),
                                               AppTakeAgentRecord);
        if (rc != 0) return rc;
    }
    AppApplySwitches();
    AppResolveCertPaths();
    ShellSetUserAlias(AppGetData()->engine, AppGetSettings()->userAlias);
    return 0;
}

// Only disabled services and a failed LDAP profile check stop the start-up. A missing scope
// profile or policy is logged as a warning and the agent goes on.
RESULT AppCheckServices()
{
    if (AppGetSettings()->services == 0) return ShellReportCheckFailure(MSG_SERVICE_DISABLED);
    if (AppGetSystemSettings()->scopeProfileDn[0] == '\0') AppLogFormat(1, "CFG", MSG_NO_SCOPE);
    if (AppGetSystemSettings()->policyDn[0] == '\0') AppLogFormat(1, "CFG", MSG_NO_POLICY);
    return AppValidateLdapProfile();
}

void AppLogConfiguration()
{
    // The entries are matched by position, so their order must follow the members of
    // ShellConfigMessages.
    static constexpr ShellConfigMessages kLines = {
        MSG_CFG_ADDRESS,         MSG_CFG_BIND_ADDRESS, MSG_CFG_PORT,         MSG_CFG_THREADS,
        MSG_CFG_MAX_CONNECTIONS, MSG_CFG_SSL,          MSG_CFG_CERT_PATH,    MSG_CFG_CERT_FILE,
        MSG_CFG_KEY_FILE,        MSG_CFG_WORK_PATH,    MSG_CFG_LOG_PATH,     MSG_CFG_LOG_TO_DISK,
        MSG_CFG_LOG_LEVEL,       MSG_LEVEL_NONE,       MSG_LEVEL_UNKNOWN,    MSG_CFG_LOG_MAX_AGE,
        MSG_CFG_LOG_MAX_SIZE,    MSG_CFG_WEB_CONSOLE,  MSG_CFG_WEB_PORT,     MSG_CFG_WEB_SSL};
    const auto& s = *AppGetSettings();
    ShellLogListenerConfiguration(s, kLines);
    AppLogFormat(1, "CFG", MSG_CFG_SOFTWARE_PATH, AppGetServerSettings()->softwarePath);
    AppLogFormat(1, "CFG", MSG_CFG_QUEUE_PATH, s.queuePath);
    // The port is tested as well as the flag because a port switch of 0 clears the port without
    // resetting mtpEnabled; transfer is then logged as off.
    if (s.mtpEnabled != 0 && s.mtpPort != 0) {
        AppLogFormat(1, "CFG", MSG_CFG_MTP, 1u);
        AppLogFormat(1, "CFG", MSG_CFG_MTP_ADDRESS, s.mtpAddress);
        AppLogFormat(1, "CFG", MSG_CFG_MTP_PORT, unsigned(s.mtpPort));
    } else {
        AppLogFormat(1, "CFG", MSG_CFG_MTP, 0u);
    }
    FIELD* redirects = AppGetData()->downloadRedirects;
    // Downloads switched off take precedence over redirects: with clientDownload at 0 the line
    // shows 0 even when a redirect list was read.
    if (s.clientDownload == 0)
        AppLogFormat(1, "CFG", MSG_CFG_CLIENT_DOWNLOAD, 0u);
    else if (redirects != nullptr && redirects->tag != nullptr)
        AppLogFormat(1, "CFG", MSG_CFG_DOWNLOAD_REDIRECTED);
    else
        AppLogFormat(1, "CFG", MSG_CFG_CLIENT_DOWNLOAD, 1u);
    ShellLogLogAndConsoleConfiguration(s, kLines);
}

// Reads each client platform's build date and version from its file under the server's software
// path, which must therefore be settled first. Index p ties a file to its slots in platformDate
// and platformVersion, so the order of kFiles matters.
void AppReadVersionFiles()
{
    static constexpr const char* kFiles[] = {"client/win32/bin/other/qpcl32.ver", "client/xplat/linux/qpcl.ver",
                                             "client/xplat/mac/qpcl.ver"};
    auto& sys = *AppGetSystemSettings();
    for (int p = 0; p < 3; ++p) {
        // Cleared before opening, so a file that is missing or lacks a key leaves empty texts
        // instead of values from an earlier read.
        sys.platformDate[p][0] = sys.platformVersion[p][0] = '\0';
        std::ifstream file(std::string(AppGetServerSettings()->softwarePath) + "/" + kFiles[p]);
        std::string line;
        while (std::getline(file, line)) {
            if (line.size() > 1023) line.resize(1023);
            // Files with Windows line ends leave a carriage return after getline, which would
            // otherwise become part of the value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            // Takes at most 63 characters after the first equals sign: "version=8.0.2" gives
            // "8.0.2".
            const std::string value = line.substr(eq + 1, 63);
            // The key may stand anywhere in the line but must be all lower or all upper case;
            // "Date=" is not matched. If a key occurs twice, the later line wins.
            if (line.find("date=") != std::string::npos || line.find("DATE=") != std::string::npos)
                ShellCopyText(sys.platformDate[p], value.c_str());
            else if (line.find("version=") != std::string::npos || line.find("VERSION=") != std::string::npos)
                ShellCopyText(sys.platformVersion[p], value.c_str());
        }
    }
}

// A null engine leaves the settings untouched. Otherwise a missing address or a port of 0 keeps
// the present value, and mtpEnabled is worked out afresh from the result.
void AppReadMtpAddress(QP_Engine* engine)
{
    if (engine == nullptr) return;
    auto& s = *AppGetSettings();
    // Held until the end so that the address is copied while the engine's data cannot be changed
    // by other holders of this lock.
    std::lock_guard guard(engine->lock);
    const char* address = engine->directory.archiveAddress;
    if (address != nullptr) ShellCopyText(s.mtpAddress, address);
    if (engine->archiveMtpPort != 0) s.mtpPort = engine->archiveMtpPort;
    s.mtpEnabled = (s.mtpAddress[0] != '\0' && s.mtpPort != 0) ? 1 : 0;
}
