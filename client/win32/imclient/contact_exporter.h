// CContactExporter: writes the logged-in user's contact list to a contact-list file (contact_list_xml.h):
// the user's own contact first under root, then the root folder's contacts, then each folder under the
// root with its contacts. The main window makes one on the stack per export, with itself as owner (the
// menu command and the automation and command-line requests call Export or ExportFile). Main thread, in
// a COM apartment.
#pragma once

#include <windows.h>

#include <string>

namespace qpcl {

// The file dialogs' filter list: string 174 with "*.qpx", string 112 with "*.*", ended by two zeros.
std::wstring ContactFileFilters();
// The path an export writes: `path` with ".qpx" appended when its last component has no extension.
std::wstring ContactListExportPath(const wchar_t* path);

class CContactExporter {
  public:
    explicit CContactExporter(HWND owner) : owner_(owner) {}

    // Asks for a file with the save dialog and exports to it; 0 when the user cancels, else ExportFile's
    // result.
    int Export();
    // Exports to `path` (ContactListExportPath; message 23 first when it keeps another extension than
    // ".qpx" and is longer than 256 characters). 1 after message 208 when the file was written; 0
    // without a logged-in user, without the template or the root folder (nothing written, no message
    // beyond the provider's error), and 0 after message 211 when the file cannot be saved.
    int ExportFile(const wchar_t* path);

  private:
    HWND owner_;
};

}  // namespace qpcl
