// CContactImporter: adds the contacts of a contact-list file (contact_list_xml.h) to the logged-in
// user's list: those under root to the root folder, those of each folder to the user's folder of that
// name (created when missing). The importing dialog shows the progress and the outcome; the report
// "QuillpostImport.rpt" beside the file records each contact with its result. The main window makes one
// on the stack per import, with itself as owner (the menu command and the automation and command-line
// requests call Import or ImportFile, only while a user is logged in). Main thread, in a COM apartment.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/contact_list_xml.h"

namespace qpcl {

// The outcome for one contact.
enum ImportResult : int {
    kImportAdded = 0,
    kImportNoUserId = 1,
    kImportDuplicate = 2,
    kImportRefused = 3,      // any other failure of the provider
    kImportLimitReached = 4,  // a list limit, or a folder that cannot be created: the import stops
    kImportNoSuchUser = 5,
    kImportOwnUserId = 6,
};

// The result that the provider's error `code` after a failed contact creation stands for.
ImportResult ImportResultOfError(QPErrorCode code);
// The report's file beside `path`: its folder (nothing before the name when it has none) and
// "QuillpostImport.rpt".
std::wstring ImportReportPath(const wchar_t* path);
// One report line as UTF-8: user ID, display name and folder (null: the root) with the result's text,
// CR LF ended.
std::string ImportReportLine(const wchar_t* userId, const wchar_t* displayName, const wchar_t* folderName,
                             ImportResult result);

class CContactImporter {
  public:
    explicit CContactImporter(HWND owner) : owner_(owner) {}

    // Asks for a file with the open dialog; 0 when the user cancels, else ImportFile's result.
    int Import();
    // Imports the file at `path`; false after message 183 when it does not load, after message 184 when
    // it holds no contact list, and when the dialog cannot come up; true otherwise, also when the import
    // stopped at a limit or was cancelled. Returns once the user has closed the dialog, dispatching the
    // thread's messages meanwhile.
    bool ImportFile(const wchar_t* path);
    // Adds one contact to folder `folderName` (null or empty: the root, also when no such folder
    // exists); an empty `displayName` becomes the user ID. Its result.
    ImportResult AddContact(const wchar_t* userId, std::wstring& displayName, const wchar_t* folderName);

  private:
    HWND owner_;
    CContactListXml xml_;
};

}  // namespace qpcl
