// The SSL kernel of the client/server port: made at start-up from the configured certificate, key file
// and (enciphered) key password, freed at shutdown.
#pragma once

#include "server/base/types.h"

// 0 (also when SSL is off and no certificate is configured), or the failure's code after its report.
// SSL switched on without any certificate configured is a start-up failure (0x891B).
RESULT AppStartSSL();
void AppStopSSL();
