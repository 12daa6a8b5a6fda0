// Command texts run by a logged-in main window, as automation (WM_QP_URL_COMMAND_TEXT) and a second start
// (WM_QP_URL_COMMAND with "URLCommandMap") hand them over: "startIm" opens the conversation with its
// message unsent in the compose box; "addContact" with a user and "import" with a file ask first and do
// nothing on No; "import" alone posts the import command; errors show their messages; a hand-over
// without its terminator is ignored; "/import" and its file, from the command line after the first log-in
// or handed over later, imports that file.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/single_instance.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/tests/screenshot_util.h"

namespace {

using namespace qpcltest;
using qpcl::LoadResString;

class CommandTextWindowTest : public ConversationWindowTest {
  protected:
    // Runs `text` as automation hands it over, with `user` answering the boxes it shows meanwhile.
    template <typename Answer>
    void RunWithUser(const std::wstring& text, Answer answer)
    {
        std::thread user(answer);
        SendText(text);
        user.join();
    }
    void SendText(const std::wstring& text)
    {
        SendMessageW(main_->Handle(), qpcl::WM_QP_URL_COMMAND_TEXT, 0,
                     reinterpret_cast<LPARAM>(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))));
    }
    bool ListHolds(const char* name)
    {
        const std::wstring id = Wide(Dn(name));
        for (qpcl::CContactTreeItem* row : main_->ContactList().Tree().AllRows())
            if (row->IsContact() && lstrcmpiW(row->userId.Text(), id.c_str()) == 0) return true;
        return false;
    }
};

TEST_F(CommandTextWindowTest, StartImLeavesItsMessageUnsentInTheComposeBox)
{
    OpenMainAs("w563");
    ChatPeer& bob = AddPeer("w564");
    ASSERT_TRUE(bob.LogIn());
    SendText(L"qpim:startIm?username=w564&message=Hello+there,+are+you+free?");
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetComposeText(), L"Hello there, are you free?");
    // A second link to the same user keeps what is in the box and adds its own text after it.
    SendText(L"qpim:startIm?username=W564&message=one+more");
    EXPECT_EQ(qpcl::CConversationList::Global().LiveWindows().size(), 1u);
    EXPECT_EQ(window->GetComposeText(), L"Hello there, are you free?\r\none more");
    wintest::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(wintest::SaveScreenshot(window->Handle(), "command-text-start-im").empty());
    EXPECT_EQ(window->Transcript().GetText().find(L"Hello there"), std::wstring::npos);
    EXPECT_EQ(bob.MessageCount(), 0u);
    // The user sends it.
    SendMessageW(window->Handle(), WM_COMMAND, ID_SEND_COMPOSED, 0);
    EXPECT_TRUE(bob.WaitForMessage(L"one more"));
}

