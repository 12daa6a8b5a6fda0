// Saved conversations and file offers of conversation windows against the agent fixture, in this process:
// the saved file's bytes (mark, CR LF, one final zero, non-Latin text) and layout, the default name, the
// second Save without a dialog, a file that cannot be written, the question on closing, the setting that
// forbids saving; files offered within and over the send limit, a refusal of the provider, no limit, and
// an offer from a peer in a minimised window; the help file's name when it cannot be shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/text_codepage.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;
using qpcl::CConversationWnd;
using qpcl::LoadResString;
namespace fs = std::filesystem;

constexpr const wchar_t* kProductKey = L"SOFTWARE\\Varden\\Quillpost";

// A folder of the test's own under the temporary folder, removed with its object.
class TempFolder {
  public:
    explicit TempFolder(const std::wstring& name)
    {
        path_ = fs::temp_directory_path() / (name + L"-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // `name` in the folder, as a Windows path.
    std::wstring File(const std::wstring& name) const { return (path_ / name).wstring(); }
    // A file of `bytes` bytes in the folder.
    std::wstring Make(const std::wstring& name, size_t bytes) const
    {
        std::ofstream(path_ / name, std::ios::binary) << std::string(bytes, 'f');
        return File(name);
    }

  private:
    fs::path path_;
};

std::string ReadBytes(const std::wstring& path)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring FromUtf8(const std::string& bytes)
{
    return qpcl::CodePageToWide(bytes, CP_UTF8);
}

// The visible dialog of this process titled `title`, else null.
HWND FindDialog(const std::wstring& title)
{
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"#32770", title.c_str())) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(found, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(found)) return found;
    }
    return nullptr;
}

// Waits (about 30 s) for the file dialog titled `title`, keeps the file name it offers in *offered, types
// `path` and confirms it. False when no such dialog came.
bool AnswerFileDialog(const std::wstring& title, const std::wstring& path, std::wstring* offered = nullptr)
{
    for (int k = 0; k < 1500; ++k, Sleep(20)) {
        HWND dialog = FindDialog(title);
        if (dialog == nullptr) continue;
        HWND name = GetDlgItem(dialog, 0x47C);  // the file name box
        if (name == nullptr) name = GetDlgItem(dialog, 0x480);
        if (name == nullptr) continue;
        if (offered != nullptr) *offered = TextOf(name);
        SetWindowTextW(name, path.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        return true;
    }
    return false;
}

// Presses `button` in the next save prompt of this process (within about 30 s).
void AnswerNextPrompt(int button)
{
    for (int k = 0; k < 1500; ++k, Sleep(20)) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(found) &&
                GetDlgItem(found, IDC_SAVE_PROMPT_DONT_ASK) != nullptr &&
                GetDlgItem(found, IDYES) != nullptr) {
                PostMessageW(found, WM_COMMAND, button, 0);
                return;
            }
        }
    }
    ADD_FAILURE() << "no save prompt";
}

// The top-level window of another process whose title holds `part` (within about 30 s), else null.
HWND WaitForOtherWindow(const std::wstring& part)
{
    for (int k = 0; k < 1500; ++k, Sleep(20)) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, nullptr, nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            if (pid != GetCurrentProcessId() && IsWindowVisible(found) &&
                TextOf(found).find(part) != std::wstring::npos)
                return found;
        }
    }
    return nullptr;
}

