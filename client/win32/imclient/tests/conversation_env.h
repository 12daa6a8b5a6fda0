// What the conversation window tests against the agent fixture share: peers logged in as engine sessions
// of this process that send, reply, invite, join and type, and a test base that logs a fixture user in
// through the main window with the conversation settings at known values.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/window_test_util.h"
#include "engine/conference/qp_conference.h"
#include "engine/events/qp_events.h"
#include "engine/message/qp_message.h"

namespace qpcltest {

using qpcl::CConversationWnd;

// A fixture user logged in as an engine session of this process that sends and receives messages: what
// its callback saw is kept under a lock (the engine calls it on its listener thread).
class ChatPeer {
  public:
    ChatPeer(qpenvtest::AgentFixture& fixture, const std::string& name)
        : fixture_(fixture), session_(fixture, name, &ChatPeer::Callback, reinterpret_cast<uintptr_t>(this))
    {
    }
    ChatPeer(const ChatPeer&) = delete;
    ChatPeer& operator=(const ChatPeer&) = delete;
    ~ChatPeer() { LogOut(); }

    bool LogIn(uint16_t port = 0) { return session_.LogIn(2, port); }
    void LogOut()
    {
        {
            std::lock_guard guard(lock_);
            for (QPConferenceHandle& c : conferences_) QPReleaseConference(&c);
            conferences_.clear();
            if (invitation_ != nullptr) QPReleaseConference(&invitation_);
        }
        if (own_ != nullptr) QPReleaseConference(&own_);
        session_.LogOut();
    }
    // A first message to fixture user `to` in a new conference of the two.
    bool SendTo(const std::string& to, const std::wstring& text)
    {
        if (own_ != nullptr) QPReleaseConference(&own_);
        const std::string dn = fixture_.User(to).dn;
        const std::wstring wide(dn.begin(), dn.end());
        return QPCreateConference(session_.Handle(), &own_) == 0 && QPAddConferenceRecipient(own_, wide.c_str(), nullptr) == 0 &&
               Send(own_, text);
    }
    // An answer into the conference of the last message received.
    bool Reply(const std::wstring& text)
    {
        QPConferenceHandle into = nullptr;
        {
            std::lock_guard guard(lock_);
            if (!conferences_.empty()) into = conferences_.back();
        }
        return into != nullptr && Send(into, text);
    }
    // Fixture user `who` invited into the peer's own conference (of its first message), else into the one
    // of the last message received.
    QPResultCode Invite(const std::string& who)
    {
        const std::string dn = fixture_.User(who).dn;
        const std::wstring wide(dn.begin(), dn.end());
        QPConferenceHandle into = own_;
        if (into == nullptr) {
            std::lock_guard guard(lock_);
            if (!conferences_.empty()) into = conferences_.back();
        }
        // Not under the lock: the agent's answers come through the callback, which takes it.
        return into != nullptr ? QPAddConferenceRecipient(into, wide.c_str(), nullptr) : 0xFFFFu;
    }
    // Joins the conference of the last invitation; leaves it.
    bool JoinInvitation()
    {
        QPConferenceHandle invitation = nullptr;
        {
            std::lock_guard guard(lock_);
            invitation = invitation_;
        }
        return invitation != nullptr && QPJoinConference(invitation) == 0;
    }
    bool LeaveInvitation()
    {
        QPConferenceHandle invitation = nullptr;
        {
            std::lock_guard guard(lock_);
            invitation = std::exchange(invitation_, nullptr);
        }
        return invitation != nullptr && QPLeaveConference(&invitation) == 0;
    }
    // Leaves the peer's own conference (of its first message); leaves the one of the last message received.
    bool LeaveOwn() { return own_ != nullptr && QPLeaveConference(&own_) == 0; }
    bool LeaveLast()
    {
        QPConferenceHandle last = nullptr;
        {
            std::lock_guard guard(lock_);
            if (conferences_.empty()) return false;
            last = conferences_.back();
            conferences_.pop_back();
        }
        return QPLeaveConference(&last) == 0;
    }
    // Waits up to `ms` until `count` events of `type` have come (106 joined, 119 invitation declined ...).
    bool WaitForEvents(uint32_t type, size_t count, DWORD ms = 30000)
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(ms),
                                 [&] { return static_cast<size_t>(std::count(events_.begin(), events_.end(), type)) >= count; });
    }
    // Waits up to `ms` for a message whose text holds `part`.
    bool WaitForMessage(const std::wstring& part, DWORD ms = 30000)
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            return std::any_of(texts_.begin(), texts_.end(),
                               [&](const std::wstring& t) { return t.find(part) != std::wstring::npos; });
        });
    }
    bool WaitForInvitation(DWORD ms = 30000)
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return invitation_ != nullptr; });
    }
    // A typing notice (or its end) into the conference of the last message received.
    bool Typing(bool on)
    {
        QPConferenceHandle into = nullptr;
        {
            std::lock_guard guard(lock_);
            if (!conferences_.empty()) into = conferences_.back();
        }
        return into != nullptr && QPSendTyping(into, on ? 1 : 0) == 0;
    }
    // Engine numbers: 2 available, 3 busy, 4 away.
    bool SetStatus(uint16_t status) { return session_.SetStatus(status); }
    std::string Texts()
    {
        std::lock_guard guard(lock_);
        std::string all;
        for (const std::wstring& t : texts_) all += std::string(t.begin(), t.end()) + " | ";
        return all;
    }
    // Waits up to `ms` for the typing events (112 typing, 113 stopped) to be `expected`.
    bool TypingEventsBecome(const std::vector<uint32_t>& expected, DWORD ms = 30000)
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return typing_ == expected; });
    }
    size_t MessageCount()
    {
        std::lock_guard guard(lock_);
        return texts_.size();
    }
    // Offers the file at `path` into the peer's own conference (of its first message); the engine's result.
    QPResultCode OfferFile(const std::wstring& path)
    {
        if (own_ == nullptr) return 0xFFFFu;
        QPFileHandle file = nullptr;
        QPResultCode rc = QPCreateFile(own_, &file);
        if (rc != 0) return rc;
        rc = QPSetFilename(file, path.c_str());
        if (rc == 0) rc = QPSendFile(file);
        QPReleaseFile(&file);
        return rc;
    }
    // Waits up to `ms` for a file offer (event 109) whose name ends with `name`; its size, or -1.
    long WaitForOffer(const std::wstring& name, DWORD ms = 30000)
    {
        std::unique_lock guard(lock_);
        long size = -1;
        arrived_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            for (const auto& [file, bytes] : offers_)
                if (file.size() >= name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0)
                    size = static_cast<long>(bytes);
            return size >= 0;
        });
        return size;
    }

  private:
    static bool Send(QPConferenceHandle conference, const std::wstring& text)
    {
        QPMessageHandle message = nullptr;
        if (QPCreateMessage(conference, &message) != 0) return false;
        const bool sent = QPSetMessageText(message, text.c_str()) == 0 && QPSendMessage(message) == 0;
        QPReleaseMessage(&message);
        return sent;
    }
    static int32_t Callback(QPEventHandle event, uint32_t type, uintptr_t context)
    {
        auto* self = reinterpret_cast<ChatPeer*>(context);
        std::lock_guard guard(self->lock_);
        self->events_.push_back(type);
        if (type == 108) {
            QPMessageHandle message = nullptr;
            if (QPGetEventMessage(event, &message) == 0 && message != nullptr) {
                wchar_t text[4200] = {};
                if (QPGetMessageText(message, text, 4200) == 0) self->texts_.emplace_back(text);
                QPConferenceHandle conference = nullptr;
                if (QPGetMessageConference(message, &conference) == 0 && conference != nullptr)
                    self->conferences_.push_back(conference);
                QPReleaseMessage(&message);
            }
        } else if (type == 109) {
            QPFileHandle file = nullptr;
            if (QPGetEventFile(event, &file) == 0 && file != nullptr) {
                wchar_t name[600] = {};
                uint32_t size = 0;
                QPGetFilename(file, name, 600);
                QPGetFileSize(file, &size);
                self->offers_.emplace_back(name, size);
                QPReleaseFile(&file);
            }
        } else if (type == 112 || type == 113) {
            self->typing_.push_back(type);
        } else if (type == 117) {
            QPConferenceHandle conference = nullptr;
            if (QPGetEventConference(event, &conference) == 0 && conference != nullptr) {
                if (self->invitation_ != nullptr) QPReleaseConference(&self->invitation_);
                self->invitation_ = conference;
            }
        }
        self->arrived_.notify_all();
        return 0;
    }

    qpenvtest::AgentFixture& fixture_;
    Peer session_;
    QPConferenceHandle own_ = nullptr;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::wstring> texts_;
    std::vector<QPConferenceHandle> conferences_;
    std::vector<uint32_t> typing_;
    std::vector<uint32_t> events_;
    std::vector<std::pair<std::wstring, uint32_t>> offers_;
    QPConferenceHandle invitation_ = nullptr;
};

