// Contact-list import and its report.
#include "client/win32/imclient/contact_importer.h"

#include <commdlg.h>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/contact_exporter.h"
#include "client/win32/imclient/file_handle.h"
#include "client/win32/imclient/importing_dialog.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/text_codepage.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

namespace {

// Brings the contacts of a contact-list file into the logged-in user's list and reports what
// became of each. ImportFile loads the file, opens a progress dialog and passes the root contacts,
// then those of each folder, through AddContact; every result becomes a report line and a count in
// the tally. A reached limit or a folder that cannot be created sets the tally's stopped flag,
// which ends the loops as the dialog's cancel does, and the totals are still written. ImportFile
// then serves messages until the user closes the dialog.
std::wstring ResultText(ImportResult result)
{
    // A failure text is this phrase followed by its reason; a refusal, or a value outside the
    // cases, takes the last return.
    const std::wstring failed = LoadResString(IDS_REPORT_NOT_ADDED);
    switch (result) {
    case kImportAdded: return LoadResString(IDS_REPORT_ADDED);
    case kImportNoUserId:
    case kImportNoSuchUser: return failed + LoadResString(IDS_REPORT_NO_SUCH_USER);
    case kImportDuplicate: return failed + LoadResString(IDS_REPORT_DUPLICATE);
    case kImportLimitReached: return failed + LoadResString(IDS_REPORT_LIMIT);
    case kImportOwnUserId: return failed + LoadResString(IDS_REPORT_SELF);
    case kImportRefused: break;
    }
    return failed + LoadResString(IDS_REPORT_REFUSED);
}

// Formatted for the user's locale. The buffers start zeroed, so a failed call leaves its part
// empty.
std::wstring NowText()
{
    wchar_t date[128] = {}, time[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, 128);
    return std::wstring(date) + L" " + time;
}

// The report: a file that may be missing (then nothing is written), one write per piece.
class ImportReport {
  public:
    // An earlier report in the same folder is overwritten. Readers are not in the share mode, so
    // other programs cannot open the report for reading until Close.
    explicit ImportReport(const std::wstring& path)
        : file_(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS)
    {
    }
    void Write(const std::wstring& text) const { file_.Write(WideToCodePage(text, CP_UTF8)); }
    // For text that is already UTF-8, such as ImportReportLine's result; Write would expect wide
    // text and convert it.
    void WriteBytes(const std::string& bytes) const { file_.Write(bytes); }
    void Close() { file_.Close(); }

  private:
    CFileHandle file_;
};

// The counters and flags of one import.
struct ImportTally {
    long added = 0, duplicates = 0, failed = 0;
    bool stopped = false;

    // Each result raises exactly one counter, so the three add up to the number of contacts tried.
    void Count(ImportResult result)
    {
        if (result == kImportAdded)
            ++added;
        else if (result == kImportDuplicate)
            ++duplicates;
        else
            ++failed;
        // The contact that met the limit has already been counted as failed; the flag keeps the
        // rest from being tried.
        if (result == kImportLimitReached) stopped = true;
    }
};

}  // namespace

// Covers only what the provider reports; kImportNoUserId comes from AddContact before the provider
// is asked.
ImportResult ImportResultOfError(QPErrorCode code)
{
    switch (code) {
    case QPErrUserNotFound: return kImportNoSuchUser;
    case QPErrDuplicateContact: return kImportDuplicate;
    case QPErrCantAddSelf: return kImportOwnUserId;
    case QPErrTooManyContacts:
    case QPErrTooManyFolders: return kImportLimitReached;
    default: return kImportRefused;
    }
}

std::wstring ImportReportPath(const wchar_t* path)
{
    const std::wstring file = path != nullptr ? path : L"";
    // "C:\lists\friends.qpx" gives "C:\lists\QuillpostImport.rpt".
    const size_t slash = file.find_last_of(L"\\/");
    // A bare file name keeps its report in the current folder, not in the drive's root.
    return slash == std::wstring::npos ? L"QuillpostImport.rpt" : file.substr(0, slash) + L"\\QuillpostImport.rpt";
}

