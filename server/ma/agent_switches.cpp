// The switch table, the parse with its post-processing and the help text.
#include "server/ma/agent_switches.h"

#include <cstring>
#include <vector>

#include "server/agent/shell/shell_switches.h"
#include "server/base/switch_parser.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"

// Joins the command line to the agent's switch record: the table's rows hold the addresses of the
// record's members, and the parse writes through them. ParseSwitches clears and presets that same
// record, which moves nothing, so the table built on first use stays valid for later parses.
// AppApplySwitches afterwards copies the given values into the settings.
const ZDP_SWITCH* AppGetSwitchTable()
{
    // Built once and never changed, which keeps the returned pointer valid. These rows are the
    // agent's own; ShellSwitchTable receives them along with the record.
    static const std::vector<ZDP_SWITCH> table = [] {
        qpma::SwitchValues& s = *AppGetSwitches();
        return ShellSwitchTable(s, {
                                       {"mtpconnecttimeout", ZDP_SWITCH_WORD, &s.mtpConnectTimeout, 0},
                                       {"mtpdatatimeout", ZDP_SWITCH_WORD, &s.mtpDataTimeout, 0},
                                       {"mtpconnections", ZDP_SWITCH_WORD, &s.mtpConnections, 0},
                                       {"keepalive", ZDP_SWITCH_NUMBER, &s.keepAlive, 0},
                                       {"maxconfs", ZDP_SWITCH_NUMBER, &s.maxConferences, 0},
                                       {"ssltimeout", ZDP_SWITCH_WORD, &s.sslTimeout, 0},
                                   });
    }();
    return table.data();
}

RESULT ParseSwitches(int argc, const char* const* argv, const char* commandText, uint32_t* help, char* errorWord,
                     size_t errorSize)
{
    return ShellParseAgentSwitches(*AppGetSwitches(), AppGetSwitchTable(), argc, argv, commandText, help, errorWord,
                                   errorSize);
}

void AppPrintHelp()
{
    // Message numbers in the order they are printed, not in numeric order: 1262 stands between 677
    // and 678. The repeated 1006 is MSG_BLANK_LINE, which separates the groups.
    static constexpr uint16_t kLines[] = {668, 669, 670, 671, 672, 674, 675, 676, 677, 1262, 678, 673, 1006, 679, 680, 681,
                                          682, 683, 684, 1006, 685, 686, 687, 688, 689, 690, 691, 692, 693, 694, 1006,
                                          715, 716, 717, 718, 719, 720, 721, 1006, 695, 696, 697, 698, 1265, 699, 700, 1006,
                                          701, 702, 703, 704, 705, 706, 1006, 709, 710, 711, 712, 714, 1006, 1281,
                                          1282, 1283, 1284, 1006, 707, 708};
    ShellPrintHelp(kLines);
}
