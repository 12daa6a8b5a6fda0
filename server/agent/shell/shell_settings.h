// The settings both agents read alike: the server object's attributes, the agent object's common
// attributes and tagged agent settings, what the server lends the agent, and the switches both have.
// Written over each agent's own records, whose fields of these meanings carry the same names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/agent/shell/config_values.h"
#include "server/agent/shell/shell_text.h"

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

// The server object's attributes.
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
