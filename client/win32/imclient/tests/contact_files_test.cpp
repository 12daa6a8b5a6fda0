// Contact-list files against the agent fixture: the exported file's bytes for a user without contacts,
// the export's paths and messages (".qpx" appended, another extension kept, message 23 past 256
// characters, a failed save reported), texts with markup characters read back in the exporter's order,
// the reformatting of a saved document, and imports into a logged-in main window: every result of a
// contact with the report's bytes and the dialog's outcome, a folder created by name, and the stop at
// the contact limit, with the main window answering while the outcome waits for its button. Message
// boxes and the importing dialog are answered from a second thread as a user at them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/contact_exporter.h"
#include "client/win32/imclient/contact_importer.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/contact_list_xml.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/text_codepage.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

// Turns wide text into UTF-8 bytes, so that names and paths can be compared with what is in a file
// and printed in a failed check's message.
std::string Utf8(const std::wstring& text)
{
    return qpcl::WideToCodePage(text, CP_UTF8);
}

// A folder of its own under the temporary folder, emptied of the files the tests write.
std::wstring TestFolder(const wchar_t* name)
{
    // GetTempPathW ends its path with a backslash, so the folder name follows directly; the
    // returned path has none, so callers add their own before a file name. A folder that already
    // exists is used as it is, since the result of CreateDirectoryW is not looked at.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qpcl_files_" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Answers, from a second thread, every message box of this process with OK (keeping its text) and the
// importing dialog once its outcome shows (keeping the outcome and a screenshot), while `run` runs here.
// While the outcome shows, a message is sent to `probe` (when given), which this thread must answer.
struct Answers {
    // In the order the boxes were answered, so a test can compare a sequence of messages and not
    // just a set.
    std::vector<std::wstring> boxes;
    // Stays empty when no importing dialog got as far as showing its outcome.
    std::wstring outcome;
    std::wstring caption;
    std::string screenshot;
    // True only when a probe was given and its thread replied in time; without a probe it stays
    // false and says nothing.
    bool probeAnswered = false;
};
// `run` stays on the calling thread because the windows and modal loops under test belong to it.
// The second thread looks through the desktop's dialogs about every 20 ms and is the one writer of
// `answers` until it is joined. `run` must come back once its boxes and dialog are closed,
// otherwise the call never ends.
Answers RunAnswered(const std::function<void()>& run, HWND probe = nullptr)
{
    Answers answers;
    std::atomic<bool> finished{false};
    std::thread user([&] {
        // The buttons are pressed by posted messages, so a dialog can still be there on the next
        // pass. Without this list its text would be recorded twice and a second press posted to
        // it.
        std::vector<HWND> answered;
        while (!finished) {
            HWND found = nullptr;
            // With a null parent this walks the top-level windows, going on after `found` each
            // time. #32770 is the system's dialog class, which message boxes share with dialogs
            // made from templates, so one search finds both kinds.
            while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
                DWORD pid = 0;
                GetWindowThreadProcessId(found, &pid);
                // Dialogs of other programs must not be pressed. One of this process that is not
                // visible yet is passed over and found again on a later pass.
                if (pid != GetCurrentProcessId() || !IsWindowVisible(found)) continue;
                if (std::find(answered.begin(), answered.end(), found) != answered.end()) continue;
                HWND result = GetDlgItem(found, IDC_IMPORT_RESULT);
                // The importing dialog is told apart by its folder control, and this is tested
                // before the message box case because static controls of a dialog template can
                // carry the id 0xFFFF too.
                if (GetDlgItem(found, IDC_IMPORT_FOLDER) != nullptr) {
                    // The import is still running. The dialog is not put into `answered`, so later
                    // passes come back to it until the result control shows.
                    if (result == nullptr || !IsWindowVisible(result)) continue;
                    Sleep(200);
                    answers.outcome = WindowText(result);
                    answers.caption = WindowText(found);
                    answers.screenshot = wintest::SaveScreenshot(found, "importing");
                    DWORD_PTR ignored = 0;
                    // WM_NULL does nothing, but the call returns nonzero only if the thread that
                    // owns `probe` handles the message within 10 seconds. As that is the thread
                    // inside `run`, a reply proves that it still dispatches messages while the
                    // dialog waits for its button.
                    answers.probeAnswered = probe != nullptr && SendMessageTimeoutW(probe, WM_NULL, 0, 0, SMTO_NORMAL,
                                                                                    10000, &ignored) != 0;
                    answered.push_back(found);
                    // Pressed last, since the texts, the screenshot and the probe all need the
                    // dialog still open.
                    PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
                } else if (HWND text = GetDlgItem(found, 0xFFFF)) {
                    // 0xFFFF is the id of the text control in a system message box.
                    answers.boxes.push_back(WindowText(text));
                    answered.push_back(found);
                    PostMessageW(found, WM_COMMAND, IDOK, 0);
                }
            }
            Sleep(20);
        }
    });
    run();
    // Set only after `run` has returned, so boxes shown up to its end are answered. The join that
    // follows is what makes it safe to read `answers` without a lock.
    finished = true;
    user.join();
    return answers;
}

