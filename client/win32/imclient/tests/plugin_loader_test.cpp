// Plug-ins: descriptors read from a folder the test writes, the libraries they name (the probe library
// of the build, which logs its calls), the menu table that runs actions, and the plug-ins dialog.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/plugin_loader.h"
#include "client/win32/imclient/plugins_dialog.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/rich_edit_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

namespace fs = std::filesystem;
using qpcl::CPluginInfo;
using qpcl::PluginList;

// The plug-in libraries report their calls through an environment variable of the process, which
// the test and the libraries can both reach without sharing any code. The calls are separated by
// spaces. When the variable does not exist the buffer stays zeroed and the result is empty.
std::wstring PluginLog()
{
    wchar_t log[4096] = {};
    GetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", log, 4096);
    return log;
}

// A folder of its own per test with a "plugins" folder (`plugins_`, ending in "\") and a folder that the
// test makes current (`current_`), OLE for the thread, the English library, and an empty plug-in list.
class PluginTest : public ::testing::Test {
  protected:
    // The folder name joins the process id and the tick count, so a new run does not meet the
    // files of an older one. Both paths end in a backslash because file names are appended to them
    // directly.
    void SetUp() override
    {
        OleInitialize(nullptr);
        qpcltest::UseEnglishLibrary();
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        root_ = fs::path(temp) / (L"qpcl-plugins-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount()));
        fs::create_directories(root_ / L"plugins" / L"sub");
        fs::create_directories(root_ / L"current" / L"sub");
        plugins_ = (root_ / L"plugins").wstring() + L"\\";
        current_ = (root_ / L"current").wstring() + L"\\";
        // The language is program-wide. It is saved here and restored in TearDown, so a test may
        // change it freely.
        language_ = qpcl::State().languageCode;
        country_ = qpcl::State().countryCode;
        PluginList().clear();
        // Starts each test with an empty log. The tests compare the whole log, so one leftover
        // entry would fail them.
        SetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", nullptr);
    }
    void TearDown() override
    {
        // The order matters. Loaded libraries and the current directory of the process both block
        // deletion, so the plug-ins are unloaded and the current directory is moved back to the
        // program's folder before the tree is removed.
        qpcl::UnloadPlugins();
        SetCurrentDirectoryW(qpwintest::ExeFolder().c_str());
        qpcl::State().languageCode = language_;
        qpcl::State().countryCode = country_;
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        OleUninitialize();
    }
    // Writes `xml` (UTF-8) as plugins\`name`.
    void WriteDescriptor(const std::wstring& name, const std::string& xml)
    {
        // The temporary stream closes the file at the end of the statement, so LoadPluginsFrom
        // finds it complete.
        std::ofstream(fs::path(plugins_ + name), std::ios::binary) << xml;
    }
    // The build's library `built` copied to `to`.
    static void CopyLibrary(const wchar_t* built, const std::wstring& to)
    {
        fs::copy_file(qpwintest::ExeFolder() + built, to, fs::copy_options::overwrite_existing);
    }
    // The pointers lead into the plug-in list, in its order, so they hold no longer than the
    // records do. Do not use them after UnloadPlugins.
    std::vector<const CPluginInfo*> Records() const
    {
        std::vector<const CPluginInfo*> records;
        for (const CPluginInfo& record : PluginList()) records.push_back(&record);
        return records;
    }

    fs::path root_;
    std::wstring plugins_, current_, language_, country_;
};

std::string OneAction(const std::string& texts)
{
    return "<Quillpost><plugin><name>P</name><action>" + texts + "</action></plugin></Quillpost>";
}

// A text matches when its language is the two-letter code in use, or that code with the country,
// in any letter case. Of several matches the last wins, even over a closer one: with PT and BR,
// "ptBR" followed by "pt" gives the text of "pt".
TEST_F(PluginTest, CaptionIsChosenByTheLanguageInUse)
{
    // "enUS" does not match EN while no country is set, and "english" matches nothing, so the
    // plain text wins in both rows. With no text at all the caption is "?". The last row gives the
    // two UTF-8 bytes of one letter and expects a single character.
    const struct {
        const wchar_t* language;
        const wchar_t* country;
        const char* texts;
        const wchar_t* caption;
    } cases[] = {
        {L"DE", L"", "<text>Send</text><text language=\"de\">Senden</text>", L"Senden"},
        {L"DE", L"", "<text language=\"DE\">Senden</text><text>Send</text>", L"Senden"},
        {L"PT", L"BR", "<text>Send</text><text language=\"ptBR\">Enviar BR</text>", L"Enviar BR"},
        {L"PT", L"BR", "<text language=\"PTbr\">Enviar BR</text><text language=\"pt\">Enviar</text>", L"Enviar"},
        {L"PT", L"BR", "<text language=\"Pt\">Enviar</text><text>Send</text>", L"Enviar"},
        {L"EN", L"", "<text>Plain</text><text language=\"enUS\">US</text>", L"Plain"},
        {L"EN", L"", "<text language=\"en\">A</text><text language=\"en\">B</text>", L"B"},
        {L"EN", L"", "<text language=\"english\">Long</text><text>Short</text>", L"Short"},
        {L"EN", L"", "<text language=\"fr\">Envoyer</text>", L"Envoyer"},
        {L"EN", L"", "<text language=\"fr\"></text><TEXT language=\"de\">Senden</TEXT>", L"Senden"},
        {L"EN", L"", "<url>http://127.0.0.1/</url>", L"?"},
        {L"EN", L"", "<text language=\"de\">Ol\xc3\xa1</text>", L"Ol\u00e1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts);
        qpcl::UnloadPlugins();
        qpcl::State().languageCode = c.language;
        qpcl::State().countryCode = c.country;
        // Each case overwrites the same file, so the folder holds one descriptor and the list one
        // record.
        WriteDescriptor(L"one.plx", OneAction(c.texts));
        qpcl::LoadPluginsFrom(plugins_);
        // Fatal because front() on an empty list is undefined.
        ASSERT_EQ(PluginList().size(), 1u);
        EXPECT_EQ(PluginList().front().caption, c.caption);
    }
}

// Checks the defaults of each flag next to values that change them. main and multipleSelection are
// on unless "false" is given; conversation, pane and onlineOnly are off unless "true" is given.
// menu follows the context: "Contact" names one and has no menu attribute, so it is off, while
// "Folder menu" turns it on again.
TEST_F(PluginTest, ElementsAndAttributesFollowTheirRulesAndDefaults)
{
    qpcl::State().languageCode = L"EN";
    qpcl::State().countryCode = L"";
    WriteDescriptor(L"tools.plx", R"(<?xml version="1.0" encoding="utf-8"?>
<QUILLPOST version="3">
  <PlugIn>
    <Action main="FALSE"><text>Hidden</text></Action>
    <action main="no"><text>Shown</text></action>
    <action context="folder" menu=""><text>Folder</text></action>
    <action context="folder" menu="true"><text>Folder menu</text></action>
    <action context="Contact"><text>Contact</text><image>pic.bmp</image><image>\pic2.bmp</image></action>
    <action conversation="TRUE" pane="true" onlineonly="true" multiplesel="False" menu="FALSE" foo="bar"><text>Conv</text></action>
    <odd><action><text>Nested</text></action></odd>
    <tab><text language="de">Reiter</text><guid>{1}</guid><url>http://127.0.0.1/tab</url><image>sub\tab.bmp</image></tab>
    <listener/>
    <name>Tool</name><creator>Maker</creator><version>2</version><creator>Second maker</creator>
  </PlugIn>
  <plugin><action><text>Nameless</text></action></plugin>
</QUILLPOST>)");
    // Another root describes nothing.
    WriteDescriptor(L"other.plx", "<Other><plugin><name>No</name><action/></plugin></Other>");
    qpcl::LoadPluginsFrom(plugins_);
    // The tab has just a German text while English is in use, and its caption stays empty. An
    // action in the same position takes the foreign text, as the "Envoyer" case of the caption
    // test shows. The action nested in the unknown element has no row here.
    const struct {
        int kind;
        const wchar_t* caption;
        bool main, conversation, menu, pane, contact, folder, onlineOnly, multipleSelection;
    } expected[] = {
        {0, L"Hidden", false, false, true, false, false, false, false, true},
        {0, L"Shown", true, false, true, false, false, false, false, true},
        {0, L"Folder", true, false, false, false, false, true, false, true},
        {0, L"Folder menu", true, false, true, false, false, true, false, true},
        {0, L"Contact", true, false, false, false, true, false, false, true},
        {0, L"Conv", true, true, false, true, false, false, true, false},
        {1, L"", true, false, true, false, false, false, false, true},
        {2, L"", true, false, true, false, false, false, false, true},
        {0, L"Nameless", true, false, true, false, false, false, false, true},
    };
    const std::vector<const CPluginInfo*> records = Records();
    // Fatal because the loop indexes `expected` by record number. There are six actions, the tab
    // and the listener from the first plugin element and one action from the second, 9 in all.
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const CPluginInfo& r = *records[i];
        const auto& e = expected[i];
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.caption, e.caption);
        EXPECT_EQ(r.main, e.main);
        EXPECT_EQ(r.conversation, e.conversation);
        EXPECT_EQ(r.menu, e.menu);
        EXPECT_EQ(r.pane, e.pane);
        EXPECT_EQ(r.contactContext, e.contact);
        EXPECT_EQ(r.folderContext, e.folder);
        EXPECT_EQ(r.onlineOnly, e.onlineOnly);
        EXPECT_EQ(r.multipleSelection, e.multipleSelection);
        EXPECT_EQ(r.descriptorFile, L"tools.plx");
        // The identity given after the actions still applies to them; a later creator wins.
        EXPECT_EQ(r.name, i < 8 ? L"Tool" : L"");
        EXPECT_EQ(r.creator, i < 8 ? L"Second maker" : L"");
        // The version is that of the child element, "2", and not the version attribute of the
        // root, "3".
        EXPECT_EQ(r.version, i < 8 ? L"2" : L"");
    }
    // Of two images the later one counts, and its leading backslash is dropped before the folder
    // is put in front. Neither picture exists on disk, so the path is worked out without looking
    // for the file.
    EXPECT_EQ(records[4]->imagePath, plugins_ + L"pic2.bmp");
    EXPECT_EQ(records[6]->guid, L"{1}");
    EXPECT_EQ(records[6]->url, L"http://127.0.0.1/tab");
    EXPECT_EQ(records[6]->imagePath, plugins_ + L"sub\\tab.bmp");
}

