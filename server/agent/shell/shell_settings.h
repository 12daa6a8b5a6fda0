// The settings both agents read alike: the server object's attributes, the agent object's common
// attributes and tagged agent settings, what the server lends the agent, and the switches both have.
// Written over each agent's own records, whose fields of these meanings carry the same names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/agent/shell/config_values.h"
#include "server/agent/shell/shell_directory.h"
#include "server/agent/shell/shell_messages.h"
#include "server/agent/shell/shell_text.h"
#include "server/agent/shell/agent_record.h"
#include "server/base/field_owner.h"
#include "server/base/system_paths.h"
#include "server/engine/agent_objects.h"

// The system object's attributes both agents keep; each appends its own.
template <class System>
std::vector<ConfigValue> ShellSystemRows(System& sys)
{
    return {ConfigText("vqpVersion", sys.version), ConfigText("vqpScopeProfileDN", sys.scopeProfileDn),
            ConfigText("vqpPolicyDN", sys.policyDn), ConfigText("vqpLDAPProfileDN", sys.ldapProfileDn),
            ConfigWord("vqpArchiveType", &sys.archiveType), ConfigText("vqpArchiveMaster", sys.archiveMaster),
            ConfigWord("vqpArchiveDelay", &sys.archiveDelay), ConfigWord("vqpArchiveInterval", &sys.archiveInterval),
            ConfigWord("vqpArchiveExpire", &sys.archiveExpire),
            ConfigWord("vqpArchiveSessionTimeout", &sys.archiveSessionTimeout),
            ConfigText("vqpSoftwareDescription", sys.softwareDescription),
            ConfigText("vqpClientVersion", sys.clientVersion), ConfigText("vqpClientDate", sys.clientDate),
            ConfigWord("vqpClientGraceLogins", &sys.clientGraceLogins)};
}

// A DN as read and its dotted form.
template <size_t N, size_t M>
void ShellTakeDn(char (&dn)[N], char (&dotted)[M], const char* text)
{
    ShellCopyText(dn, text);
    ShellCopyText(dotted, ShellDottedName(text).c_str());
}

template <class Server>
std::vector<ConfigValue> ShellServerRows(Server& srv)
{
    return {ConfigText("vqpDescription", srv.description), ConfigText("vqpIPAddress", srv.address),
            ConfigBool("vqpIPAddressBind", &srv.bindAddress), ConfigBool("vqpSSL", &srv.ssl),
            ConfigText("vqpSSLCertFile", srv.certFile), ConfigText("vqpSSLKeyFile", srv.keyFile),
            ConfigText("vqpSSLKeyCredentials", srv.keyCredentials), ConfigText("vqpCertPath", srv.certPath),
            ConfigBool("vqpServices", &srv.services), ConfigBool("vqpSNMP", &srv.snmp),
            ConfigWord("vqpDiskCheckInterval", &srv.diskCheckInterval),
            ConfigWord("vqpDiskCheckDelay", &srv.diskCheckDelay), ConfigText("vqpWorkPath", srv.workPath),
            ConfigText("vqpSoftwarePath", srv.softwarePath)};
}

// The agent object's attributes both agents have; each appends its own.
template <class Settings>
std::vector<ConfigValue> ShellAgentRows(Settings& s)
{
    return {ConfigText("vqpVersion", s.version), ConfigText("vqpDescription", s.description),
            ConfigText("vqpIPAddress", s.address), ConfigBool("vqpIPAddressBind", &s.bindAddress),
            ConfigBool("vqpSSL", &s.ssl), ConfigText("vqpSSLCertFile", s.certFile),
            ConfigText("vqpSSLKeyFile", s.keyFile), ConfigText("vqpSSLKeyCredentials", s.keyCredentials),
            ConfigText("vqpCertPath", s.certPath), ConfigBool("vqpServices", &s.services),
            ConfigBool("vqpSNMP", &s.snmp), ConfigWord("vqpDiskCheckInterval", &s.diskCheckInterval),
            ConfigWord("vqpDiskCheckDelay", &s.diskCheckDelay), ConfigDWord("vqpThreads", &s.threads),
            ConfigDWord("vqpMaxUsers", &s.maxConnections), ConfigText("vqpWorkPath", s.workPath),
            ConfigText("vqpQueuePath", s.queuePath), ConfigBool("vqpLogToDisk", &s.logToDisk),
            ConfigWord("vqpLogLevel", &s.logLevel), ConfigWord("vqpLogMaxAge", &s.logMaxAge),
            ConfigDWord("vqpLogMaxSize", &s.logMaxSize), ConfigText("vqpLogPath", s.logPath),
            ConfigWord("vqpWebConsolePort", &s.webPort), ConfigBool("vqpWebConsoleSSL", &s.webSsl),
            ConfigText("vqpWebConsoleCredentials", s.webCredentials)};
}

// The tagged values of vqpAgentSettings both agents read.
template <class Settings>
std::vector<ConfigValue> ShellAgentSettingRows(Settings& s)
{
    return {ConfigWord("DirQueryMaxResults", &s.dirQueryMaxResults), ConfigWord("DirQueryTimeout", &s.dirQueryTimeout),
            ConfigWord("DirIdleTimeout", &s.dirIdleTimeout), ConfigWord("DirMaxConnections", &s.dirMaxConnections),
            ConfigWord("DirDefConnections", &s.dirDefaultConnections)};
}