TEST_F(CommandTextWindowTest, AddContactAndImportAskFirstAndDoNothingOnNo)
{
    OpenMainAs("w565");
    ASSERT_FALSE(ListHolds("w566"));
    const std::wstring list = qpcl::MakeModulePath(L"no-such-list-w565.qpx");
    struct Case {
        std::wstring text;
        int answer;
        std::wstring question;
        std::wstring then;  // the box that follows the answer, if any
        bool added;
    };
    const Case cases[] = {
        {L"qpim:addContact?username=w566&foldername=Work+mates", IDNO,
         qpcl::FormatText(LoadResString(IDS_COMMAND_ASK_ADD_CONTACT), 1024, L"w566", L"Work mates"), L"", false},
        {L"qpim:import?filename=" + list, IDNO, qpcl::FormatText(LoadResString(IDS_COMMAND_ASK_IMPORT), 1024, list.c_str()),
         L"", false},
        // Yes: the importer reads the file (which is not there).
        {L"qpim:import?filename=" + list, IDYES,
         qpcl::FormatText(LoadResString(IDS_COMMAND_ASK_IMPORT), 1024, list.c_str()),
         qpcl::FormatText(LoadResString(IDS_IMPORT_LOAD_FAILED), 1024, list.c_str()), false},
        {L"qpim:addContact?username=w566", IDYES,
         qpcl::FormatText(LoadResString(IDS_COMMAND_ASK_ADD_CONTACT), 1024, L"w566",
                          LoadResString(IDS_IMPORT_MAIN_LIST).c_str()),
         L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        std::wstring asked, then;
        RunWithUser(c.text, [&] {
            asked = AnswerNextBox(c.answer);
            if (!c.then.empty()) then = AnswerNextBox(IDOK);
        });
        EXPECT_EQ(asked, c.question);
        if (!c.then.empty()) {
            EXPECT_FALSE(then.empty());
        }
        EXPECT_EQ(wintest::PumpUntil([&] { return ListHolds("w566"); }, c.added ? 30000 : 500), c.added);
    }
}

TEST_F(CommandTextWindowTest, ErrorsShowTheirMessagesAndImportAlonePostsTheImportCommand)
{
    OpenMainAs("w567");
    struct Case {
        const wchar_t* text;
        UINT message;
    };
    const Case cases[] = {
        {L"http://example.com/", IDS_COMMAND_NOT_QPIM},
        {L"qpim:", IDS_COMMAND_NO_KEYWORD},
        {L"qpim:login?", IDS_COMMAND_UNKNOWN},
        {L"qpim:exit+now", IDS_COMMAND_BAD_PARAMETER},
        {L"qpim:addContact?username=cn=w568", IDS_COMMAND_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
        std::wstring shown;
        RunWithUser(c.text, [&] { shown = AnswerNextBox(IDOK); });
        EXPECT_EQ(shown, LoadResString(c.message));
    }
    EXPECT_TRUE(IsWindow(main_->Handle()));  // "exit+now" did not exit
    MSG msg;
    while (PeekMessageW(&msg, main_->Handle(), WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
    }
    SendText(L"qpim:import");
    ASSERT_TRUE(PeekMessageW(&msg, main_->Handle(), WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(ID_IMPORT_CONTACTS));
}

TEST_F(CommandTextWindowTest, TheImportOptionsFileIsImportedAfterTheFirstLogInAndImportTextsTakeTheWholeRest)
{
    SeedContactList(fixture_, "w429", {});
    // A blank in the name: everything after "/import" and one separator is the path.
    const std::wstring path = qpwintest::ExeFolder() + L"qpcl start list.qpx";
    WriteFileBytes(path, "<?xml version=\"1.0\"?>\r\n<Varden><Quillpost version=\"1.0\"><contact_list><root><contact>"
                         "<userid>" + Dn("w430") + "</userid><display_name>Lee</display_name></contact></root>"
                         "</contact_list></Quillpost></Varden>");
    std::atomic<bool> stop{false};
    std::wstring outcome;
    std::thread user([&] {
        for (int k = 0; k < 3000 && !stop && outcome.empty(); ++k, Sleep(20)) {
            HWND found = nullptr;
            while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
                DWORD pid = 0;
                GetWindowThreadProcessId(found, &pid);
                HWND result = GetDlgItem(found, IDC_IMPORT_RESULT);
                if (pid != GetCurrentProcessId() || GetDlgItem(found, IDC_IMPORT_FOLDER) == nullptr || result == nullptr ||
                    !IsWindowVisible(result))
                    continue;
                outcome = TextOf(result);
                PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
                break;
            }
        }
    });
    // As the program gives its command line to the main window when it holds "/import".
    OpenMainLoggedIn(Session(), RecordOf("w429"), PasswordOf("w429"), main_, facade_,
                     [&] { main_->SetStartCommand(L"/import " + path); });
    stop = true;
    user.join();
    EXPECT_EQ(outcome, L"All 1 contacts were added to your contact list.");
    EXPECT_TRUE(wintest::PumpUntil([&] { return ListHolds("w430"); }, 30000));
    DeleteFileW(path.c_str());
    DeleteFileW((qpwintest::ExeFolder() + L"QuillpostImport.rpt").c_str());

    // A text handed over later: "/import" in any letter case, and its path taken whole.
    const std::wstring missing = L"C:\\no such folder\\list.qpx /Multi";
    std::wstring shown;
    RunWithUser(L"/IMPORT " + missing, [&] { shown = AnswerNextBox(IDOK); });
    EXPECT_EQ(shown, qpcl::FormatText(LoadResString(IDS_IMPORT_LOAD_FAILED), 1024, missing.c_str()));
}

TEST_F(CommandTextWindowTest, AHandOverRunsItsTextAndOneWithoutTerminatorIsIgnored)
{
    OpenMainAs("w569");
    // Without a terminator inside the mapping nothing is read.
    {
        const DWORD bytes = 8192;
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, qpcl::kCommandMapName);
        ASSERT_NE(mapping, nullptr);
        auto* view = static_cast<wchar_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        MEMORY_BASIC_INFORMATION region{};
        VirtualQuery(view, &region, sizeof region);
        std::fill(view, view + region.RegionSize / sizeof(wchar_t), L'a');
        memcpy(view, L"qpim:open", 9 * sizeof(wchar_t));
        EXPECT_FALSE(qpcl::ReadHandedOverCommand().has_value());
        main_->HideToTray();
        SendMessageW(main_->Handle(), qpcl::WM_QP_URL_COMMAND, 0, 0);
        EXPECT_FALSE(IsWindowVisible(main_->Handle()));
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    EXPECT_FALSE(qpcl::ReadHandedOverCommand().has_value());  // no mapping: nothing
    // A text of several thousand characters arrives whole.
    ChatPeer& bob = AddPeer("w570");
    ASSERT_TRUE(bob.LogIn());
    const std::wstring message(6000, L'q');
    qpcl::SendCommandToInstance(main_->Handle(), L"qpim:startIm?username=w570&message=" + message);
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetComposeText(), message);
}

}  // namespace