std::string ImportReportLine(const wchar_t* userId, const wchar_t* displayName, const wchar_t* folderName,
                             ImportResult result)
{
    std::wstring line = LoadResString(IDS_RESULTS_USER_ID) + L": \"" + (userId != nullptr ? userId : L"") + L"\", " +
                        LoadResString(IDS_REPORT_DISPLAY_NAME) + L": \"" + (displayName != nullptr ? displayName : L"") +
                        L"\", " + LoadResString(IDS_REPORT_FOLDER) + L": ";
    // Null stands for the main list, while an empty folder name is shown as a pair of quotation
    // marks.
    if (folderName != nullptr)
        line += L"\"" + std::wstring(folderName) + L"\"";
    else
        line += LoadResString(IDS_REPORT_MAIN_LIST);
    line += ResultText(result) + L"\r\n";
    return WideToCodePage(line, CP_UTF8);
}

int CContactImporter::Import()
{
    wchar_t file[261] = {};
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring filters = ContactFileFilters();
    const std::wstring title = LoadResString(IDS_IMPORT_TITLE);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = filters.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = 261;
    dialog.lpstrInitialDir = folder;
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"qpx";
    dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_NOREADONLYRETURN;
    // A cancel and a dialog error both end here. The flags do not demand an existing file, so a
    // mistyped name can reach ImportFile, which shows the load failure.
    if (!GetOpenFileNameW(&dialog)) return 0;
    // 1 means that the import ran, not that any contact was added.
    return ImportFile(file) ? 1 : 0;
}

bool CContactImporter::ImportFile(const wchar_t* path)
{
    if (path == nullptr) path = L"";
    if (!xml_.Load(path)) {
        ShowMessageBoxEx(FormatText(LoadResString(IDS_IMPORT_LOAD_FAILED), 1024, path), MB_ICONEXCLAMATION);
        return false;
    }
    // Must follow a successful Load and precede the counts and reads below.
    if (!xml_.FindContactList()) {
        ShowMessageBoxEx(FormatText(LoadResString(IDS_IMPORT_NO_LIST), 1024, path), MB_ICONEXCLAMATION);
        return false;
    }
    CImportingDlg dialog;
    dialog.CreateEvents();
    dialog.SetFileName(path);
    // The events and file name are set before the start, and nothing is shown until the dialog is
    // up. If it does not come up, the import ends before a report is created.
    if (!dialog.Start() || !dialog.WaitUntilUp()) return false;

    const std::wstring reportPath = ImportReportPath(path);
    ImportReport report(reportPath);
    // The first three bytes are the UTF-8 byte order mark. They are joined on as raw bytes, after
    // the conversion of the text.
    report.WriteBytes("\xEF\xBB\xBF" + WideToCodePage(GetProductName() + LoadResString(IDS_REPORT_TITLE) + L"\r\n" +
                                                          NowText() + L"\r\n\r\n",
                                                      CP_UTF8));
    ImportTally tally;
    const auto addOne = [&](const ContactFileEntry& entry, const wchar_t* folderName) {
        // A copy, because AddContact puts the user ID in place of an empty name, and the report
        // line should show the name that was used.
        std::wstring name = entry.displayName;
        const ImportResult result = AddContact(entry.userId.c_str(), name, folderName);
        report.WriteBytes(ImportReportLine(entry.userId.c_str(), name.c_str(), folderName, result));
        tally.Count(result);
    };

    const long rootCount = xml_.RootContactCount();
    dialog.ShowFolder(LoadResString(IDS_IMPORT_MAIN_LIST).c_str());
    // Both flags are read before each contact, so a cancel takes effect once the current contact
    // is finished.
    for (long i = 0; i < rootCount && !tally.stopped && !dialog.Cancelled(); ++i) {
        dialog.ShowProgress(rootCount, i + 1);
        addOne(xml_.ReadRootContact(i), nullptr);
    }
    // The loop reads a folder before it first calls NextFolder, so there must be at least one.
    if (!tally.stopped && !dialog.Cancelled() && xml_.FolderCount() > 0) {
        IQPUser* user = CClientSession::Global().GetUser();
        bool more = true;
        while (more && !tally.stopped && !dialog.Cancelled()) {
            // The count, the name and ReadFolderContact all refer to the reader's current folder,
            // so NextFolder may be called only after its contacts are done.
            const long count = xml_.FolderContactCount();
            const std::wstring name = xml_.FolderName();
            dialog.ShowFolder(name.c_str());
            qpcom::ComPtr<IQPFolder> folder;
            // This lookup only decides whether the folder must be created; AddContact finds it
            // again by name.
            if (user == nullptr || FAILED(wrap::FindFolder(user, name.c_str(), folder.Out())) || !folder) {
                const CClientFacade* facade = CClientFacade::Current();
                if (facade == nullptr || facade->CreateFolder(name.c_str()) == 0) {
                    // Going on would send this folder's contacts to the root folder, where
                    // AddContact puts those whose folder it cannot find.
                    tally.stopped = true;
                    break;
                }
            }
            for (long i = 0; i < count && !tally.stopped && !dialog.Cancelled(); ++i) {
                dialog.ShowProgress(count, i + 1);
                addOne(xml_.ReadFolderContact(i), name.c_str());
            }
            more = xml_.NextFolder();
        }
    }
    // One redraw after all additions, also after a stop or a cancel.
    if (const CClientFacade* facade = CClientFacade::Current()) facade->RedrawContactLists();

    wchar_t outcome[1024] = {};
    if (tally.duplicates == 0 && tally.failed == 0 && !tally.stopped) {
        wsprintfW(outcome, LoadResString(IDS_IMPORT_ALL_ADDED).c_str(), tally.added);
    } else {
        const std::wstring format =
            (tally.stopped ? LoadResString(IDS_IMPORT_STOPPED) : std::wstring()) + LoadResString(IDS_IMPORT_SUMMARY);
        // The resource text must take the values in this order: with 5 added, 2 duplicates and 1
        // failed they are 5, 8, 2, 1 and the report path. The stopped text comes before it in the
        // same format, so a placeholder there would shift them all.
        wsprintfW(outcome, format.c_str(), tally.added, tally.added + tally.duplicates + tally.failed,
                  tally.duplicates, tally.failed, reportPath.c_str());
    }
    dialog.ShowResult(outcome);
    report.Write(L"\r\n" + std::to_wstring(tally.added) + LoadResString(IDS_REPORT_ADDED) + L"\r\n");
    report.Write(std::to_wstring(tally.duplicates) + LoadResString(IDS_REPORT_DUPLICATES) + L"\r\n");
    report.Write(std::to_wstring(tally.failed) + LoadResString(IDS_REPORT_FAILED) + L"\r\n");
    // Closed before the wait, so the report can be read while the dialog is still open.
    report.Close();

    // The user closes the dialog; meanwhile this thread's windows and callers are served.
    while (!dialog.Cancelled()) {
        // The 100 ms limit makes the loop look at Cancelled again even when no message arrives.
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) continue;
        MSG msg;
        bool quit = false;
        // The queue must be emptied each time, since the wait wakes only for new input and not for
        // messages already seen there.
        while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // PeekMessageW has removed the quit message, so it is posted again for the outer
                // message loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                quit = true;
            } else {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (quit) break;
    }
    dialog.Stop();
    dialog.Destroy();
    return true;
}

