// The archive agent's static records.
#include "server/aa/aa_data.h"

namespace {

qpaa::AgentData g_data;
qpaa::SwitchValues g_switches;

}  // namespace

qpaa::AgentData* AppGetData()
{
    return &g_data;
}

qpaa::SwitchValues* AppGetSwitches()
{
    return &g_switches;
}

RESULT AppInitData()
{
    std::memset(static_cast<void*>(&g_data), 0, sizeof g_data);
    return 0;
}

RESULT AppSetProgramPath(const char* argument0)
{
    qpaa::CopyText(g_data.programFolder, ShellProgramFolder(argument0).c_str());
    return 0;
}