// Serves two kinds of test: some only log a user in and work on files, others call OpenMainAs
// because the import is to change a list shown in a main window.
class ContactFilesTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        SetUpProvider();
        ResetContactListValues(false);
        StoreCloseNoticeChoice(L"0");
    }
    // The window and facade go before the session they work on. In tests that never called
    // OpenMainAs both pointers are still empty here.
    void TearDown() override
    {
        CloseMainWindow(main_, facade_);
        ProviderTest::TearDown();
    }
    void OpenMainAs(const std::string& name)
    {
        OpenMainLoggedIn(Session(), RecordOf(name), PasswordOf(name), main_, facade_);
        // An ASSERT inside the helper leaves only the helper, so its failure has to be asked for
        // before `main_` is used.
        if (HasFatalFailure()) return;
        // Waits for the list by pumping this thread's messages, for at most 30 seconds, so that an
        // import starts from a loaded tree.
        ASSERT_TRUE(wintest::PumpUntil([&] { return main_->ContactList().Tree().IsLoaded(); }, 30000));
    }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    // Exports the logged-in user's list to `path`; the result and the boxes shown.
    int Export(const std::wstring& path, std::vector<std::wstring>* boxes)
    {
        // -1 is neither of the results the tests expect, 1 for a saved file and 0 for a failed
        // save, so an export that never set it cannot pass as one of them.
        int result = -1;
        *boxes = RunAnswered([&] { result = qpcl::CContactExporter(nullptr).ExportFile(path.c_str()); }).boxes;
        return result;
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
};

// Needs no login, as the layout works on bytes alone. The cases pin CRLF line ends, a dropped
// final line break and empty output for input without tags.
TEST(ContactListFormatTest, SavedBytesGetOneTagALineIndentedByDepth)
{
    struct Case {
        const char* saved;
        const char* laidOut;
    };
    // The first case shows the line rule: a closing tag after text stays on the line, as in
    // <userid>a</userid>, while the empty folder F still gets its closing tag on a line of its
    // own. In the third, <root> gets three tabs with nothing around it and DISPLAY_NAME five
    // directly below it, so a known tag's depth comes from its name, in either letter case, and
    // not from the nesting.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<Varden><Quillpost version=\"1.0\"><contact_list><root><contact><userid>a</userid>"
         "</contact><contact/></root><folder name=\"F\"></folder></contact_list></Quillpost></Varden>\r\n",
         "<?xml version=\"1.0\"?>\r\n<Varden>\r\n\t<Quillpost version=\"1.0\">\r\n\t\t<contact_list>\r\n\t\t\t<root>\r\n"
         "\t\t\t\t<contact>\r\n\t\t\t\t\t<userid>a</userid>\r\n\t\t\t\t</contact>\r\n\t\t\t\t<contact/>\r\n\t\t\t</root>\r\n"
         "\t\t\t<folder name=\"F\">\r\n\t\t\t</folder>\r\n\t\t</contact_list>\r\n\t</Quillpost>\r\n</Varden>"},
        // The parser's own line break after the declaration, LF alone.
        {"<?xml version=\"1.0\"?>\n<Varden><Quillpost/></Varden>\n",
         "<?xml version=\"1.0\"?>\r\n<Varden>\r\n\t<Quillpost/>\r\n</Varden>"},
        // An unknown tag keeps the depth before it; text stays on its tag's line.
        {"<root><extra>t &amp; u</extra><DISPLAY_NAME>x</DISPLAY_NAME></root>",
         "\t\t\t<root>\r\n\t\t\t<extra>t &amp; u</extra>\r\n\t\t\t\t\t<DISPLAY_NAME>x</DISPLAY_NAME>\r\n\t\t\t</root>"},
        {"no tags", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        EXPECT_EQ(qpcl::ReformatContactListBytes(c.saved), c.laidOut);
    }
}

