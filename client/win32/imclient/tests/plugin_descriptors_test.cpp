// The plug-in descriptors read from a folder of this test's own: the element and attribute rules
// (names in any case, flags and their defaults, the menu default that follows the context), captions by
// language, the path rule, files that describe nothing or cannot be read, and the libraries loaded with
// their init functions and freed with their unload functions.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/plugin_descriptors.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/registration_util.h"

namespace {

using qpcl::CPluginInfo;

// Each test writes its descriptors into a folder named after the process, so two test programs
// running at once do not read each other's files. The language and country are program-wide state
// and are put back to English after each test.
class PluginDescriptorsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"qpcl-plugins-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        // Clears what an interrupted run with the same process id may have left. A stray
        // descriptor would add records and break the exact counts the tests check.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        qpcl::State().languageCode = L"EN";
        qpcl::State().countryCode = L"";
    }
    void TearDown() override
    {
        // Libraries have to be freed before the folder goes, because Windows does not delete a DLL
        // that is still loaded.
        qpcl::UnloadPlugins();
        qpcl::State().languageCode = L"EN";
        qpcl::State().countryCode = L"";
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        CoUninitialize();
    }
    void Write(const std::wstring& name, const std::string& xml)
    {
        // Binary mode writes the line ends as given. The stream is a temporary, so the file is
        // complete and closed when this statement ends and can be read at once.
        std::ofstream(std::filesystem::path(folder_ + name), std::ios::binary) << xml;
    }
    // Reads the folder afresh.
    std::vector<CPluginInfo> Read()
    {
        // Emptying the list first keeps the records of an earlier reading out of the result.
        qpcl::UnloadPlugins();
        qpcl::LoadPluginsFrom(folder_);
        // Returns copies, so a caller can go on looking at captions and flags after the list has
        // changed. A library handle in a copy is of use just while the list still holds that
        // library.
        return {qpcl::PluginList().begin(), qpcl::PluginList().end()};
    }
    // Cuts each character to one byte, which is right for the plain ASCII texts used with it and
    // would garble others.
    std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

    std::wstring folder_;
};

// An attribute changes its default only when its value is "true" or "false" in some letter case.
// So main="no" leaves main on, conversation="yes" leaves conversation off, and an empty menu
// counts as not given. Without a context the menu flag defaults to on; with "folder" or "contact"
// it defaults to off.
TEST_F(PluginDescriptorsTest, ElementsInAnyCaseAndTheFlagsWithTheirDefaults)
{
    Write(L"one.plx", R"(<?xml version="1.0"?>
<QUILLPOST version="3">
  <Plugin>
    <action main="FALSE" conversation="true" pane="TRUE"><text>Hidden from main</text></action>
    <creator>Us</creator>
    <ACTION main="no" conversation="yes" pane="maybe" onlineonly="true" multiplesel="false"><text>Shown</text></ACTION>
    <action context="folder" menu=""><text>Folder, empty menu</text></action>
    <action context="contact" menu="true"><text>Contact with menu</text></action>
    <action context="elsewhere"><text>Neither context</text></action>
    <tab><text>A tab</text><guid>{1}</guid><url>https://example.test/tab</url></tab>
    <listener><DLL initfunction="Start">listener.dll</DLL></listener>
    <name>First</name>
    <name>Tools</name>
    <unknown><action><text>not a child of plugin</text></action></unknown>
  </Plugin>
  <plugin><action/></plugin>
</QUILLPOST>)");
    const std::vector<CPluginInfo> records = Read();
    // Five actions, the tab and the listener come from the first plugin element and one bare
    // action from the second, 8 in all. The action inside the unknown element is skipped with its
    // parent.
    ASSERT_EQ(records.size(), 8u);
    struct Expect {
        // In the table 0 stands for an action, 1 for a tab and 2 for a listener.
        int kind;
        const char* caption;
        bool main, conversation, menu, pane, contact, folder;
    };
    const Expect expected[] = {
        {0, "Hidden from main", false, true, true, true, false, false},
        {0, "Shown", true, false, true, false, false, false},
        {0, "Folder, empty menu", true, false, false, false, false, true},
        {0, "Contact with menu", true, false, true, false, true, false},
        {0, "Neither context", true, false, true, false, false, false},
        {1, "A tab", true, false, true, false, false, false},
        {2, "", true, false, true, false, false, false},
        {0, "?", true, false, true, false, false, false},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const CPluginInfo& r = records[i];
        const Expect& e = expected[i];
        EXPECT_EQ(r.kind, e.kind);
        // An action with no text at all gets the caption "?", while a listener's caption stays
        // empty.
        EXPECT_EQ(Narrow(r.caption), e.caption);
        EXPECT_EQ(r.main, e.main);
        EXPECT_EQ(r.conversation, e.conversation);
        EXPECT_EQ(r.menu, e.menu);
        EXPECT_EQ(r.pane, e.pane);
        EXPECT_EQ(r.contactContext, e.contact);
        EXPECT_EQ(r.folderContext, e.folder);
        EXPECT_EQ(r.descriptorFile, L"one.plx");
        // Name and creator belong to the whole plugin element, so they reach records read before
        // them, and of two names the later one, "Tools", wins. The last record comes from the
        // second plugin element, which gives neither.
        EXPECT_EQ(r.name, i < 7 ? L"Tools" : L"");
        EXPECT_EQ(r.creator, i < 7 ? L"Us" : L"");
    }
    EXPECT_TRUE(records[1].onlineOnly);
    EXPECT_FALSE(records[1].multipleSelection);
    EXPECT_EQ(records[5].url, L"https://example.test/tab");
    EXPECT_EQ(records[5].guid, L"{1}");
    EXPECT_EQ(records[6].libraryPath, folder_ + L"listener.dll");
    EXPECT_EQ(records[6].initFunction, L"Start");
    // No such file exists in the folder. The record is kept with its path and init function, just
    // without a library.
    EXPECT_EQ(records[6].library, nullptr);
}