// A relative value, with or without a subfolder, is placed under the plug-ins folder and loses one
// leading backslash. A value with a drive letter or with two leading backslashes is returned
// unchanged, forward slashes included.
TEST_F(PluginTest, PathsStayUnderThePluginsFolder)
{
    // The names give the length together with ".dll": 255 + 4 = 259 characters is the longest
    // value accepted, and 256 + 4 = 260 gives an empty path. The folder in front is not counted.
    const std::wstring long259(255, L'a'), long260(256, L'a');
    const struct {
        std::wstring value;
        std::wstring path;
    } cases[] = {
        {L"probe.dll", plugins_ + L"probe.dll"},
        {L"\\probe.dll", plugins_ + L"probe.dll"},
        {L"sub\\probe.dll", plugins_ + L"sub\\probe.dll"},
        {L"\\sub\\probe.dll", plugins_ + L"sub\\probe.dll"},
        {L"C:\\tools\\probe.dll", L"C:\\tools\\probe.dll"},
        {L"c:/tools/probe.dll", L"c:/tools/probe.dll"},
        {L"\\\\server\\share\\probe.dll", L"\\\\server\\share\\probe.dll"},
        {L"", L""},
        {long259 + L".dll", plugins_ + long259 + L".dll"},
        {long260 + L".dll", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(qpcl::ResolvePluginPath(plugins_, c.value), c.path);
    }
    // A value too long is ignored in a descriptor too.
    WriteDescriptor(L"long.plx", "<Quillpost><plugin><listener><dll initfunction=\"InitListener\">" +
                                     std::string(300, 'b') + "\\probe.dll</dll></listener></plugin></Quillpost>");
    qpcl::LoadPluginsFrom(plugins_);
    // The value here has 300 + 10 = 310 characters. The listener's record is still made, but
    // without a path or a library.
    ASSERT_EQ(PluginList().size(), 1u);
    EXPECT_TRUE(PluginList().front().libraryPath.empty());
    EXPECT_EQ(PluginList().front().library, nullptr);
}

// The first file lacks the end tag of its root. It must cost one message that names its full path
// and must not stop the reading of the second file.
TEST_F(PluginTest, BrokenDescriptorShowsOneMessageAndTheOthersStillLoad)
{
    WriteDescriptor(L"a-broken.plx", "<Quillpost><plugin><name>Broken</name></plugin>");
    WriteDescriptor(L"b-good.plx", OneAction("<text>Good</text>"));
    std::vector<std::wstring> boxes;
    // The message box is modal, so LoadPluginsFrom does not return until the box is answered. The
    // second function answers each box with OK while the third one runs the load.
    qpcltest::AnswerDialog(
        nullptr,
        [&](HWND box) {
            boxes.push_back(qpcltest::BoxText(box));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        },
        [&] { qpcl::LoadPluginsFrom(plugins_); });
    ASSERT_EQ(PluginList().size(), 1u);
    EXPECT_EQ(PluginList().front().caption, L"Good");
    // Exactly one, so neither the readable file nor a second attempt at the broken one may bring
    // up a box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(plugins_ + L"a-broken.plx"), std::wstring::npos) << boxes[0];
}

// Follows the libraries through their whole life: init on loading, validation while a menu is
// filled, the action functions, then unload and release. The log is emptied between the stages, so
// each comparison covers one stage alone.
TEST_F(PluginTest, LibrariesRunInitAtStartUnloadAtExitAndActionsFromTheMenu)
{
    // The plug-in's library in its folder and subfolder; a decoy of the same name in the current folder.
    CopyLibrary(L"qpcl_plugin_probe.dll", plugins_ + L"probe.dll");
    CopyLibrary(L"qpcl_plugin_probe.dll", plugins_ + L"sub\\probe.dll");
    CopyLibrary(L"qpcl_plugin_decoy.dll", current_ + L"probe.dll");
    CopyLibrary(L"qpcl_plugin_decoy.dll", current_ + L"sub\\probe.dll");
    // With this folder current, a load by bare or relative name could pick up a decoy. The
    // "probe:" in front of each log entry shows which library answered.
    ASSERT_TRUE(SetCurrentDirectoryW(current_.c_str()));
    const std::wstring target = qpwintest::ExeFolder() + L"qpcl_link_target.exe";
    // With -1 as the length, the count includes the terminating null. The buffer needs that room
    // for the conversion, and the resize afterwards cuts the null off so that it does not end up
    // in the middle of the descriptor.
    int length = WideCharToMultiByte(CP_UTF8, 0, target.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string targetUtf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, target.c_str(), -1, targetUtf8.data(), length, nullptr, nullptr);
    targetUtf8.resize(static_cast<size_t>(length - 1));
    WriteDescriptor(L"probe.plx", R"(<Quillpost><plugin><name>Probe</name>
      <listener><DLL initfunction="InitListener" unloadfunction="UnloadListener">probe.dll</DLL>
        <dll initfunction="InitB" unloadfunction="UnloadB">sub\probe.dll</dll></listener>
      <action><text>Greyed</text>
        <dll initfunction="InitA" unloadfunction="UnloadA" validatefunction="ValidateZero" actionfunction="Act">sub\probe.dll</dll></action>
      <action><text>Url</text><url>)" + targetUtf8 + R"(</url>
        <dll initfunction="InitB" unloadfunction="UnloadB" validatefunction="ValidateOne" actionfunction="Act">\probe.dll</dll></action>
      <action><text>Missing</text><dll initfunction="InitA" validatefunction="ValidateZero" actionfunction="Act">missing.dll</dll></action>
      <action><text>Unnamed</text><dll validatefunction="NoSuchExport" actionfunction="NoSuchExport">probe.dll</dll></action>
    </plugin></Quillpost>)");
    qpcl::LoadPluginsFrom(plugins_);
    // Only a listener's first library counts: a second one would never be freed.
    EXPECT_EQ(PluginLog(), L"probe:InitListener probe:InitA probe:InitB");
    const std::vector<const CPluginInfo*> records = Records();
    // The listener comes first and the four actions follow in document order, so records[1] is
    // "Greyed" and records[3] is "Missing". The entries hold until UnloadPlugins.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1]->libraryPath, plugins_ + L"sub\\probe.dll");
    EXPECT_EQ(records[3]->library, nullptr);

    HMENU menu = CreatePopupMenu();
    // An item that is not a plug-in's, to show that filling the menu leaves it alone and puts a
    // separator after it.
    AppendMenuW(menu, MF_STRING, 32790, L"Anchor");
    qpcl::CPluginMenuMap map;
    // The second round fills the same menu again. The count must stay at 6, the anchor, a
    // separator and four actions, so the first round's items have to be replaced and not added to.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The listener passes this filter too, since main and menu are on by default. It still
        // gets no item, so FillPluginMenu itself leaves out records that are not actions.
        qpcl::FillPluginMenu(menu, map, [](const CPluginInfo& r) { return r.main && r.menu; });
        ASSERT_EQ(GetMenuItemCount(menu), 6);
        EXPECT_NE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
        // Validate 0 greys; a library that did not load, or lacks the export, leaves the item enabled.
        EXPECT_NE(GetMenuState(menu, 567, MF_BYCOMMAND) & MF_GRAYED, 0u);
        // The ids run on from 567 in the order of the actions. GetMenuState returns -1 for an id
        // it does not know, and that has the grey bit set, so a result of 0 also proves that the
        // item is there.
        for (UINT id : {568u, 569u, 570u}) EXPECT_EQ(GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED, 0u) << id;
    }
    DestroyMenu(menu);

    SetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", nullptr);
    // RunAction takes the position among the menu's actions, from 0, so 0 belongs to id 567. It
    // works from the map, as the menu is already destroyed, and runs the action although its item
    // was greyed.
    map.RunAction(0, nullptr);
    EXPECT_EQ(PluginLog(), L"probe:Act");
    // The url wins over the library: the target program runs, the action function does not.
    HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, L"QPCLLinkTargetRan");
    // Emptied before the action with the address runs. The check for an empty log further down
    // therefore also proves that this action's library function was not called.
    SetEnvironmentVariableW(L"QPCL_PLUGIN_LOG", nullptr);
    map.RunAction(1, nullptr);
    // The program starts on its own and RunAction does not report when it has run. The event,
    // created beforehand under a fixed name, is the signal, with ten seconds allowed for it.
    EXPECT_EQ(WaitForSingleObject(ran, 10000), WAIT_OBJECT_0);
    CloseHandle(ran);
    // These three must do nothing: the library of action 2 was not found, the function of action 3
    // is not exported, and 7 lies past the four actions.
    map.RunAction(2, nullptr);
    map.RunAction(3, nullptr);
    map.RunAction(7, nullptr);
    EXPECT_EQ(PluginLog(), L"");

    qpcl::UnloadPlugins();
    // The unload functions run in the order of the records, the same as the init functions.
    // "Missing" has no library, and "Unnamed" names no unload function, so neither adds an entry.
    EXPECT_EQ(PluginLog(), L"probe:UnloadListener probe:UnloadA probe:UnloadB");
    EXPECT_TRUE(PluginList().empty());
    // Every library reference is given back: the copies can be deleted.
    std::error_code error;
    // Windows refuses to delete a DLL that is still loaded, so a reference that was not given back
    // makes this fail.
    EXPECT_TRUE(fs::remove(plugins_ + L"sub\\probe.dll", error)) << error.message();
}