// What the reader finds in a loaded document: "root:" and each folder's "name:" with their contacts as
// "id/name;", folders after "|".
std::string Describe(qpcl::CContactListXml& xml)
{
    // Shared by root and folder contacts, which differ only in the read function. An entry without
    // any field gives "/;", so empty entries remain visible and countable in the result.
    const auto contacts = [](long count, const std::function<qpcl::ContactFileEntry(long)>& read) {
        std::string text;
        for (long i = 0; i < count; ++i) {
            const qpcl::ContactFileEntry entry = read(i);
            text += Utf8(entry.userId) + "/" + Utf8(entry.displayName) + ";";
        }
        return text;
    };
    std::string text = "root:" + contacts(xml.RootContactCount(), [&](long i) { return xml.ReadRootContact(i); });
    text += " folders:" + std::to_string(xml.FolderCount());
    // The reader keeps a current folder: FolderName and the contact calls refer to it, and
    // NextFolder moves it on. With two folders, the first pass reads folder one and moves, the
    // second reads folder two, gets false and stops. FindContactList must have succeeded before.
    for (long n = 0; n < xml.FolderCount(); ++n) {
        text += "|" + Utf8(xml.FolderName()) + ":" +
                contacts(xml.FolderContactCount(), [&](long i) { return xml.ReadFolderContact(i); });
        if (!xml.NextFolder()) break;
    }
    return text;
}

TEST(ContactListFormatTest, TheReaderFindsTheListInItsEnvelopeOrBareAndReadsOnlyContacts)
{
    // This test has no fixture, so it enters a COM apartment for the XML reader itself. The reader
    // is declared inside the loop body and is therefore destroyed before CoUninitialize at the
    // end.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring path = TestFolder(L"reader") + L"\\read.qpx";
    struct Case {
        const char* document;
        bool found;
        const char* read;
    };
    // The list is found as the document's own root element or under Varden and Quillpost;
    // <Varden><contact_list/> fails because the middle level is absent. In the case with <other>,
    // both children of <root> count: the first reads as "/;", and the second as "z/;" because z
    // comes after y.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><Varden><Quillpost version=\"1.0\"><contact_list><root><contact><userid>a</userid>"
         "</contact></root><folder name=\"F\"><contact><userid>b</userid><display_name>B</display_name></contact>"
         "</folder></contact_list></Quillpost></Varden>",
         true, "root:a/; folders:1|F:b/B;"},
        {"<contact_list><folder name=\"X\"/></contact_list>", true, "root: folders:1|X:"},
        // A root after the first folder is read as a folder without a name.
        {"<?xml version=\"1.0\"?><contact_list><folder name=\"A\"/><root><contact/></root></contact_list>", true,
         "root: folders:2|A:|:/;"},
        // Items that are not contacts read empty; a later field overwrites an earlier one.
        {"<contact_list><root><other><userid>x</userid></other><contact><userid>y</userid><note>n</note>"
         "<userid>z</userid></contact></root></contact_list>",
         true, "root:/;z/; folders:0"},
        {"<Varden><contact_list/></Varden>", false, ""},
        {"<?xml version=\"1.0\"?><Varden><Quillpost><other/></Quillpost></Varden>", false, ""},
        {"<?xml version=\"1.0\"?><Other/>", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        qpcltest::WriteFileBytes(path, c.document);
        qpcl::CContactListXml xml;
        // Loading and finding are separate steps: the documents expected to hold no list still
        // load, and only FindContactList turns them down.
        ASSERT_TRUE(xml.Load(path.c_str()));
        ASSERT_EQ(xml.FindContactList(), c.found);
        if (c.found) {
            EXPECT_EQ(Describe(xml), c.read);
        }
    }
    DeleteFileW(path.c_str());
    CoUninitialize();
}