// What the server object lends the agent before the agent's own attributes are applied.
template <class Server, class Settings>
void ShellTakeServerSettings(const Server& srv, Settings& s)
{
    s.services = srv.services;
    s.bindAddress = srv.bindAddress;
    s.snmp = srv.snmp;
    s.ssl = srv.ssl;
    s.webSsl = srv.ssl;
    if (srv.address[0] != '\0') ShellCopyText(s.address, srv.address);
    if (srv.description[0] != '\0') ShellCopyText(s.description, srv.description);
    if (srv.workPath[0] != '\0') ShellCopyText(s.workPath, srv.workPath);
    if (srv.certPath[0] != '\0') ShellCopyText(s.certPath, srv.certPath);
}

// Without a certificate of its own the agent takes the server's, with its key.
template <class Server, class Settings>
void ShellTakeServerCertificate(const Server& srv, Settings& s)
{
    if (s.certFile[0] != '\0') return;
    ShellCopyText(s.certFile, srv.certFile);
    ShellCopyText(s.keyFile, srv.keyFile);
    ShellCopyText(s.keyCredentials, srv.keyCredentials);
}

// The switches both agents apply alike over their settings (those given; "not given" is -1 or empty).
template <class Switches, class Settings>
void ShellApplyCommonSwitches(const Switches& w, Settings& s)
{
    if (w.ip[0] != '\0') {
        ShellCopyText(s.address, w.ip);
        s.bindAddress = 1;
    }
    if (w.port != -1) s.port = uint32_t(w.port);
    if (w.maxConnections != -1) s.maxConnections = uint32_t(w.maxConnections);
    if (w.threads != -1) s.threads = uint32_t(w.threads);
    if (w.certPath[0] != '\0') ShellCopyText(s.certPath, w.certPath);
    if (w.certFile[0] != '\0') {
        ShellCopyText(s.certFile, w.certFile);
        ShellCopyText(s.keyFile, w.keyFile);
        ShellCopyText(s.keyCredentials, w.keyPassword);
    }
    if (w.ssl != -1) s.ssl = uint32_t(w.ssl);
    if (w.noSnmp == 1) s.snmp = 0;
    if (w.log[0] != '\0') ShellCopyText(s.logPath, w.log);
    if (w.logLevel != -1) s.logLevel = uint16_t(w.logLevel);
    if (w.logDiskOff == 0) s.logToDisk = 0;
    if (w.logDays != -1) s.logMaxAge = uint16_t(w.logDays);
    if (w.logMax != -1) s.logMaxSize = uint32_t(w.logMax);
    if (w.httpPort != -1) s.webPort = uint16_t(w.httpPort);
    if (w.webCredentials[0] != '\0') ShellCopyText(s.webCredentials, w.webCredentials);
    if (w.httpSsl != -1) s.webSsl = uint32_t(w.httpSsl);
    if (w.queue[0] != '\0') ShellCopyText(s.queuePath, w.queue);
    if (w.userForceDirect == 1) s.userForceDirect = 1;
    if (w.dirQueryMaxResults != -1) s.dirQueryMaxResults = uint16_t(w.dirQueryMaxResults);
    if (w.dirQueryTimeout != -1) s.dirQueryTimeout = uint16_t(w.dirQueryTimeout);
    if (w.dirIdleTimeout != -1) s.dirIdleTimeout = uint16_t(w.dirIdleTimeout);
    if (w.dirMaxConnections != -1) s.dirMaxConnections = uint16_t(w.dirMaxConnections);
    if (w.dirDefaultConnections != -1) s.dirDefaultConnections = uint16_t(w.dirDefaultConnections);
    if (w.userAuthBind == 1) s.userAuthBind = 1;
    if (w.poolResetTime != -1) s.poolResetTime = uint16_t(w.poolResetTime);
    if (w.userAlias[0] != '\0') ShellCopyText(s.userAlias, w.userAlias);
}

// A certificate or key file without a folder is taken from the certificate folder, or from the program's
// folder when that is empty.
template <class Settings>
void ShellCompleteCertificatePaths(Settings& s, const char* programFolder)
{
    const char* folder = s.certPath[0] != '\0' ? s.certPath : programFolder;
    for (char* file : {s.certFile, s.keyFile}) {
        if (file[0] == '\0' || std::strchr(file, '/') != nullptr) continue;
        const std::string full = std::string(folder) + "/" + file;
        std::snprintf(file, sizeof s.certFile, "%s", full.c_str());
    }
}

// The system object as the engine read it: its DN and the attributes both agents keep, then `own`.
template <class System>
void ShellReadSystem(System& sys, const AgentRecord& read, std::initializer_list<ConfigValue> own)
{
    ShellTakeDn(sys.dn, sys.dottedDn, read.Text(AGENT_CONTAINER_DN));
    auto table = ShellSystemRows(sys);
    table.insert(table.end(), own);
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_CONTAINER));
}

