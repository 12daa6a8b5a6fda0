// What the contact list's tests against the agent fixture share: a fixture user's contact list seeded
// through the fixture's control port, peers logged in as engine sessions of the test process that change
// their presence, and the rows of a contact tree read through the tree-view messages (TVM_GETNEXTITEM,
// TVM_GETITEMW), in this process or, through a buffer placed in the client's process, in another.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "engine/session/qp_session.h"
#include "engine/tests/agent_fixture_client.h"

namespace qpcltest {

// A visible dialog of this process that has control `control`, or null.
inline HWND OwnDialogWith(int control)
{
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(found) && GetDlgItem(found, control) != nullptr) return found;
    }
    return nullptr;
}

// One record of a stored contact list: a folder (type 1; status 0 expanded, 1 collapsed) or a contact
// (type 2) under the root (parent 0) or a folder's id.
inline std::string FolderRecord(int id, int sequence, const std::string& name, bool expanded = true)
{
    return std::to_string(id) + ";0;" + std::to_string(sequence) + ";1;" + (expanded ? "0" : "1") + ";;" + name + ";";
}
inline std::string ContactRecord(int id, int parent, int sequence, const std::string& dn, const std::string& name)
{
    return std::to_string(id) + ";" + std::to_string(parent) + ";" + std::to_string(sequence) + ";2;;" + dn + ";" +
           name + ";";
}

// Replaces the stored contact list of fixture user `name` with `records`.
inline void SeedContactList(qpenvtest::AgentFixture& fixture, const std::string& name,
                            const std::vector<std::string>& records)
{
    std::string values;
    for (const std::string& record : records) values += (values.empty() ? "" : "\t") + record;
    ASSERT_EQ(fixture.Control("modify " + fixture.User(name).dn + " vqpContactList " + values), "ok");
}

// A peer: a fixture user logged in as an engine session of this process (the engine started by the
// provider, with its UTF-16 texts), logged out when it goes. Its events go to `callback` when one is given.
class Peer {
  public:
    Peer(qpenvtest::AgentFixture& fixture, const std::string& name, QPEventCallback callback = nullptr,
         uintptr_t context = 0)
        : fixture_(fixture), name_(name), callback_(callback), context_(context)
    {
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { LogOut(); }

    // Logs in (to the agent at `port`, the fixture's TLS agent when 0) and sets status `status` (engine
    // numbers: 2 available, 3 busy, 4 away); false on failure.
    bool LogIn(uint16_t status = 2, uint16_t port = 0)
    {
        const auto& user = fixture_.User(name_);
        const std::wstring id(user.name.begin(), user.name.end()), password(user.password.begin(), user.password.end());
        QPResultCode rc = 0;
        for (int attempt = 0; attempt < 40; ++attempt) {
            rc = QPLogin(id.c_str(), password.c_str(), nullptr, L"127.0.0.1", port != 0 ? port : fixture_.Port("tls"),
                         callback_, context_, &user_);
            if (rc != 0xD123u) break;
            Sleep(250);
        }
        return rc == 0 && SetStatus(status);
    }
    bool SetStatus(uint16_t status) { return user_ != nullptr && QPSetUserStatus(user_, status, nullptr, nullptr) == 0; }
    void LogOut()
    {
        if (user_ != nullptr) QPLogout(&user_);
        user_ = nullptr;
    }

    QPUserHandle Handle() const { return user_; }

  private:
    qpenvtest::AgentFixture& fixture_;
    std::string name_;
    QPEventCallback callback_;
    uintptr_t context_;
    QPUserHandle user_ = nullptr;
};

// The shown names of the tree's displayed rows, in order, read in this process.
inline std::vector<std::wstring> ReadRows(HWND tree)
{
    std::vector<std::wstring> names;
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item != nullptr;
         item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        wchar_t text[256] = {};
        TVITEMW request{};
        request.mask = TVIF_TEXT;
        request.hItem = item;
        request.pszText = text;
        request.cchTextMax = 256;
        if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&request))) break;
        names.emplace_back(text);
    }
    return names;
}

// The same for a tree of another process: the request and its text buffer are placed in that process
// (VirtualAllocEx) and read back (ReadProcessMemory). Empty when the process cannot be reached.
inline std::vector<std::wstring> ReadRowsOfProcess(HWND tree)
{
    std::vector<std::wstring> names;
    DWORD pid = 0;
    GetWindowThreadProcessId(tree, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return names;
    constexpr int kChars = 256;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(TVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE);
    if (remote != nullptr) {
        auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(TVITEMW));
        for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item != nullptr;
             item = reinterpret_cast<HTREEITEM>(
                 SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            TVITEMW request{};
            request.mask = TVIF_TEXT;
            request.hItem = item;
            request.pszText = remoteText;
            request.cchTextMax = kChars;
            wchar_t text[kChars] = {};
            SIZE_T done = 0;
            if (!WriteProcessMemory(process, remote, &request, sizeof request, &done) ||
                !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote)) ||
                !ReadProcessMemory(process, remoteText, text, sizeof text - sizeof(wchar_t), &done))
                break;
            names.emplace_back(text);
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return names;
}

inline std::string Narrow(const std::vector<std::wstring>& names)
{
    std::string out;
    for (const std::wstring& name : names) out += (out.empty() ? "" : ", ") + std::string(name.begin(), name.end());
    return out;
}

}  // namespace qpcltest
