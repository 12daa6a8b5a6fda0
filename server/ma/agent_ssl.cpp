// The client/server port's SSL kernel, set up by the shared shell from the agent's settings.
#include "server/ma/agent_ssl.h"

#include "server/agent/shell/shell_ssl.h"
#include "server/ma/agent_data.h"

RESULT AppStartSSL()
{
    const auto& s = *AppGetSettings();
    return ShellStartSsl({s.ssl != 0, s.certFile, s.keyFile, s.keyCredentials, AppGetSwitches()->sslTimeout},
                         &AppGetData()->sslKernel);
}

void AppStopSSL()
{
    ShellStopSsl(&AppGetData()->sslKernel);
}
