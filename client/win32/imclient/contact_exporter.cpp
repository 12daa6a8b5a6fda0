// Contact-list export.
#include "client/win32/imclient/contact_exporter.h"

#include <commdlg.h>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/contact_list_xml.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

namespace {

// The extension of `path`'s last component (from its last "."), or null.
const wchar_t* ExtensionOf(const std::wstring& path)
{
    // Searching for the separators as well keeps a dot in a folder name from counting:
    // "C:\a.b\list" stops at the last backslash and gives null, while "list.qpx" gives ".qpx". The
    // result points into `path` and is valid only while that string is unchanged.
    const size_t dot = path.find_last_of(L".\\/");
    return dot != std::wstring::npos && path[dot] == L'.' ? path.c_str() + dot : nullptr;
}

// The user ID and shown name of `contact`.
void WriteFields(CContactListXml& xml, IQPContact* contact)
{
    xml.WriteContactFields(wrap::GetUserID(contact).Text(), GetContactDisplayName(contact).Text());
}

}  // namespace

std::wstring ContactFileFilters()
{
    std::wstring filters = LoadResString(IDS_CONTACT_FILES_FILTER);
    filters += L'\0';
    filters += L"*.qpx";
    filters += L'\0';
    filters += LoadResString(IDS_FILTER_ALL_FILES);
    filters += L'\0';
    filters += L"*.*";
    // This zero ends the last pattern; the terminator that c_str adds is the second one, which
    // closes the list.
    filters += L'\0';
    return filters;
}

std::wstring ContactListExportPath(const wchar_t* path)
{
    // "list" becomes "list.qpx" and "list.txt" stays as it is; null or an empty path becomes
    // ".qpx".
    std::wstring result = path != nullptr ? path : L"";
    if (ExtensionOf(result) == nullptr) result += L".qpx";
    return result;
}

int CContactExporter::Export()
{
    wchar_t file[261] = {};
    // A longer default name is cut to 260 characters and still ends in a zero.
    lstrcpynW(file, (LoadResString(IDS_EXPORT_FILE_NAME) + L".qpx").c_str(), 261);
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    // The dialog structure keeps bare pointers to these strings, so they must outlive the call.
    const std::wstring filters = ContactFileFilters();
    const std::wstring title = LoadResString(IDS_EXPORT_TITLE);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = filters.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = 261;
    dialog.lpstrInitialDir = folder;
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"qpx";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                   OFN_NOREADONLYRETURN | OFN_EXPLORER;
    // The call returns zero for a cancel and for a dialog error alike; both end here without a
    // message.
    if (!GetSaveFileNameW(&dialog)) return 0;
    return ExportFile(file);
}

int CContactExporter::ExportFile(const wchar_t* path)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return 0;
    const std::wstring target = ContactListExportPath(path);
    const wchar_t* extension = ExtensionOf(target);
    // The comparison ignores case, so ".QPX" passes. The message is only a notice, and the export
    // goes on after it.
    if ((extension == nullptr || lstrcmpiW(extension, L".qpx") != 0) && target.size() > 256)
        ShowMessageByIdEx(IDS_EXPORT_PATH_TOO_LONG, MB_ICONINFORMATION);

    CContactListXml xml;
    // The order matters: WriteFields names no element, so an Add call must come just before it to
    // make the contact it fills.
    if (!xml.LoadTemplate() || !xml.AddRoot() || !xml.AddRootContact()) return 0;
    WriteFields(xml, user);

    qpcom::ComPtr<IQPFolder> root;
    if (FAILED(wrap::GetRootFolder(user, root.Out())) || !root) return 0;
    for (long i = 0, n = wrap::GetContactCount(root.Get()); i < n; ++i) {
        qpcom::ComPtr<IQPContact> contact;
        // A contact that cannot be fetched is left out and the rest are still exported.
        if (FAILED(wrap::GetContact(root.Get(), i, contact.Out())) || !contact) continue;
        if (!xml.AddRootContact()) break;
        // A contact without an ID stays an empty element.
        if (!wrap::GetUserID(contact.Get()).Empty()) WriteFields(xml, contact.Get());
    }
    for (long i = 0, n = wrap::GetFolderCount(root.Get()); i < n; ++i) {
        qpcom::ComPtr<IQPFolder> folder;
        if (FAILED(wrap::GetFolder(root.Get(), i, folder.Out())) || !folder) continue;
        // AddFolderContact takes no folder either, so each folder must be added before its
        // contacts.
        if (!xml.AddFolder(wrap::GetName(folder.Get()).Text())) break;
        for (long k = 0, count = wrap::GetContactCount(folder.Get()); k < count; ++k) {
            qpcom::ComPtr<IQPContact> contact;
            if (FAILED(wrap::GetContact(folder.Get(), k, contact.Out())) || !contact) continue;
            if (!xml.AddFolderContact()) break;
            WriteFields(xml, contact.Get());
        }
    }
    // The document is built in memory until here, so the earlier returns leave an existing file
    // untouched.
    if (!xml.Save(target.c_str())) {
        ShowMessageBoxEx(FormatText(LoadResString(IDS_EXPORT_FAILED), 1024, target.c_str()), MB_ICONEXCLAMATION);
        return 0;
    }
    ShowMessageByIdEx(IDS_EXPORT_DONE, MB_ICONINFORMATION);
    return 1;
}

}  // namespace qpcl
