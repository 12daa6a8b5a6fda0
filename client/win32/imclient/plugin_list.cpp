// Plug-in records, their functions and the menu tables (plugin_list.h).
#include "client/win32/imclient/plugin_list.h"

#include <shellapi.h>

namespace qpcl {

namespace {

// The export `function` of `record`'s library, or null.
FARPROC FindPluginExport(const CPluginInfo& record, const std::wstring& function)
{
    if (record.library == nullptr || function.empty()) return nullptr;
    // Exports are looked up by their names in the system code page.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, function.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
    // The count includes the terminator, because the length was passed as -1.
    std::string name(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, function.c_str(), -1, name.data(), bytes, nullptr, nullptr);
    return GetProcAddress(record.library, name.c_str());
}

}  // namespace

std::list<CPluginInfo>& PluginList()
{
    // Built on the first call and shared by all callers; appending to a std::list leaves pointers
    // to the other records valid.
    static std::list<CPluginInfo> records;
    return records;
}

void CallPluginFunction(const CPluginInfo& record, const std::wstring& function)
{
    // The export must take no arguments and use the default calling convention, as the cast
    // asserts both unchecked.
    if (FARPROC found = FindPluginExport(record, function)) reinterpret_cast<void (*)()>(reinterpret_cast<void*>(found))();
}

int IsPluginActionValid(const CPluginInfo& record)
{
    FARPROC found = FindPluginExport(record, record.validateFunction);
    if (found == nullptr) return 1;
    return reinterpret_cast<int (*)()>(reinterpret_cast<void*>(found))();
}

void CPluginMenuMap::Reset(int count)
{
    entries_.assign(static_cast<size_t>(count > 0 ? count : 0), Entry{});
}

void CPluginMenuMap::AddMenuItem(HMENU menu, const CPluginInfo* record, UINT id)
{
    // The lower bound is tested first because the unsigned subtraction would wrap for ids below
    // 567. Id 569 fills entry 2.
    if (record == nullptr || id < kPluginCommandFirst || id - kPluginCommandFirst >= entries_.size()) return;
    entries_[id - kPluginCommandFirst] = Entry{id, record};
    if (id == kPluginCommandFirst) AppendMenuW(menu, MF_SEPARATOR, static_cast<UINT_PTR>(-1), nullptr);
    AppendMenuW(menu, MF_STRING, id, record->caption.c_str());
}

void CPluginMenuMap::UpdateMenu(HMENU menu) const
{
    for (const Entry& entry : entries_) {
        if (entry.record == nullptr) continue;
        // Plug-in code runs here on each update, once per action with a callable validate
        // function; the others are enabled.
        EnableMenuItem(menu, entry.id, MF_BYCOMMAND | (IsPluginActionValid(*entry.record) != 0 ? MF_ENABLED : MF_GRAYED));
    }
}

void CPluginMenuMap::RunAction(int index, HWND owner) const
{
    // An entry that Reset made but AddMenuItem did not fill has a null record and is ignored.
    if (index < 0 || index >= Count() || entries_[static_cast<size_t>(index)].record == nullptr) return;
    const CPluginInfo& record = *entries_[static_cast<size_t>(index)].record;
    // The url takes precedence: when a record has both a url and a library, only the url is
    // opened.
    if (!record.url.empty()) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = owner;
        info.lpVerb = L"open";
        info.lpFile = record.url.c_str();
        info.nShow = SW_SHOWNORMAL;
        ShellExecuteExW(&info);
        return;
    }
    if (!record.libraryPath.empty()) CallPluginFunction(record, record.actionFunction);
}

}  // namespace qpcl
