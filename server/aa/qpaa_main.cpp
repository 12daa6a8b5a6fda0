// The archive agent program.
#include "server/aa/aa_main.h"
#include "server/agent/shell/shell_main.h"

int main(int argc, char** argv)
{
    return AgentShellMain(argc, argv, ArchiveAgentHooks());
}