// The server object as the engine read it: its DN and attributes.
template <class Server>
void ShellReadServer(Server& srv, const AgentRecord& read)
{
    ShellTakeDn(srv.dn, srv.dottedDn, read.Text(AGENT_SERVER_DN));
    const auto table = ShellServerRows(srv);
    AppApplyConfigValues(table.data(), table.size(), read.Fields(AGENT_SERVER));
}

// The agent object's attributes both agents keep, then `own`, from `attributes`.
template <class Settings>
void ShellReadAgentAttributes(Settings& s, FIELD* attributes, std::initializer_list<ConfigValue> own)
{
    auto table = ShellAgentRows(s);
    table.insert(table.end(), own);
    AppApplyConfigValues(table.data(), table.size(), attributes);
}

// The message numbers of the configuration lines both agents log at start-up.
struct ShellConfigMessages {
    uint16_t address, bindAddress, port, threads, maxConnections, ssl, certPath, certFile, keyFile, workPath;
    uint16_t logPath, logToDisk, logLevel, levelNone, levelUnknown, logMaxAge, logMaxSize;
    uint16_t webConsole, webPort, webSsl;
};

// The listener's lines: address, binding, port, threads, connections, SSL, certificate files, work folder.
template <class Settings>
void ShellLogListenerConfiguration(const Settings& s, const ShellConfigMessages& m)
{
    AppLogFormat(1, "CFG", m.address, s.address);
    AppLogFormat(1, "CFG", m.bindAddress, unsigned(s.bindAddress));
    AppLogFormat(1, "CFG", m.port, unsigned(s.port));
    AppLogFormat(1, "CFG", m.threads, unsigned(s.threads));
    AppLogFormat(1, "CFG", m.maxConnections, unsigned(s.maxConnections));
    AppLogFormat(1, "CFG", m.ssl, unsigned(s.ssl));
    AppLogFormat(1, "CFG", m.certPath, s.certPath);
    AppLogFormat(1, "CFG", m.certFile, s.certFile);
    AppLogFormat(1, "CFG", m.keyFile, s.keyFile);
    AppLogFormat(1, "CFG", m.workPath, s.workPath);
}

// The event log's and the web console's lines.
template <class Settings>
void ShellLogLogAndConsoleConfiguration(const Settings& s, const ShellConfigMessages& m)
{
    AppLogFormat(1, "CFG", m.logPath, s.logPath);
    AppLogFormat(1, "CFG", m.logToDisk, unsigned(s.logToDisk));
    AppLogFormat(1, "CFG", m.logLevel, unsigned(s.logLevel <= 3 ? m.levelNone + s.logLevel : m.levelUnknown));
    AppLogFormat(1, "CFG", m.logMaxAge, unsigned(s.logMaxAge));
    AppLogFormat(1, "CFG", m.logMaxSize, unsigned(s.logMaxSize));
    if (s.webPort != 0) {
        AppLogFormat(1, "CFG", m.webConsole, 1u);
        AppLogFormat(1, "CFG", m.webPort, unsigned(s.webPort));
        AppLogFormat(1, "CFG", m.webSsl, unsigned(s.webSsl));
    } else {
        AppLogFormat(1, "CFG", m.webConsole, 0u);
    }
}

// The tagged values of vqpAgentSettings in `attributes`: those both agents read, then `own`.
template <class Settings>
void ShellReadAgentSettings(Settings& s, FIELD* attributes, std::initializer_list<ConfigValue> own)
{
    qpfields::FieldArray entries;
    AgentSplitTaggedValues("vqpAgentSettings", attributes, entries.out());
    auto table = ShellAgentSettingRows(s);
    table.insert(table.end(), own);
    AppApplyConfigValues(table.data(), table.size(), entries.get());
}

// The folders an agent starts from before its objects are read (each path relocated by QpSystemPath):
// the server's certificate, work and software folders, the agent's certificate and work folders taken
// from them, and the agent's queue and log folders.
struct ShellDefaultFolders {
    const char* certPath;
    const char* workPath;
    const char* softwarePath;
    const char* queuePath;
    const char* logPath;
};
template <class Server, class Settings>
void ShellSetDefaultFolders(Server& srv, Settings& s, const ShellDefaultFolders& f)
{
    ShellCopyText(srv.certPath, QpSystemPath(f.certPath).c_str());
    ShellCopyText(srv.workPath, QpSystemPath(f.workPath).c_str());
    ShellCopyText(srv.softwarePath, QpSystemPath(f.softwarePath).c_str());
    ShellCopyText(s.certPath, srv.certPath);
    ShellCopyText(s.workPath, srv.workPath);
    ShellCopyText(s.queuePath, QpSystemPath(f.queuePath).c_str());
    ShellCopyText(s.logPath, QpSystemPath(f.logPath).c_str());
}

// The switches that go to the agent's run-time record: the home folder and the daemon flag.
template <class Switches>
void ShellTakeProcessSwitches(const Switches& w, AgentRecordBase& record)
{
    ShellCopyText(record.home, w.home);
    record.daemon = w.daemon == 1 ? 1 : 0;
}