// The exporter writes the user as the first root contact even when the stored list is empty, so
// the file is never without a contact.
TEST_F(ContactFilesTest, AUserWithoutContactsExportsOnlyItsOwnContactLaidOutByDepth)
{
    SeedContactList(fixture_, "w595", {});
    qpcom::ComPtr<IQPUser> user = LogIn("w595");
    ASSERT_TRUE(user);
    const std::wstring path = TestFolder(L"empty") + L"\\empty.qpx";
    // Removes an earlier run's file, so the bytes compared below can only come from this export.
    DeleteFileW(path.c_str());
    std::vector<std::wstring> boxes;
    EXPECT_EQ(Export(path, &boxes), 1);
    EXPECT_EQ(boxes, std::vector<std::wstring>{qpcl::LoadResString(IDS_EXPORT_DONE)});
    const std::string id = Utf8(qpcl::wrap::GetUserID(user.Get()).Text());
    const std::string name = Utf8(qpcl::GetContactDisplayName(user.Get()).Text());
    // The expected bytes are built from these two values; were they empty, a file with empty
    // fields would match as well.
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(name.empty());
    // Compares the whole file, including the tabs and the absent line break at its end. The id and
    // name are inserted as they are, so this holds only for a user whose values contain no markup
    // characters.
    EXPECT_EQ(qpcltest::FileBytes(path), "<?xml version=\"1.0\"?>\r\n<Varden>\r\n\t<Quillpost version=\"1.0\">\r\n\t\t<contact_list>\r\n"
                               "\t\t\t<root>\r\n\t\t\t\t<contact>\r\n\t\t\t\t\t<userid>" + id + "</userid>\r\n"
                               "\t\t\t\t\t<display_name>" + name + "</display_name>\r\n\t\t\t\t</contact>\r\n"
                               "\t\t\t</root>\r\n\t\t</contact_list>\r\n\t</Quillpost>\r\n</Varden>");
}

TEST_F(ContactFilesTest, TheExportPathGetsQpxWhenBareAndALongOtherPathIsWrittenAfterMessage23)
{
    SeedContactList(fixture_, "w600", {});
    ASSERT_TRUE(LogIn("w600"));
    const std::wstring folder = TestFolder(L"paths");
    const std::wstring done = qpcl::LoadResString(IDS_EXPORT_DONE);
    // Makes the full path 260 characters whatever the folder's length: for a folder of 40, 215
    // letters and ".xml" give 219, and 40 + 1 + 219 is 260. The folder must be shorter than 255
    // characters, because the subtraction is unsigned.
    const std::wstring longName = std::wstring(255 - folder.size(), L'n') + L".xml";
    struct Case {
        std::wstring given;
        std::wstring written;
        int result;
        std::vector<std::wstring> boxes;
    };
    // The long path brings two boxes in this order, the length message and then the success
    // message, with result 1: it warns and the file is still written. For the folder that does not
    // exist `written` is empty, which marks that no file is to be looked for.
    const Case cases[] = {
        {folder + L"\\mine", folder + L"\\mine.qpx", 1, {done}},
        {folder + L"\\mine.xml", folder + L"\\mine.xml", 1, {done}},
        {folder + L"\\Mine.QPX", folder + L"\\Mine.QPX", 1, {done}},
        {folder + L"\\" + longName, folder + L"\\" + longName, 1, {qpcl::LoadResString(IDS_EXPORT_PATH_TOO_LONG), done}},
        {folder + L"\\missing\\x.qpx", L"", 0,
         {qpcl::FormatText(qpcl::LoadResString(IDS_EXPORT_FAILED), 1024, (folder + L"\\missing\\x.qpx").c_str())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.given));
        ASSERT_GT(folder.size() + 1 + longName.size(), 256u);
        DeleteFileW(c.written.c_str());
        std::vector<std::wstring> boxes;
        EXPECT_EQ(Export(c.given, &boxes), c.result);
        EXPECT_EQ(boxes, c.boxes);
        if (!c.written.empty()) {
            EXPECT_NE(GetFileAttributesW(c.written.c_str()), INVALID_FILE_ATTRIBUTES);
            DeleteFileW(c.written.c_str());
        }
    }
}