// A text in the language in use comes first, then one without a language, then the first one that
// is not empty. For DE the second action gives "Deutsch"; for EN it gives "Plain". The third has
// neither for EN and falls back to its first text, "Portugues". An empty text never counts, so the
// last action gives "Second".
TEST_F(PluginDescriptorsTest, ACaptionInTheLanguageInUseWinsWhereverItStands)
{
    Write(L"texts.plx", R"(<Quillpost><plugin>
  <action><text>Plain</text><text language="de">Deutsch</text></action>
  <action><text language="de">Deutsch</text><text>Plain</text></action>
  <action><text language="pt">Portugues</text><text language="ptBR">Brasil</text></action>
  <action><text language="PTbr">Brasil</text><text language="de">Deutsch</text></action>
  <action><text language="fr">Francais</text></action>
  <action><text language="deu">Three letters</text><text>Plain</text></action>
  <action><text></text><text language="xx">Second</text></action>
</plugin></Quillpost>)");
    // The captions stand in the order of the seven actions above. "deu" matches no language, not
    // even DE, so the sixth action reads "Plain" in each case.
    struct Case {
        const wchar_t* language;
        const wchar_t* country;
        std::vector<std::string> captions;
    };
    const Case cases[] = {
        {L"DE", L"", {"Deutsch", "Deutsch", "Portugues", "Deutsch", "Francais", "Plain", "Second"}},
        {L"PT", L"BR", {"Plain", "Plain", "Brasil", "Brasil", "Francais", "Plain", "Second"}},
        {L"PT", L"", {"Plain", "Plain", "Portugues", "Brasil", "Francais", "Plain", "Second"}},
        {L"EN", L"", {"Plain", "Plain", "Portugues", "Brasil", "Francais", "Plain", "Second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.language) + c.country));
        // The caption is chosen while the file is read and stored in the record, so the language
        // has to be set before Read.
        qpcl::State().languageCode = c.language;
        qpcl::State().countryCode = c.country;
        std::vector<std::string> captions;
        for (const CPluginInfo& r : Read()) captions.push_back(Narrow(r.caption));
        EXPECT_EQ(captions, c.captions);
    }
}

// A single leading backslash is dropped from a bare name, but a value with a folder part is
// returned unchanged. ResolvePluginPath, tested in plugin_loader_test.cpp, differs here: it puts
// sub\probe.dll under the plug-ins folder.
TEST_F(PluginDescriptorsTest, BareNamesLieInThePluginsFolderAndOthersAsWritten)
{
    struct Case {
        std::wstring value, path;
    };
    // The length limit applies to the value and not to the joined path: 259 characters are
    // accepted even though the folder in front makes the result longer, and 260 give an empty
    // path.
    const Case cases[] = {
        {L"tool.dll", folder_ + L"tool.dll"},
        {L"\\tool.dll", folder_ + L"tool.dll"},
        {L"sub\\tool.dll", L"sub\\tool.dll"},
        {L"C:\\tools\\tool.dll", L"C:\\tools\\tool.dll"},
        {L"", L""},
        {std::wstring(259, L'a'), folder_ + std::wstring(259, L'a')},
        {std::wstring(260, L'a'), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.size());
        EXPECT_EQ(qpcl::PluginFilePath(folder_, c.value), c.path);
    }
}

// The text of the next message box of this process, answered with OK once it has closed; empty when
// `finished` is set first.
std::wstring AnswerBox(std::atomic<bool>& finished)
{
    // Runs on a second thread and polls every 20 ms, since the thread that shows the box is held
    // by it.
    while (!finished) {
        HWND found = nullptr;
        // Passing the previous window back in walks through all top-level windows of the dialog
        // class; the search ends when none is left.
        while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(found, &pid);
            // Leaves out dialogs of other processes, hidden ones, and ones without control 0xFFFF,
            // from which the message text is read below.
            if (pid != GetCurrentProcessId() || !IsWindowVisible(found) || GetDlgItem(found, 0xFFFF) == nullptr) continue;
            wchar_t text[1100] = {};
            GetWindowTextW(GetDlgItem(found, 0xFFFF), text, 1100);
            // Posted, so this thread does not wait for the box to handle its own closing. The text
            // has been copied by then, because the control disappears with the box.
            PostMessageW(found, WM_COMMAND, IDOK, 0);
            // The same box is not counted again while it closes.
            for (int k = 0; k < 500 && IsWindow(found) && IsWindowVisible(found); ++k) Sleep(10);
            return text;
        }
        Sleep(20);
    }
    return L"";
}

// The broken file has an action without an end tag and must produce the single message. The file
// with another root element is well formed, so it gives neither a message nor a record.
TEST_F(PluginDescriptorsTest, AnUnreadableFileIsReportedOnceAndAnotherRootDescribesNothing)
{
    Write(L"broken.plx", "<Quillpost><plugin><action><text>Never</text></plugin></Quillpost>");
    Write(L"other.plx", "<Plugins><plugin><action><text>Other root</text></action></plugin></Plugins>");
    Write(L"good.plx", "<quillpost><plugin><action><text>Good</text></action></plugin></quillpost>");
    std::atomic<bool> finished{false};
    std::vector<std::wstring> boxes;
    // Read blocks inside the message box until someone answers it, so the answering has to happen
    // on another thread. The loop goes on after the first box so that a second one would be
    // counted too.
    std::thread user([&] {
        while (!finished) {
            const std::wstring text = AnswerBox(finished);
            if (!text.empty()) boxes.push_back(text);
        }
    });
    const std::vector<CPluginInfo> records = Read();
    finished = true;
    // `boxes` is filled by the other thread without a lock; it may be read only after this join.
    user.join();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].caption, L"Good");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(folder_ + L"broken.plx"), std::wstring::npos) << Narrow(boxes[0]);
}

