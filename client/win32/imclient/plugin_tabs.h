// The plug-in tabs by position: position 0 is the contact list, 1, 2 ... the tab records of
// `PluginList` in list order. What the tab strip, the main window's next and previous tab commands and
// the automation facade's active tab count with. Main thread.
#pragma once

#include <vector>

#include "client/win32/imclient/plugin_list.h"

namespace qpcl {

// The tab records, in list order (position i is element i - 1).
std::vector<const CPluginInfo*> PluginTabs();
// The number of tab records.
int PluginTabCount();
// The position of `tab`: 0 for null or a record that is not a tab of the list.
int PluginTabPosition(const CPluginInfo* tab);
// The tab record at `position`, null for 0 or a position without one.
const CPluginInfo* PluginTabAt(int position);
// The position after `position` (`forward`) or before it among the contact list and `count` tabs,
// wrapping from the last tab to the contact list and back.
int StepTabPosition(int position, int count, bool forward);

}  // namespace qpcl