TEST_F(ContactFilesTest, MarkupCharactersComeBackAndTheReaderFollowsTheExportersOrder)
{
    // The second number of a contact record is its parent: 0 puts Rita into the root, 1 puts the
    // other two into the first folder. Rita's position is behind both folders, yet the file must
    // hold her in the root element, ahead of them.
    SeedContactList(fixture_, "w596",
                    {FolderRecord(1, 0, "Q<&\"'>F"), FolderRecord(2, 1, "Empty"),
                     ContactRecord(3, 0, 2, Dn("w597"), "Rita & <Co>"), ContactRecord(4, 1, 0, Dn("w598"), "D\"'<&"),
                     ContactRecord(5, 1, 1, Dn("w599"), "Gus")});
    qpcom::ComPtr<IQPUser> user = LogIn("w596");
    ASSERT_TRUE(user);
    const std::wstring path = TestFolder(L"markup") + L"\\markup.qpx";
    std::vector<std::wstring> boxes;
    ASSERT_EQ(Export(path, &boxes), 1);

    qpcl::CContactListXml xml;
    ASSERT_TRUE(xml.Load(path.c_str()));
    ASSERT_TRUE(xml.FindContactList());
    // Two, because the user's own contact comes first and Rita after it.
    ASSERT_EQ(xml.RootContactCount(), 2);
    EXPECT_EQ(xml.ReadRootContact(0).userId, qpcl::wrap::GetUserID(user.Get()).Text());
    // Compared without regard to case, so that a different spelling of the same distinguished name
    // does not fail the test.
    EXPECT_EQ(lstrcmpiW(xml.ReadRootContact(1).userId.c_str(), Wide(Dn("w597")).c_str()), 0);
    EXPECT_EQ(xml.ReadRootContact(1).displayName, L"Rita & <Co>");
    ASSERT_EQ(xml.FolderCount(), 2);
    EXPECT_EQ(xml.FolderName(), L"Q<&\"'>F");
    ASSERT_EQ(xml.FolderContactCount(), 2);
    EXPECT_EQ(xml.ReadFolderContact(0).displayName, L"D\"'<&");
    EXPECT_EQ(xml.ReadFolderContact(1).displayName, L"Gus");
    ASSERT_TRUE(xml.NextFolder());
    EXPECT_EQ(xml.FolderName(), L"Empty");
    EXPECT_EQ(xml.FolderContactCount(), 0);
    // Moving past the last folder returns false and leaves no current folder, so the name reads
    // empty afterwards and not "Empty" again.
    EXPECT_FALSE(xml.NextFolder());
    EXPECT_EQ(xml.FolderName(), L"");
}