TEST_F(PluginDescriptorsTest, LibrariesAreLoadedWithTheirInitAndFreedWithTheirUnloadFunction)
{
    const std::wstring library = qpwintest::ExeFolder() + L"qpcl_link_action.dll";
    // Checked up front so that a library the build did not produce shows as such and not as a
    // failed load further down.
    ASSERT_TRUE(std::filesystem::exists(library));
    const std::string path(library.begin(), library.end());
    Write(L"lib.plx", "<Quillpost><plugin>"
                      "<action><text>Runs</text><dll initfunction=\"LinkAction\" unloadfunction=\"LinkAction\" "
                      "actionfunction=\"LinkAction\" validatefunction=\"NotThere\">" + path + "</dll></action>"
                      "<listener><dll initfunction=\"NotExported\">" + path + "</dll></listener>"
                      "<action><text>Missing</text><dll initfunction=\"LinkAction\">missing.dll</dll></action>"
                      "</plugin></Quillpost>");
    // With the variable removed, the three-character value found after loading must come from the
    // init function.
    SetEnvironmentVariableW(L"QPCL_LINK_ACTION", nullptr);
    qpcl::UnloadPlugins();
    qpcl::LoadPluginsFrom(folder_);
    auto& records = qpcl::PluginList();
    ASSERT_EQ(records.size(), 3u);
    // `runs`, `listener` and `missing` refer to records inside the list and are not to be used
    // after UnloadPlugins has emptied it.
    auto it = records.begin();
    const CPluginInfo& runs = *it++;
    const CPluginInfo& listener = *it++;
    const CPluginInfo& missing = *it;
    EXPECT_NE(runs.library, nullptr);
    // The init function this listener names is not exported, yet the library stays loaded.
    EXPECT_NE(listener.library, nullptr);
    EXPECT_EQ(missing.library, nullptr);
    EXPECT_EQ(missing.libraryPath, folder_ + L"missing.dll");
    wchar_t mark[8] = {};
    // On success the call returns the length without the terminating null, so 3 means that a
    // three-character value is present.
    EXPECT_EQ(GetEnvironmentVariableW(L"QPCL_LINK_ACTION", mark, 8), 3u);
    // A validate function the library lacks leaves the action enabled.
    EXPECT_EQ(qpcl::IsPluginActionValid(runs), 1);
    // Removed again so that the same value found after UnloadPlugins can only come from the unload
    // function.
    SetEnvironmentVariableW(L"QPCL_LINK_ACTION", nullptr);
    qpcl::UnloadPlugins();
    EXPECT_TRUE(qpcl::PluginList().empty());
    EXPECT_EQ(GetEnvironmentVariableW(L"QPCL_LINK_ACTION", mark, 8), 3u);
    SetEnvironmentVariableW(L"QPCL_LINK_ACTION", nullptr);
}

}  // namespace
