// The plug-in records of the process and the per-window table of plug-in menu commands. `PluginList`
// holds one `CPluginInfo` per action, tab or listener that the descriptors describe, in the order they
// were read; a window that offers plug-in actions in a menu keeps a `CPluginMenuMap`, which numbers its
// items 567, 568 ... and runs the action behind a command. Main thread only; nothing here is locked.
#pragma once

#include <windows.h>

#include <list>
#include <string>
#include <vector>

namespace qpcl {

// First and last command ids reserved for plug-in menu items; windows use at most ten of them.
inline constexpr UINT kPluginCommandFirst = 567;
inline constexpr UINT kPluginCommandLast = 580;
inline constexpr int kPluginMenuLimit = 10;
// The contact list's context menu holds at most five.
inline constexpr int kPluginContextMenuLimit = 5;

// One action (kind 0), tab (1) or listener (2) of a plug-in. The flags keep their initial values for
// tabs and listeners: every user tests the kind first.
struct CPluginInfo {
    enum Kind { kAction = 0, kTab = 1, kListener = 2 };
    int kind = kAction;
    std::wstring name, creator, version, descriptorFile, caption, url, libraryPath, initFunction,
        unloadFunction, guid;
    HMODULE library = nullptr;  // the loaded plug-in library, or null
    bool main = true;
    bool conversation = false;
    bool menu = true;
    bool pane = false;
    bool contactContext = false;
    bool folderContext = false;
    bool onlineOnly = false;
    bool multipleSelection = true;
    std::wstring imagePath, actionFunction, validateFunction;
};

// The process-wide records in list order. Filled once at start and emptied at exit; a record's address
// stays valid for as long as it is in the list.
std::list<CPluginInfo>& PluginList();

// Calls the export `function` (no arguments, result ignored) of the record's library; nothing when the
// library is not loaded, the name is empty or not exported.
void CallPluginFunction(const CPluginInfo& record, const std::wstring& function);
// Non-zero when the action's menu item is enabled: the validate function's result when it can be
// called, else 1.
int IsPluginActionValid(const CPluginInfo& record);

// The plug-in menu items of one window's menu. Records are borrowed from `PluginList`.
class CPluginMenuMap {
  public:
    // Forgets every entry and makes room for `count` empty ones.
    void Reset(int count);
    // Entry `id` - 567 becomes `record`; appends a separator first when `id` is 567, then the record's
    // caption as item `id`. Ids outside the room made by Reset are ignored.
    void AddMenuItem(HMENU menu, const CPluginInfo* record, UINT id);
    // Enables or greys every recorded item of `menu` by its action's validate function.
    void UpdateMenu(HMENU menu) const;
    // Runs the action of entry `index` (the command id minus 567) with `owner` as the shell's parent:
    // opens its url, else calls its action function. An index without an entry does nothing.
    void RunAction(int index, HWND owner) const;
    int Count() const { return static_cast<int>(entries_.size()); }

  private:
    struct Entry {
        UINT id = 0;
        const CPluginInfo* record = nullptr;
    };
    std::vector<Entry> entries_;
};

// Fills `menu` (when it holds no item 567 yet) with the first `limit` actions for which `wanted` holds,
// after a separator, and then enables or greys the items; `map` is reset whenever the menu is filled.
template <typename Wanted>
void FillPluginMenu(HMENU menu, CPluginMenuMap& map, Wanted wanted, int limit = kPluginMenuLimit)
{
    if (GetMenuState(menu, kPluginCommandFirst, MF_BYCOMMAND) == static_cast<UINT>(-1)) {
        std::vector<const CPluginInfo*> taken;
        for (const CPluginInfo& record : PluginList()) {
            if (static_cast<int>(taken.size()) >= limit) break;
            if (record.kind == CPluginInfo::kAction && wanted(record)) taken.push_back(&record);
        }
        if (!taken.empty()) {
            map.Reset(static_cast<int>(taken.size()));
            for (size_t i = 0; i < taken.size(); ++i)
                map.AddMenuItem(menu, taken[i], kPluginCommandFirst + static_cast<UINT>(i));
        }
    }
    map.UpdateMenu(menu);
}

}  // namespace qpcl