ImportResult CContactImporter::AddContact(const wchar_t* userId, std::wstring& displayName, const wchar_t* folderName)
{
    // Tested before the session, so a missing ID is reported as such even when nobody is logged
    // in.
    if (userId == nullptr || *userId == 0) return kImportNoUserId;
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return kImportRefused;
    qpcom::ComPtr<IQPFolder> folder;
    if (folderName != nullptr && *folderName != 0) {
        if (SUCCEEDED(wrap::FindFolder(user, folderName, folder.Out())) && folder) {
            if (const CClientFacade* facade = CClientFacade::Current()) facade->ExpandFolder(folderName, 1);
        } else {
            // A folder that is not found is no failure here: the empty pointer leads to the root
            // folder below.
            folder.Reset();
        }
    }
    // Without its root folder a contact cannot be added; the wrapper has shown the provider's error.
    if (!folder && (FAILED(wrap::GetRootFolder(user, folder.Out())) || !folder)) return kImportRefused;
    qpcom::ComPtr<IQPContact> contact;
    if (FAILED(wrap::CreateContact(folder.Get(), userId, contact.Out())) || !contact)
        return ImportResultOfError(CClientSession::Global().GetLastError());
    // Changes the caller's string too, so the report shows the ID as the name.
    if (displayName.empty()) displayName = userId;
    wrap::SetDisplayName(contact.Get(), displayName.c_str());
    return kImportAdded;
}

}  // namespace qpcl
