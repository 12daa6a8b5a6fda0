// The archive search service: authorised users log in to the archive agent over the client/server
// request framing, create searches over the archive, fetch their pages, stop them and read single stored
// conversations. Start and stop, the framework callback, the URL table and the handlers.
#pragma once

#include <cstdint>

#include "server/agent/wire/wire_request.h"
#include "server/base/fields.h"
#include "server/base/types.h"

inline constexpr const char ARCP_SERVER_NAME[] = "Quillpost-AA 1.0.0";
inline constexpr uint32_t ARCP_DEFAULT_PORT = 8310;

// Configures the engine's directory access, creates the users list and starts the framework on the
// agent's client port. 0, or the failure (reported; the agent then stops).
RESULT ArcpStart();
// Stops the framework and frees every session; the search monitor is the agent's to stop.
void ArcpStop();
// Sets up the request parser with the service's name and URL table.
RESULT ArcpRegisterUrls(MM_VOID socketKernel, int ssl);
// The framework's callback.
uint32_t ArcpHandler(TCPA_REQUEST* request);

// Whether the user's fields grant the archive: QP_A_SZ_ARCHIVE_RIGHTS_GRANTED present and exactly "1".
bool ArcpRightsGranted(FIELD* userFields);

// Handlers of the URL table.
RESULT ArcpDefault(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT ArcpLogin(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT ArcpLogout(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT ArcpCreateArchiveSearch(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT ArcpGetArchiveSearchResults(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT ArcpStopArchiveSearch(HTTPCONTEXT* context, TCPA_REQUEST* request);
RESULT ArcpGetArchiveSession(HTTPCONTEXT* context, TCPA_REQUEST* request);
// The end of a connection that still has a session: the user is logged out.
void ArcpTerminate(TCPA_REQUEST* request);