// Sets or removes the machine's keys of the file-synchronisation program, and removes them all when it goes.
class SyncKeys {
  public:
    SyncKeys() { Clear(); }
    ~SyncKeys() { Clear(); }
    void Clear() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varden Cubbyfile"); }
    // `value` of `name` under "SOFTWARE\Varden Cubbyfile\" + `subkey`.
    void Set(const std::wstring& subkey, const wchar_t* name, const std::wstring& value)
    {
        qpcl::CRegistryKey key(nullptr, nullptr);
        ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Varden Cubbyfile\\" + subkey).c_str()));
        key.SetValue(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
};

// Whether the menu (its submenus included) holds command `id`.
bool HasCommand(HMENU menu, UINT id)
{
    return GetMenuState(menu, id, MF_BYCOMMAND) != static_cast<UINT>(-1);
}

class ConversationFilesTest : public ConversationWindowTest {
  protected:
    void SetUp() override
    {
        ConversationWindowTest::SetUp();
        qpcl::CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
        key.DeleteValue(L"MsgForceNoSave");
        key.DeleteValue(L"MsgLocalLogPath");
    }
    void TearDown() override
    {
        qpcl::CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
        key.DeleteValue(L"MsgForceNoSave");
        key.DeleteValue(L"MsgLocalLogPath");
        qpcl::CClientSettings::Global().SetAskToSave(false);
        ConversationWindowTest::TearDown();
    }
    // The file-transfer right with send limit `limit` (kilobytes; empty: none) for fixture user `name`.
    void AllowFiles(const std::string& name, const std::string& limit)
    {
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " vqpFileTransfer 1"), "ok");
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " vqpFileMaxSendSize " + limit), "ok");
    }
    // Logs `user` in with `peer` as the other party, who opens the window with `text`.
    CConversationWnd* OpenWith(const std::string& user, ChatPeer& peer, const std::wstring& text)
    {
        OpenMainAs(user);
        if (!peer.LogIn() || !peer.SendTo(user, text)) return nullptr;
        CConversationWnd* window = WaitForConversation();
        if (window != nullptr && !TranscriptHas(window, text)) return nullptr;
        return window;
    }
    // `command` sent to the window while another thread answers what it shows with `answer`.
    template <typename Answer>
    void RunWithUser(CConversationWnd* window, UINT command, Answer answer)
    {
        std::thread user(answer);
        SendMessageW(window->Handle(), WM_COMMAND, command, 0);
        user.join();
    }
};

TEST(ConversationFileNames, TheDefaultNameIsQpAndTheTwoDigitDate)
{
    const struct {
        int year, month, day;
        const wchar_t* name;
    } cases[] = {
        {2006, 1, 5, L"QP060105.txt"}, {2005, 8, 30, L"QP050830.txt"}, {1999, 12, 31, L"QP991231.txt"}};
    for (const auto& c : cases) {
        qpcl::CDateTime day;
        day.SetFromFields(qpcl::DateFields{c.year, c.month, c.day});
        EXPECT_EQ(CConversationWnd::MakeDefaultFileName(day), c.name);
    }
}

