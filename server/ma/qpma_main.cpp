// The messaging agent program.
#include "server/ma/agent_main.h"

int main(int argc, char** argv)
{
    return AgentMain(argc, argv);
}