// By default Windows does not look for a library's own imports in that library's folder. The
// loader has to arrange for that, and this test fails if it stops doing so.
TEST_F(PluginTest, LibraryFindsTheLibrariesItNeedsInItsOwnFolder)
{
    // The helper is nowhere else: not beside the test program, not in the current folder.
    fs::create_directories(plugins_ + L"deep");
    CopyLibrary(L"qpcl_plugin_dependent.dll", plugins_ + L"deep\\dependent.dll");
    CopyLibrary(L"plugin-helper\\qpcl_plugin_helper.dll", plugins_ + L"deep\\qpcl_plugin_helper.dll");
    // Makes a folder without the helper current, so that the current directory cannot supply it by
    // chance.
    ASSERT_TRUE(SetCurrentDirectoryW(current_.c_str()));
    WriteDescriptor(L"deep.plx", R"(<Quillpost><plugin><name>Deep</name>
      <listener><dll initfunction="InitDependent">deep\dependent.dll</dll></listener></plugin></Quillpost>)");
    qpcl::LoadPluginsFrom(plugins_);
    ASSERT_EQ(PluginList().size(), 1u);
    // A library whose import cannot be found does not load at all, so a handle here already means
    // that the helper was found. The log entry, written by the helper, then shows that it was
    // really called.
    EXPECT_NE(PluginList().front().library, nullptr);
    EXPECT_EQ(PluginLog(), L"dependent:InitDependent");
}