TEST_F(ConversationFilesTest, SaveWritesTheMarkedUtf8TranscriptAndTheSecondSaveAsksNothing)
{
    ChatPeer& bob = AddPeer("w512");
    const std::wstring greeting = L"gr\u00fc\u00dfe \u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d";
    CConversationWnd* window = OpenWith("w511", bob, greeting);
    ASSERT_NE(window, nullptr);
    TempFolder folder(L"qp-saved");
    const std::wstring saveTitle = LoadResString(IDS_SAVE_TITLE);

    // A file the test holds open without sharing cannot be written: the user is told, nothing is
    // remembered as saved.
    const std::wstring locked = folder.Make(L"locked.txt", 1);
    {
        const HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        std::wstring told;
        RunWithUser(window, ID_CONV_SAVE, [&] {
            EXPECT_TRUE(AnswerFileDialog(saveTitle, locked));
            AnswerNextBox(IDYES);  // replace the existing file
            told = AnswerNextBox(IDOK);
        });
        CloseHandle(hold);
        EXPECT_EQ(told, qpcl::FormatText(LoadResString(IDS_TRANSCRIPT_NOT_SAVED), 600, locked.c_str()));
        EXPECT_FALSE(window->SavedOnce());
    }

    // Save asks once, offering today's default name, and writes the file.
    const std::wstring path = folder.File(L"talk.txt");
    std::wstring offered;
    RunWithUser(window, ID_CONV_SAVE, [&] { EXPECT_TRUE(AnswerFileDialog(saveTitle, path, &offered)); });
    EXPECT_EQ(offered, CConversationWnd::MakeDefaultFileName(qpcl::CurrentDateTime()));
    EXPECT_TRUE(window->SavedOnce());
    const std::string bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.back(), '\0');
    EXPECT_NE(bytes[bytes.size() - 2], '\0') << "one zero at the end";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a line break without CR at " << i;
        }
    }
    const std::wstring text = FromUtf8(bytes.substr(3, bytes.size() - 4));
    EXPECT_NE(text.find(greeting), std::wstring::npos);
    std::wstring names;
    for (int i = 0; i < window->Participants().Count(); ++i)
        names += (i > 0 ? L", " : L"") + window->Participants().At(i)->shownName;
    std::wstring history;
    window->History().BuildText(&history);
    const std::wstring ownName = qpcl::GetContactDisplayName(qpcl::CClientSession::Global().GetUser()).Text();
    const std::wstring head = LoadResString(IDS_TRANSCRIPT_USER) + ownName + L"\r\n" +
                              LoadResString(IDS_PARTICIPANTS) + names + L"\r\n\r\n" + history +
                              LoadResString(IDS_TRANSCRIPT_END) + L" (";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 3), L")\r\n");

    // The second Save writes the same file without a dialog (one would stay unanswered and fail here).
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_SAVE, 0);
    EXPECT_EQ(ReadBytes(path).substr(0, 3), "\xEF\xBB\xBF");

    // Closing asks: Yes with a file that cannot be written keeps the window and its conversation.
    qpcl::CClientSettings::Global().SetAskToSave(true);
    {
        const HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(hold, INVALID_HANDLE_VALUE);
        std::wstring told;
        std::thread user([&] {
            AnswerNextPrompt(IDYES);
            EXPECT_TRUE(AnswerFileDialog(saveTitle, locked));
            AnswerNextBox(IDYES);  // replace the existing file
            told = AnswerNextBox(IDOK);
        });
        SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
        user.join();
        CloseHandle(hold);
        EXPECT_EQ(told, qpcl::FormatText(LoadResString(IDS_TRANSCRIPT_NOT_SAVED), 600, locked.c_str()));
        EXPECT_TRUE(window->CloseRefused());
        ASSERT_TRUE(IsWindow(window->Handle()));
    }
    // Cancel keeps the window, No closes it and keeps asking (the box was not ticked).
    std::thread keep([] { AnswerNextPrompt(IDCANCEL); });
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    keep.join();
    EXPECT_TRUE(window->CloseRefused());
    ASSERT_TRUE(IsWindow(window->Handle()));
    EXPECT_FALSE(wintest::SaveScreenshot(window->Handle(), "conversation-saved").empty());
    std::thread close([] { AnswerNextPrompt(IDNO); });
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    close.join();
    EXPECT_TRUE(window->Destroyed());
    EXPECT_TRUE(qpcl::CClientSettings::Global().GetAskToSave());
    // The chosen folder is kept for the next window.
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    wchar_t remembered[262] = {};
    DWORD type = 0, size = sizeof remembered - sizeof(wchar_t);
    ASSERT_TRUE(key.QueryValue(L"MsgLocalLogPath", &type, remembered, &size));
    EXPECT_EQ(fs::path(remembered), fs::path(folder.File(L"")));
}

TEST_F(ConversationFilesTest, WithSavingForbiddenTheMenuHasNoSavingItemsAndClosingNeverAsks)
{
    qpcl::CRegistryKey(HKEY_CURRENT_USER, kProductKey).SetValue(L"MsgForceNoSave", REG_SZ, L"1", 4);
    qpcl::CClientSettings::Global().SetAskToSave(true);
    ChatPeer& bob = AddPeer("w514");
    CConversationWnd* window = OpenWith("w513", bob, L"keep nothing");
    ASSERT_NE(window, nullptr);
    HMENU menu = GetMenu(window->Handle());
    for (UINT id : {ID_CONV_OPEN, ID_CONV_SAVE, ID_CONV_SAVE_AS, ID_CONV_SAVE_TO_SYNC, ID_CONV_PRINT})
        EXPECT_FALSE(HasCommand(menu, id)) << id;
    // The file menu starts with sending a file, no separator before it.
    EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, 0), 0), static_cast<UINT>(ID_CONV_SEND_FILE));
    TempFolder folder(L"qp-forbidden");
    const std::wstring path = folder.File(L"never.txt");
    EXPECT_FALSE(window->SaveConversation(path.c_str()));
    // Commands that arrive anyway do nothing (a dialog would stay unanswered here).
    for (UINT id : {ID_CONV_SAVE, ID_CONV_SAVE_AS, ID_CONV_OPEN, ID_CONV_PRINT})
        SendMessageW(window->Handle(), WM_COMMAND, id, 0);
    EXPECT_FALSE(fs::exists(path));
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(window->Destroyed());
}