TEST_F(ContactFilesTest, AnImportReportsEveryContactsResultAndCreatesItsFolder)
{
    // Puts w325 into the list beforehand, which is what makes its entry in the file a duplicate.
    SeedContactList(fixture_, "w324", {ContactRecord(1, 0, 0, Dn("w325"), "Old")});
    OpenMainAs("w324");
    const std::wstring folder = TestFolder(L"import");
    const std::wstring path = folder + L"\\list.qpx";
    // Swaps the first component of w325's name for cn=nobody and keeps the rest, so the entry is a
    // well-formed name in an existing branch and fails only because nobody has it.
    const std::string unknown = "cn=nobody," + Dn("w325").substr(Dn("w325").find(',') + 1);
    // Six contacts for the different results: the user itself, one already listed, one unknown,
    // one without any field, one without a display name, and one in a folder that does not exist
    // yet. The folder name is escaped here and must arrive as "Made & Here".
    qpcltest::WriteFileBytes(path, "<?xml version=\"1.0\"?>\r\n<Varden><Quillpost version=\"1.0\"><contact_list><root>"
                     "<contact><userid>" + Dn("w324") + "</userid><display_name>Me</display_name></contact>"
                     "<contact><userid>" + Dn("w325") + "</userid><display_name>Again</display_name></contact>"
                     "<contact><userid>" + unknown + "</userid></contact>"
                     "<contact/>"
                     "<contact><userid>" + Dn("w326") + "</userid></contact>"
                     "</root><folder name=\"Made &amp; Here\"><contact><userid>" + Dn("w327") +
                     "</userid><display_name>Kim</display_name></contact></folder></contact_list></Quillpost></Varden>");
    DeleteFileW((folder + L"\\QuillpostImport.rpt").c_str());
    bool imported = false;
    const Answers answers = RunAnswered(
        [&] { imported = qpcl::CContactImporter(main_->Handle()).ImportFile(path.c_str()); }, main_->Handle());
    EXPECT_TRUE(imported);
    EXPECT_TRUE(answers.probeAnswered) << "the main window answers while the outcome waits for its button";
    EXPECT_TRUE(answers.boxes.empty()) << Utf8(answers.boxes.empty() ? L"" : answers.boxes[0]);
    const std::wstring reportPath = folder + L"\\QuillpostImport.rpt";
    // The three numbers add up to the six entries: w326 and w327 were added, w325 was there
    // already, and the own id, the unknown one and the empty one were not added.
    EXPECT_EQ(answers.outcome, L"2 of 6 contacts were added. Already in your contact list: 1. Not added: 3. The report "
                               L"is in " + reportPath + L".");
    EXPECT_EQ(answers.caption, L"Importing " + path);
    if (!answers.screenshot.empty()) std::printf("screenshot: %s\n", answers.screenshot.c_str());

    const std::string report = qpcltest::FileBytes(reportPath);
    const std::string header = "\xEF\xBB\xBFVarden Quillpost Contact List Import Report\r\n";
    // The first three bytes are the UTF-8 byte order mark. Searching backwards from position 0 can
    // match only at the start, so this tests for a prefix.
    ASSERT_EQ(report.rfind(header, 0), 0u) << report;
    // The contact lines begin after the first blank line behind the header; what stands between is
    // not compared.
    const size_t body = report.find("\r\n\r\n", header.size());
    ASSERT_NE(body, std::string::npos);
    const std::string main = "Folder: (main list)";
    // Lines follow the file's order. Without a display name, an added contact is reported with its
    // user ID in that place, as w326 is, while a failed one shows an empty name. The duplicate's
    // line says "not added", but the totals count it apart from the three failures.
    EXPECT_EQ(report.substr(body + 4),
              "User ID: \"" + Dn("w324") + "\", Display Name: \"Me\", " + main + " not added: that is your own user ID\r\n"
              "User ID: \"" + Dn("w325") + "\", Display Name: \"Again\", " + main + " not added: already in the contact list\r\n"
              "User ID: \"" + unknown + "\", Display Name: \"\", " + main + " not added: no such user\r\n"
              "User ID: \"\", Display Name: \"\", " + main + " not added: no such user\r\n"
              "User ID: \"" + Dn("w326") + "\", Display Name: \"" + Dn("w326") + "\", " + main + " added\r\n"
              "User ID: \"" + Dn("w327") + "\", Display Name: \"Kim\", Folder: \"Made & Here\" added\r\n"
              "\r\n2 added\r\n1 already in the contact list\r\n3 not added\r\n");

    // The report alone would not prove a change, so the folder and its contact are also looked up
    // through the logged-in user.
    qpcom::ComPtr<IQPFolder> made;
    ASSERT_EQ(qpcl::wrap::FindFolder(main_->User(), L"Made & Here", made.Out()), S_OK);
    ASSERT_EQ(qpcl::wrap::GetContactCount(made.Get()), 1);
    qpcom::ComPtr<IQPContact> kim;
    ASSERT_EQ(qpcl::wrap::GetContact(made.Get(), 0, kim.Out()), S_OK);
    EXPECT_EQ(lstrcmpiW(qpcl::wrap::GetUserID(kim.Get()).Text(), Wide(Dn("w327")).c_str()), 0);
}

