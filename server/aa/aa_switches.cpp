// The archive agent's switch table, parse and help text.
#include "server/aa/aa_switches.h"

#include <vector>

#include "server/aa/aa_data.h"
#include "server/agent/shell/shell_switches.h"

const ZDP_SWITCH* AppGetSwitchTable()
{
    // Built on the first call and kept until the process ends, so the returned pointer stays
    // valid. The mtpssl entry holds the address of the switch record's own field, which is how a
    // parsed value reaches ApplySwitches.
    static const std::vector<ZDP_SWITCH> table =
        ShellSwitchTable(*AppGetSwitches(), {{"mtpssl", ZDP_SWITCH_ENABLE, &AppGetSwitches()->mtpSsl, 0}});
    return table.data();
}

RESULT ParseSwitches(int argc, const char* const* argv, const char* commandText, uint32_t* help, char* errorWord,
                     size_t errorSize)
{
    // The record passed first is the one the table's mtpssl entry points into; both must come from
    // AppGetSwitches, or that value would land in another record.
    return ShellParseAgentSwitches(*AppGetSwitches(), AppGetSwitchTable(), argc, argv, commandText, help, errorWord,
                                   errorSize);
}

void AppPrintHelp()
{
    // 1033 is the blank line after each group; 711 (/httprefresh) is not shown.
    static constexpr uint16_t kLines[] = {667, 668, 669, 670, 671, 673, 674, 675, 676, 677, 672, 1033,
                                          678, 679, 680, 681, 682, 683, 1033,
                                          684, 685, 686, 687, 688, 689, 690, 691, 692, 693, 1033,
                                          713, 714, 715, 716, 717, 718, 719, 1033,
                                          694, 695, 696, 697, 698, 1033,
                                          699, 700, 701, 702, 703, 704, 1033,
                                          707, 708, 709, 710, 712, 1033,
                                          1281, 1282, 1283, 1284, 1033,
                                          705, 706};
    // The lines are printed in the order of the array, not by number: 672 comes after 677, at the
    // end of its group.
    ShellPrintHelp(kLines);
}