TEST_F(ConversationFilesTest, AWindowWithSavingAllowedGreysItsSavingItemsOnlyWhileEmpty)
{
    qpcl::CClientSettings::Global().SetAskToSave(true);
    SeedContactList(fixture_, "w515", {ContactRecord(1, 0, 0, Dn("w516"), "Empty Emma")});
    OpenMainAs("w515");
    ChatPeer& emma = AddPeer("w516");
    ASSERT_TRUE(emma.LogIn());
    DoubleClickRow(Dn("w516"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    HMENU menu = GetMenu(window->Handle());
    SendMessageW(window->Handle(), WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    for (UINT id : {ID_CONV_SAVE, ID_CONV_SAVE_AS, ID_CONV_PRINT, ID_CONV_RECEIVED_FILES})
        EXPECT_TRUE((GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0) << id;
    EXPECT_FALSE((GetMenuState(menu, ID_CONV_OPEN, MF_BYCOMMAND) & MF_GRAYED) != 0);
    // Without the file-synchronisation program its two commands are gone.
    EXPECT_FALSE(HasCommand(menu, ID_CONV_SAVE_TO_SYNC));
    EXPECT_FALSE(HasCommand(menu, ID_CONV_SEND_SYNC_FILE));
    SendFrom(window, L"now there is text");
    ASSERT_TRUE(TranscriptHas(window, L"now there is text"));
    SendMessageW(window->Handle(), WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    EXPECT_FALSE((GetMenuState(menu, ID_CONV_SAVE, MF_BYCOMMAND) & MF_GRAYED) != 0);
    EXPECT_FALSE((GetMenuState(menu, ID_CONV_PRINT, MF_BYCOMMAND) & MF_GRAYED) != 0);
    // The help file of the language library's codes is looked for beside the program. The English one
    // is built there; one for a country that has none cannot be opened, and the user is told its name.
    EXPECT_TRUE(fs::exists(qpcl::MakeModulePath(L"QPCLEN.CHM")));
    qpcl::State().languageCode = L"EN";
    qpcl::State().countryCode = L"GB";
    const std::wstring help = qpcl::MakeModulePath(L"QPCLENGB.CHM");
    std::wstring told;
    RunWithUser(window, ID_CONV_HELP, [&] { told = AnswerNextBox(IDOK); });
    EXPECT_EQ(told, qpcl::FormatText(LoadResString(IDS_HELP_MISSING), 600, help.c_str()));
    qpcl::State().countryCode.clear();
    qpcl::CClientSettings::Global().SetAskToSave(false);
}

TEST_F(ConversationFilesTest, AFileOfExactlyTheLimitGoesAndOneByteMoreIsRefused)
{
    AllowFiles("w517", "1");
    AllowFiles("w518", "");
    ChatPeer& bob = AddPeer("w518");
    CConversationWnd* window = OpenWith("w517", bob, L"send me a file");
    ASSERT_NE(window, nullptr);
    TempFolder folder(L"qp-offers");
    const std::wstring fits = folder.Make(L"fits.bin", 1024), over = folder.Make(L"over.bin", 1025);
    const std::wstring closing = L"\"Send File\" is not completely implemented yet.";

    std::wstring told;
    bool sent = false;
    // Dropped on the transcript.
    std::thread fitsUser([&] { told = AnswerNextBox(IDOK); });
    sent = SendMessageW(window->Handle(), qpcl::WM_CONV_FILE_DROPPED, 0,
                        reinterpret_cast<LPARAM>(fits.c_str())) == 1;
    fitsUser.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(told, closing);
    EXPECT_EQ(bob.WaitForOffer(L"fits.bin"), 1024);

    std::thread overUser([&] { told = AnswerNextBox(IDOK); });
    sent = window->SendFile(over.c_str());
    overUser.join();
    EXPECT_FALSE(sent);
    wchar_t expected[1025] = {};
    wsprintfW(expected, LoadResString(IDS_FILE_TOO_LARGE).c_str(), over.c_str(), L"1025", 1L);
    EXPECT_EQ(told, expected);
    // A path the provider refuses (longer than it takes) ends with its reason, not the closing message.
    const std::wstring deep = folder.File(std::wstring(100, L'd'));
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    const std::wstring refused = deep + L"\\" + std::wstring(250 - deep.size(), L'r');
    std::ofstream(fs::path(refused), std::ios::binary) << "x";
    ASSERT_TRUE(fs::exists(refused));
    std::thread refusedUser([&] { told = AnswerNextBox(IDOK); });
    sent = window->SendFile(refused.c_str());
    refusedUser.join();
    EXPECT_FALSE(sent);
    EXPECT_NE(told, closing);
    EXPECT_FALSE(told.empty()) << "the provider's reason is shown";
    // A missing file: false, and nothing is shown.
    EXPECT_FALSE(window->SendFile(folder.File(L"missing.bin").c_str()));
    // The refused files leave no trace in the history or the transcript (an offer that went comes back
    // from the agent as the user's own).
    std::wstring history;
    window->History().BuildText(&history);
    for (const wchar_t* name : {L"over.bin", L"rrrr", L"missing.bin"}) {
        EXPECT_EQ(history.find(name), std::wstring::npos) << name;
        EXPECT_EQ(window->Transcript().GetText().find(name), std::wstring::npos) << name;
    }
}

TEST_F(ConversationFilesTest, WithoutASendLimitAnyFileGoesAndAPeersOfferRestoresAndShowsInTheWindow)
{
    AllowFiles("w519", "");
    AllowFiles("w520", "");
    ChatPeer& bob = AddPeer("w520");
    CConversationWnd* window = OpenWith("w519", bob, L"big files welcome");
    ASSERT_NE(window, nullptr);
    TempFolder folder(L"qp-unlimited");
    const std::wstring big = folder.Make(L"big.bin", 5000);
    // Picked with the Send file command.
    std::wstring told;
    RunWithUser(window, ID_CONV_SEND_FILE, [&] {
        EXPECT_TRUE(AnswerFileDialog(LoadResString(IDS_SEND_FILE_TITLE), big));
        told = AnswerNextBox(IDOK);
    });
    EXPECT_EQ(told, L"\"Send File\" is not completely implemented yet.");
    EXPECT_EQ(bob.WaitForOffer(L"big.bin"), 5000);

    // The peer's offer arrives while the window is minimised.
    ShowWindow(window->Handle(), SW_MINIMIZE);
    SetForegroundWindow(main_->Handle());
    ASSERT_TRUE(IsIconic(window->Handle()));
    const std::wstring offered = folder.Make(L"report.txt", 321);
    const int before = window->History().Count();
    ASSERT_EQ(bob.OfferFile(offered), 0u);
    const std::wstring bobName =
        window->Participants().GetName(window->Participants().IndexOf(Wide(Dn("w520"))));
    wchar_t notice[1025] = {};
    wsprintfW(notice, LoadResString(IDS_FILE_OFFERED).c_str(), offered.c_str(), 321L, bobName.c_str());
    EXPECT_TRUE(TranscriptHas(window, notice));
    EXPECT_FALSE(IsIconic(window->Handle()));
    EXPECT_EQ(window->History().Count(), before + 1);
    EXPECT_FALSE(TextOf(window->StatusText()).empty());
    // Restoring made it the active window here (no other program holds the foreground under Wine), so
    // a second offer comes while the main window is in front: the conversation window flashes.
    // The X server reports the restored window's activation late, and a late report would take the
    // front back from the main window: let it settle first, then hold the main window in front.
    wintest::PumpUntilSteady([&] { return GetForegroundWindow() == window->Handle(); }, 300, 3000);
    SetForegroundWindow(main_->Handle());
    ASSERT_TRUE(wintest::PumpUntilSteady([&] { return GetForegroundWindow() == main_->Handle(); }, 300));
    EXPECT_FALSE(window->Flashing());
    const std::wstring second = folder.Make(L"second.txt", 12);
    ASSERT_EQ(bob.OfferFile(second), 0u);
    EXPECT_TRUE(TranscriptHas(window, L"second.txt"));
    EXPECT_TRUE(wintest::PumpUntil([&] { return window->Flashing(); }, 5000));
    EXPECT_FALSE(wintest::SaveScreenshot(window->Handle(), "conversation-file-offer").empty());
}

TEST_F(ConversationFilesTest, TheFoldersFollowTheirRegistryRulesAndASavedFileOpensInTheEditor)
{
    constexpr const wchar_t* kAppPath =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\QPCL32.exe";
    TempFolder folder(L"qp-folders");
    // A remembered folder that is gone gives the program's "LogFiles" folder.
    const std::wstring gone = folder.File(L"gone\\");
    qpcl::CRegistryKey(HKEY_CURRENT_USER, kProductKey)
        .SetValue(L"MsgLocalLogPath", REG_SZ, gone.c_str(),
                  static_cast<DWORD>((gone.size() + 1) * sizeof(wchar_t)));
    {
        qpcl::CRegistryKey app(nullptr, nullptr);
        ASSERT_TRUE(app.Create(HKEY_LOCAL_MACHINE, kAppPath));
        const std::wstring program = L"C:\\Program Files\\Quillpost\\QPCL32.exe";
        app.SetValue(nullptr, REG_SZ, program.c_str(),
                     static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    }
    SyncKeys sync;
    ChatPeer& bob = AddPeer("w522");
    CConversationWnd* window = OpenWith("w521", bob, L"where do files go?");
    const std::wstring logFiles = window != nullptr ? window->GetSaveFolder() : L"";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAppPath);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(logFiles, L"C:\\Program Files\\Quillpost\\LogFiles");
    EXPECT_EQ(window->GetSaveFolder(), L"") << "without the program's registered path";

    // The synchronised folder: the user's own key, else the program's folder with the user's "home".
    const std::wstring missing = LoadResString(IDS_NO_SYNC_FOLDER);
    const struct {
        const wchar_t* userName;    // null: no "TrayApp" key
        const wchar_t* trayFolder;  // null: none
        const wchar_t* userFolder;  // null: no key of the user
        const wchar_t* expected;    // empty: none, after message 904
    } cases[] = {
        {nullptr, nullptr, nullptr, L""},
        {L"ann", nullptr, nullptr, L""},
        {L"ann", L"C:\\Sync", nullptr, L"C:\\Sync\\ann\\home"},
        {L"ann", L"C:\\Sync", L"D:\\Ann", L"D:\\Ann"},
        {L"", L"C:\\Sync", nullptr, L"C:\\Sync\\\\home"},
    };
    for (const auto& c : cases) {
        sync.Clear();
        if (c.userName != nullptr) sync.Set(L"TrayApp", L"UserName", c.userName);
        if (c.trayFolder != nullptr) sync.Set(L"TrayApp", L"FolderPath", c.trayFolder);
        if (c.userFolder != nullptr) sync.Set(c.userName, L"FolderPath", c.userFolder);
        std::wstring told, folderFound;
        if (*c.expected == 0) {
            std::thread user([&] { told = AnswerNextBox(IDOK); });
            folderFound = window->GetSyncFolder();
            user.join();
            EXPECT_EQ(told, missing);
        } else {
            folderFound = window->GetSyncFolder();
        }
        EXPECT_EQ(folderFound, c.expected) << (c.userName ? c.userName : L"(no key)");
    }
    // Sending from the synchronised folder without one tells so and still offers the picker, whose OK
    // button reads as sending.
    sync.Clear();
    std::wstring told, button;
    RunWithUser(window, ID_CONV_SEND_SYNC_FILE, [&] {
        told = AnswerNextBox(IDOK);
        for (int k = 0; k < 1500 && button.empty(); ++k, Sleep(20))
            if (HWND picker = FindDialog(LoadResString(IDS_SEND_FILE_TITLE))) {
                button = TextOf(GetDlgItem(picker, IDOK));
                PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
            }
    });
    EXPECT_EQ(told, missing);
    EXPECT_EQ(button, LoadResString(IDS_SEND_FILE_BUTTON));

    // A saved file whose name has a space opens in the text editor as that one file.
    const std::wstring saved = folder.Make(L"my talk.txt", 5);
    window->OpenSavedConversation(saved.c_str());
    HWND editor = WaitForOtherWindow(L"my talk");
    ASSERT_NE(editor, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(editor, &pid);
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(editor, WM_CLOSE, 0, 0);
    if (process != nullptr) {
        EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);
    }
}

}  // namespace