TEST_F(ContactFilesTest, TheContactLimitStopsTheImportAtTheContactThatMeetsIt)
{
    // An empty list and a maximum of 1 leave room for exactly one contact: w329 fits, and w330 is
    // the one that meets the limit.
    SeedContactList(fixture_, "w328", {});
    ASSERT_EQ(fixture_.Control("modify " + Dn("w328") + " vqpMaxContacts 1"), "ok");
    OpenMainAs("w328");
    const std::wstring folder = TestFolder(L"limit");
    const std::wstring path = folder + L"\\full.qpx";
    std::string contacts;
    for (const char* name : {"w329", "w330", "w331"})
        contacts += "<contact><userid>" + Dn(name) + "</userid></contact>";
    qpcltest::WriteFileBytes(path, "<?xml version=\"1.0\"?>\r\n<Varden><Quillpost version=\"1.0\"><contact_list><root>" + contacts +
                     "</root><folder name=\"Later\"><contact><userid>" + Dn("w332") +
                     "</userid></contact></folder></contact_list></Quillpost></Varden>");
    bool imported = false;
    const Answers answers = RunAnswered([&] { imported = qpcl::CContactImporter(main_->Handle()).ImportFile(path.c_str()); });
    ASSERT_EQ(fixture_.Control("modify " + Dn("w328") + " vqpMaxContacts"), "ok");
    EXPECT_TRUE(imported);
    EXPECT_EQ(answers.outcome.rfind(qpcl::LoadResString(IDS_IMPORT_STOPPED), 0), 0u) << Utf8(answers.outcome);
    const std::string report = qpcltest::FileBytes(folder + L"\\QuillpostImport.rpt");
    const std::string lines = report.substr(report.find("\r\n\r\n") + 4);
    // w331 and w332 come after the stop, so they have no line and are missing from the totals,
    // which add up to 2 although the file holds 4 contacts.
    EXPECT_EQ(lines, "User ID: \"" + Dn("w329") + "\", Display Name: \"" + Dn("w329") + "\", Folder: (main list) added\r\n"
                     "User ID: \"" + Dn("w330") + "\", Display Name: \"\", Folder: (main list) not added: a limit of the "
                     "contact list was reached\r\n\r\n1 added\r\n0 already in the contact list\r\n1 not added\r\n");
    qpcom::ComPtr<IQPFolder> later;
    // Folders are created as the import reaches them, so one behind the stop must not exist.
    EXPECT_NE(qpcl::wrap::FindFolder(main_->User(), L"Later", later.Out()), S_OK);
}

TEST_F(ContactFilesTest, AFileThatDoesNotLoadOrHoldsNoListIsRefusedWithItsMessage)
{
    SeedContactList(fixture_, "w333", {});
    ASSERT_TRUE(LogIn("w333"));
    const std::wstring folder = TestFolder(L"refused");
    struct Case {
        const wchar_t* name;
        const char* content;  // null: no file
        UINT message;
    };
    // Two stages can refuse a file. A missing file or one with unclosed tags does not load; the
    // last two load, but their contact_list lies under an element where the reader does not look
    // for it.
    const Case cases[] = {
        {L"\\missing.qpx", nullptr, IDS_IMPORT_LOAD_FAILED},
        {L"\\broken.qpx", "<Varden><Quillpost>", IDS_IMPORT_LOAD_FAILED},
        {L"\\other.qpx", "<?xml version=\"1.0\"?><Other><contact_list/></Other>", IDS_IMPORT_NO_LIST},
        {L"\\deep.qpx", "<?xml version=\"1.0\"?><Varden><Other><contact_list/></Other></Varden>", IDS_IMPORT_NO_LIST},
    };
    for (const Case& c : cases) {
        const std::wstring path = folder + c.name;
        SCOPED_TRACE(Utf8(path));
        DeleteFileW(path.c_str());
        if (c.content != nullptr) qpcltest::WriteFileBytes(path, c.content);
        // Starts as true, unlike in the import tests above, so that the check for false proves
        // ImportFile returned it.
        bool imported = true;
        const Answers answers = RunAnswered([&] { imported = qpcl::CContactImporter(nullptr).ImportFile(path.c_str()); });
        EXPECT_FALSE(imported);
        EXPECT_EQ(answers.boxes,
                  std::vector<std::wstring>{qpcl::FormatText(qpcl::LoadResString(c.message), 1024, path.c_str())});
        // A report would lie beside the imported file, so its absence shows that the refusal comes
        // before any report is begun.
        EXPECT_EQ(GetFileAttributesW((folder + L"\\QuillpostImport.rpt").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

}  // namespace
