// The client/server protocol server: configures and starts the messaging engine and the TCP agent
// framework on the client/server port, registers the URL table, and routes every ready or closed
// connection to the request reader. Handlers are in cs_handlers.cpp and cs_downloads.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "server/agent/wire/wire_request.h"
#include "server/base/types.h"

RESULT ClientServerStart();
void ClientServerStop();
// The framework's callback.
uint32_t SmplHandler(TCPA_REQUEST* request);
// The request log line: level 3 on success, else 1 with the code's text; category "SPL".
void SmplLogRequest(uint16_t message, RESULT result, const char* user);
// 0 Windows (also an empty agent), 1 Linux, 2 Mac, 0xFFFF unknown.
uint16_t SmplGetClientPlatform(const char* userAgent);

// Handlers of the URL table.
RESULT SmplDefault(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplLogin(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplLogout(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplPing(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplGetAUSettings(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplGetStatus(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplSetStatus(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplGetAttribs(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplUpdateAttribs(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplCreateBlock(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplUpdateBlocking(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplUpdateCredentials(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplSubscribeNotify(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplUnSubscribe(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplGetClientAddress(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplCreateContact(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplCreateFolder(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplDeleteContact(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplUpdateSequence(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplMoveContact(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplUpdateItemName(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplCreateConference(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplSetTyping(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplJoinConference(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplRejectConference(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplLeaveConference(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplSendInvite(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplSendMessage(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplSendFile(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplCreateSearch(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplGetSearchResults(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplGetDetails(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplDownload(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT SmplDownloadClientFiles(HTTPCONTEXT* context, TCPA_REQUEST* request);
// 1 when the download was answered or refused here, 0 to serve it from the software folder.
int SmplDownloadRedirect(HTTPCONTEXT* context, TCPA_REQUEST* request);
// Answers status 404 with the small HTML page (text/html); with `relative`, the page names that path,
// escaped, as it was looked for under the software folder (never the folder itself).
void SmplNotFound(HTTPCONTEXT* context, const std::string* relative);
