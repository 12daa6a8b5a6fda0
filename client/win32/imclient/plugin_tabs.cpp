// The plug-in tabs by position.
#include "client/win32/imclient/plugin_tabs.h"

namespace qpcl {

// Numbers the tab records of the plug-in list from 1 and maps them back, walking the list afresh
// on each call, so a position holds good only while the list is unchanged; records of another kind
// take no number.
std::vector<const CPluginInfo*> PluginTabs()
{
    std::vector<const CPluginInfo*> tabs;
    for (const CPluginInfo& record : PluginList())
        if (record.kind == CPluginInfo::kTab) tabs.push_back(&record);
    return tabs;
}

int PluginTabCount()
{
    int count = 0;
    for (const CPluginInfo& record : PluginList())
        if (record.kind == CPluginInfo::kTab) ++count;
    return count;
}

int PluginTabPosition(const CPluginInfo* tab)
{
    if (tab == nullptr) return 0;
    int position = 0;
    for (const CPluginInfo& record : PluginList()) {
        if (record.kind != CPluginInfo::kTab) continue;
        ++position;
        if (&record == tab) return position;
    }
    return 0;
}

const CPluginInfo* PluginTabAt(int position)
{
    if (position <= 0) return nullptr;
    int n = 0;
    for (const CPluginInfo& record : PluginList())
        if (record.kind == CPluginInfo::kTab && ++n == position) return &record;
    return nullptr;
}

int StepTabPosition(int position, int count, bool forward)
{
    if (count <= 0) return 0;
    const int positions = count + 1;
    // The second remainder keeps a backward step from 0 in range: with 2 tabs, -1 % 3 is -1 and
    // (-1 + 3) % 3 is 2, the last tab.
    return ((forward ? position + 1 : position - 1) % positions + positions) % positions;
}

}  // namespace qpcl
