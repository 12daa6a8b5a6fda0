// What the tests of the find-user wizard and the invite sheet share: the person in front of a wizard
// (a second thread that finds the sheet of this process and its pages and drives them with the messages
// a user's clicks and typing send), and the rights and scope that let a fixture user search the
// directory's users' branch.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "engine/tests/agent_fixture_client.h"

namespace qpcltest {

constexpr int kSheetBack = 12323;
constexpr int kSheetNext = 12324;
constexpr int kSheetFinish = 12325;

// Lets fixture user `name` search, under the users' branch (the scope profile of the fixture).
inline void AllowSearch(qpenvtest::AgentFixture& fixture, const std::string& name)
{
    const std::string dn = fixture.User(name).dn;
    const std::string suffix = dn.substr(dn.find("ou=users,") + 9);
    ASSERT_EQ(fixture.Control("modify " + dn + " vqpQuery 1"), "ok");
    ASSERT_EQ(fixture.Control("modify " + dn + " vqpScopeProfileDN cn=scope,ou=system," + suffix), "ok");
}

// The visible wizard sheet of this process whose shown page has control `id`, waited for up to `ms`;
// the page through `page`. Null when none came.
inline HWND WaitForSheetPage(int id, HWND* page, DWORD ms = 30000)
{
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20)) {
        HWND sheet = nullptr;
        while ((sheet = FindWindowExW(nullptr, sheet, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(sheet, &pid);
            if (pid != GetCurrentProcessId() || !IsWindowVisible(sheet)) continue;
            HWND shown = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            if (shown != nullptr && GetDlgItem(shown, id) != nullptr && IsWindowVisible(GetDlgItem(shown, id))) {
                *page = shown;
                return sheet;
            }
        }
    }
    return nullptr;
}

// Cancels every visible sheet of this process.
inline void CancelOpenSheet()
{
    HWND sheet = nullptr;
    while ((sheet = FindWindowExW(nullptr, sheet, L"#32770", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(sheet, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(sheet) &&
            SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0) != 0)
            PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    }
}

// The message box of this process shown within `ms`, or null.
inline HWND WaitForMessageBox(DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20)) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(found) && GetDlgItem(found, 0xFFFF) != nullptr)
                return found;
        }
    }
    return nullptr;
}

inline std::wstring ItemText(HWND dialog, int id)
{
    wchar_t text[1024] = {};
    GetDlgItemTextW(dialog, id, text, 1024);
    return text;
}

// Types `text` into edit control `id` of `page` (the page hears EN_CHANGE).
inline void Type(HWND page, int id, const std::wstring& text)
{
    SendMessageW(GetDlgItem(page, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
inline void Click(HWND page, int id)
{
    SendMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0);
}
inline void Press(HWND sheet, int button)
{
    PostMessageW(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}
// Whether the sheet's button `id` is visible and enabled, once the page's posted button states arrived.
inline bool ButtonEnabled(HWND sheet, int id)
{
    Sleep(150);
    HWND button = GetDlgItem(sheet, id);
    return IsWindowVisible(button) && IsWindowEnabled(button);
}

// The user IDs of the results list's rows in display order (the rows carry their users).
inline std::vector<std::wstring> ResultIds(HWND list)
{
    std::vector<std::wstring> ids;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || item.lParam == 0) continue;
        BSTR id = nullptr;
        if (SUCCEEDED(reinterpret_cast<IQPContact*>(item.lParam)->GetUserID(&id)) && id != nullptr) ids.emplace_back(id);
        SysFreeString(id);
    }
    return ids;
}

// Waits until the results page's search has ended (Stop hidden, the count shown).
inline bool WaitForSearchEnd(HWND page, DWORD ms = 60000)
{
    for (DWORD waited = 0; waited < ms; waited += 20, Sleep(20))
        if (!IsWindowVisible(GetDlgItem(page, 251)) && IsWindowVisible(GetDlgItem(page, 389))) return true;
    return false;
}

// Selects only the row of `userId` in the results list; false when it is not listed.
inline bool SelectResult(HWND list, const std::wstring& userId)
{
    const std::vector<std::wstring> ids = ResultIds(list);
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    for (size_t i = 0; i < ids.size(); ++i) {
        if (lstrcmpiW(ids[i].c_str(), userId.c_str()) != 0) continue;
        LVITEMW item{};
        item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&item));
        return true;
    }
    return false;
}

}  // namespace qpcltest