inline std::wstring TextOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Answers the next message box of this process with `button` (within about 30 s) and waits for it to go,
// so that a box shown after it is the next one answered; its text. File dialogs, whose labels may carry
// the same control id as a box's text, are passed over.
inline std::wstring AnswerNextBox(int button = IDOK)
{
    for (int k = 0; k < 1500; ++k, Sleep(20)) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid != GetCurrentProcessId() || !IsWindowVisible(found) || GetDlgItem(found, 0xFFFF) == nullptr) continue;
            if (GetDlgItem(found, 0x47C) != nullptr || GetDlgItem(found, 0x480) != nullptr) continue;
            const std::wstring text = TextOf(GetDlgItem(found, 0xFFFF));
            PostMessageW(found, WM_COMMAND, button, 0);
            for (int w = 0; w < 250 && IsWindow(found); ++w) Sleep(20);
            return text;
        }
    }
    return L"";
}

class ConversationWindowTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider("client.plainconnections = allow\n");
        ResetContactListValues(false);
        auto& settings = qpcl::CClientSettings::Global();
        settings.SetShowFirstMessageInAlert(false);
        settings.SetPromptWhenOffline(false);
        settings.SetEmailWhenOffline(false);
        settings.SetEnterKeyNewLine(false);
        // Closing a window with text asks to save it unless told not to.
        settings.SetAskToSave(false);
        qpcl::CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
        for (const wchar_t* name : {L"MsgX", L"MsgY", L"MsgWidth", L"MsgHeight", L"MsgSideWndWidth", L"MsgComposeHeight",
                                    L"MsgShowSidePanel", L"MsgShowTimestamp", L"MsgZoom"})
            key.DeleteValue(name);
        StoreCloseNoticeChoice(L"0");
    }
    void TearDown() override
    {
        CloseMainWindow(main_, facade_);
        peers_.clear();
        qpcl::SetSoundMuted(false);
        ProviderTest::TearDown();
    }

    // Logs `name` in through the main window with a saved log-in on `port` (the TLS agent when 0).
    void OpenMainAs(const std::string& name, long port = 0)
    {
        OpenMainLoggedIn(Session(), RecordOf(name, port), PasswordOf(name), main_, facade_);
    }
    ChatPeer& AddPeer(const std::string& name)
    {
        peers_.push_back(std::make_unique<ChatPeer>(fixture_, name));
        return *peers_.back();
    }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    // The first live conversation window, once one is there.
    CConversationWnd* WaitForConversation(DWORD ms = 30000)
    {
        CConversationWnd* found = nullptr;
        wintest::PumpUntil(
            [&] {
                const auto live = qpcl::CConversationList::Global().LiveWindows();
                found = live.empty() ? nullptr : live.front();
                return found != nullptr && IsWindowVisible(found->Handle());
            },
            ms);
        return found;
    }
    ::testing::AssertionResult TranscriptHas(CConversationWnd* window, const std::wstring& part, DWORD ms = 30000)
    {
        if (wintest::PumpUntil([&] { return window->Transcript().GetText().find(part) != std::wstring::npos; }, ms))
            return ::testing::AssertionSuccess();
        const std::wstring text = window->Transcript().GetText();
        return ::testing::AssertionFailure() << "the transcript holds: " << std::string(text.begin(), text.end());
    }
    // Types `text` into the compose box and sends it with the Send command.
    void SendFrom(CConversationWnd* window, const std::wstring& text)
    {
        window->SetComposeText(text);
        SendMessageW(window->Handle(), WM_COMMAND, ID_SEND_COMPOSED, 0);
    }
    // Double-clicks the main list's row of the contact with `dn`.
    void DoubleClickRow(const std::string& dn)
    {
        const std::wstring id(dn.begin(), dn.end());
        HWND tree = GetDlgItem(GetDlgItem(main_->Handle(), qpcl::kContactListId), qpcl::kContactTreeId);
        ASSERT_NE(tree, nullptr);
        qpcl::CContactTreeItem* row = nullptr;
        ASSERT_TRUE(wintest::PumpUntil(
            [&] {
                for (qpcl::CContactTreeItem* r : main_->ContactList().Tree().AllRows())
                    if (r->IsContact() && lstrcmpiW(r->userId.Text(), id.c_str()) == 0 && !IsRectEmpty(&r->rect)) row = r;
                return row != nullptr;
            },
            10000));
        const LPARAM at = MAKELPARAM((row->rect.left + row->rect.right) / 2, (row->rect.top + row->rect.bottom) / 2);
        SendMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(tree, WM_LBUTTONUP, 0, at);
        SendMessageW(tree, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(tree, WM_LBUTTONUP, 0, at);
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
    std::vector<std::unique_ptr<ChatPeer>> peers_;
};

}  // namespace qpcltest
