// The messaging agent program.
#include "server/agent/shell/shell_main.h"
#include "server/ma/agent_main.h"

int main(int argc, char** argv)
{
    return AgentShellMain(argc, argv, MessagingAgentHooks());
}