// The rows of the dialog's list, each "name|creator|file".
std::vector<std::wstring> DialogRows(HWND dialog)
{
    HWND list = GetDlgItem(dialog, IDC_PLUGIN_LIST);
    std::vector<std::wstring> rows;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring row;
        for (int column = 0; column < 3; ++column) {
            wchar_t text[256] = {};
            // For this message the row goes in `wParam`, and the structure supplies just the
            // column and the buffer. The list writes into `text` directly, which works because it
            // belongs to the same process.
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 256;
            SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            row += (column ? L"|" : L"") + std::wstring(text);
        }
        rows.push_back(row);
    }
    return rows;
}

// Records are gathered by plug-in name in any letter case. "tool" in zeta.plx joins the "Tool" of
// tool.plx, and the row shows the creator and file of the record that came first.
TEST_F(PluginTest, DialogShowsOneRowPerPluginNameAndSortsByColumn)
{
    WriteDescriptor(L"tool.plx", R"(<Quillpost><plugin><name>Tool</name><creator>Varden Tools</creator>
      <action><text>One</text></action><action><text>Two</text></action><tab><text>Tab</text></tab><listener/>
    </plugin></Quillpost>)");
    WriteDescriptor(L"zeta.plx", R"(<Quillpost><plugin><name>tool</name><creator>Someone else</creator>
      <action><text>Three</text></action></plugin>
      <plugin><name>Archive viewer</name><creator>Records team</creator><listener/></plugin></Quillpost>)");
    qpcl::LoadPluginsFrom(plugins_);
    // Four records come from tool.plx, two actions, a tab and a listener, and two from zeta.plx,
    // yet the dialog shows just two rows.
    ASSERT_EQ(PluginList().size(), 6u);
    qpcl::CPluginsDlg dialog;
    HWND window = dialog.Create(qpcl::State().languageLibrary, IDD_PLUGINS, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    // The dialog needs time to paint before the screenshot is taken.
    wintest::PumpFor(300);
    const std::vector<std::wstring> listOrder{L"Tool|Varden Tools|tool.plx", L"Archive viewer|Records team|zeta.plx"};
    EXPECT_EQ(DialogRows(window), listOrder);
    EXPECT_EQ(qpcltest::WindowText(window), L"Plug-ins");
    const std::string shot = wintest::SaveScreenshot(window, "plugins-dialog");
    EXPECT_FALSE(shot.empty());

    HWND list = GetDlgItem(window, IDC_PLUGIN_LIST);
    // Sends the notification that the list view sends its parent when a column header is clicked,
    // so the sorting is tested without moving the mouse. The item is -1 because a header click
    // concerns no row.
    auto click = [&](int column) {
        NMLISTVIEW notice{};
        notice.hdr.hwndFrom = list;
        notice.hdr.idFrom = IDC_PLUGIN_LIST;
        notice.hdr.code = LVN_COLUMNCLICK;
        notice.iItem = -1;
        notice.iSubItem = column;
        SendMessageW(window, WM_NOTIFY, IDC_PLUGIN_LIST, reinterpret_cast<LPARAM>(&notice));
    };
    // The first click on a column sorts upwards, so "Archive viewer" comes before "Tool"; a second
    // click on the same column turns the order round.
    click(0);
    EXPECT_EQ(DialogRows(window), (std::vector<std::wstring>{listOrder[1], listOrder[0]}));
    click(0);
    EXPECT_EQ(DialogRows(window), listOrder);
    // Changing the column starts upwards again: "Records team" before "Varden Tools". Had the
    // downward order of the last click been kept, the rows would stay as they were.
    click(1);
    EXPECT_EQ(DialogRows(window), (std::vector<std::wstring>{listOrder[1], listOrder[0]}));
    // OK ends the dialog and changes nothing.
    SendMessageW(window, WM_COMMAND, IDOK, 0);
    // The dialog was made with Create and not run modally, so it has to destroy its own window
    // when OK is pressed.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(PluginList().size(), 6u);
}

}  // namespace
