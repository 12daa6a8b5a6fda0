// Saved conversations of a conversation window: the file's name, folder, encoding and layout, the Save,
// Save as and Save into the file-synchronisation folder commands, the question on closing, opening a
// saved file with the text editor, and printing the transcript.
#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <string>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/file_handle.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/message_view.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/save_prompt.h"
#include "client/win32/imclient/text_codepage.h"

namespace qpcl {

namespace {

// Only the length is used: GetSaveFolder cuts that many characters off the registered program
// path.
constexpr const wchar_t* kProgramName = L"QPCL32.exe";
// Ends in a backslash because GetSyncFolder appends the user name directly.
constexpr const wchar_t* kSyncRoot = L"SOFTWARE\\Varden Cubbyfile\\";
constexpr const wchar_t* kSyncTray = L"SOFTWARE\\Varden Cubbyfile\\TrayApp";
// OFN_NOCHANGEDIR keeps the dialog from changing the current directory of the whole process.
constexpr DWORD kSaveFlags =
    OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN;
// The two entries of the save and open dialogs.
constexpr std::initializer_list<std::pair<UINT, const wchar_t*>> kTranscriptFilter = {
    {IDS_FILTER_TEXT_FILES, L"*.txt"}, {IDS_FILTER_ALL_FILES, L"*.*"}};
constexpr DWORD kOpenFlags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_NOREADONLYRETURN;

// A text value of an open key read into at most `bytes` bytes; empty when missing or not text.
std::wstring ReadTextValue(CRegistryKey& key, const wchar_t* name, DWORD bytes)
{
    // One character more than the value may fill, all zero at first, so the text is terminated
    // even if the registry holds it without a terminator. 520 bytes give room for 260 characters
    // and that extra one.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0, size = bytes;
    if (!key.QueryValue(name, &type, text.data(), &size) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return L"";
    // Drops the terminator and the unused rest of the buffer, which would otherwise count as part
    // of the string.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

}  // namespace

// Builds the list the common dialogs expect: name, zero, pattern, zero for each entry, closed by
// one more zero, which c_str() supplies. The zeros are added as single characters, since a string
// literal would end at its first zero and add nothing.
std::wstring CConversationWnd::FileFilter(std::initializer_list<std::pair<UINT, const wchar_t*>> entries)
{
    std::wstring filter;
    for (const auto& [name, pattern] : entries) {
        filter += LoadResString(name);
        filter += L'\0';
        filter += pattern;
        filter += L'\0';
    }
    return filter;
}

// The structure only points at the filter, title, folder and file buffer. The caller must keep
// them alive until the dialog has returned, so none may be a temporary. `chars` counts characters,
// not bytes.
OPENFILENAMEW CConversationWnd::FileDialog(const std::wstring& filter, wchar_t* file, DWORD chars,
                                           const std::wstring& folder, const std::wstring& title,
                                           DWORD flags) const
{
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = filter.c_str();
    // Counted from 1, so the text files are preselected.
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = chars;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = flags;
    return dialog;
}

std::wstring CConversationWnd::MakeDefaultFileName(const CDateTime& day)
{
    // If the day cannot be formatted the name is just "QP.txt".
    return L"QP" + day.FormatPattern(L"%y%m%d").value_or(std::wstring()) + L".txt";
}

// Prefers the folder of the last save, as long as it still exists. Otherwise it takes the
// "LogFiles" folder beside the installed program; that one is neither created nor checked here.
std::wstring CConversationWnd::GetSaveFolder()
{
    if (!savePath_.empty() && GetFileAttributesW(savePath_.c_str()) != INVALID_FILE_ATTRIBUTES)
        return savePath_;
    CRegistryKey key(HKEY_LOCAL_MACHINE,
                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\QPCL32.exe");
    // A null name reads the key's default value, where App Paths keeps the program's full path.
    std::wstring program = ReadTextValue(key, nullptr, 260);
    const size_t nameLength = wcslen(kProgramName);
    // Keeps the subtraction below from wrapping around when the value is missing or short.
    if (program.size() < nameLength) return L"";
    // Swaps the last 10 characters: "C:\App\QPCL32.exe" becomes "C:\App\LogFiles".
    program.replace(program.size() - nameLength, nameLength, L"LogFiles");
    return program;
}

// Looks first for a folder in the user's own key, then builds one from the tray program's base
// folder. When neither is there it tells the user and returns an empty string, so callers just
// stop.
std::wstring CConversationWnd::GetSyncFolder()
{
    CRegistryKey tray(HKEY_LOCAL_MACHINE, kSyncTray);
    if (tray.Handle() == nullptr) {
        ShowMessageByIdEx(IDS_NO_SYNC_FOLDER, MB_ICONWARNING);
        return L"";
    }
    const std::wstring user = ReadTextValue(tray, L"UserName", 520);
    CRegistryKey own(HKEY_LOCAL_MACHINE, (std::wstring(kSyncRoot) + user).c_str());
    // Without a user name that key is the product's own, which has no folder of a user.
    if (!user.empty() && own.Handle() != nullptr) {
        const std::wstring folder = ReadTextValue(own, L"FolderPath", 520);
        if (!folder.empty()) return folder;
    }
    const std::wstring base = ReadTextValue(tray, L"FolderPath", 520);
    if (!base.empty()) return base + L"\\" + user + L"\\home";
    ShowMessageByIdEx(IDS_NO_SYNC_FOLDER, MB_ICONWARNING);
    return L"";
}

// Proposes the day's default name in `folder`. On false, neither *path nor the remembered name and
// folder have changed.
bool CConversationWnd::AskSaveFileName(std::wstring* path, const std::wstring& folder, bool rememberFolder)
{
    const std::wstring filter = FileFilter(kTranscriptFilter);
    const std::wstring title = LoadResString(IDS_SAVE_TITLE);
    wchar_t file[261] = {};
    // Cuts a name that is too long and still terminates it within the 261 characters.
    lstrcpynW(file, MakeDefaultFileName(CurrentDateTime()).c_str(), 261);
    OPENFILENAMEW dialog = FileDialog(filter, file, 261, folder, title, kSaveFlags);
    dialog.lpstrDefExt = L"txt";
    // Cancelling and a dialog that failed are treated alike.
    if (!GetSaveFileNameW(&dialog)) {
        CommDlgExtendedError();
        return false;
    }
    *path = file;
    // nFileOffset is where the name starts in the full path: for "D:\Logs\a.txt" it is 8, giving
    // the name "a.txt" and the folder "D:\Logs\". The folder keeps its backslash, which OnSave
    // needs when it joins the two. The bound keeps substr from throwing.
    const size_t nameAt = dialog.nFileOffset < path->size() ? dialog.nFileOffset : path->size();
    saveName_ = path->substr(nameAt);
    if (rememberFolder) savePath_ = path->substr(0, nameAt);
    return true;
}

// Composes the whole transcript in memory before the file is opened, so a refusal along the way
// leaves an existing file untouched.
bool CConversationWnd::SaveConversation(const wchar_t* path)
{
    if (saveForbidden_ || path == nullptr || *path == 0) return false;
    std::wstring text;
    text += LoadResString(IDS_TRANSCRIPT_USER) + ownName_ + L"\r\n";
    text += LoadResString(IDS_PARTICIPANTS);
    for (int i = 0; i < participants_.Count(); ++i)
        text += (i > 0 ? L", " : L"") + participants_.At(i)->shownName;
    text += L"\r\n\r\n";
    const size_t before = text.size();
    history_.BuildText(&text);
    // The heading alone is not worth a file: if the history added nothing after it, nothing is
    // written.
    if (text.size() == before) return false;
    std::wstring saved;
    AppendDateText(CurrentDateTime(), &saved, false, true);
    text += LoadResString(IDS_TRANSCRIPT_END) + saved + L"\r\n";

    // The mark, then the text converted with its terminator: the file ends with one zero byte.
    text.push_back(L'\0');
    const std::string bytes = "\xEF\xBB\xBF" + WideToCodePage(text, CP_UTF8);
    // CREATE_ALWAYS empties an existing file, so each save writes the complete transcript again
    // instead of appending.
    const CFileHandle file(path, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS);
    return file.Write(bytes);
}

// The warning also appears when there was no message to save, as SaveConversation returns false
// for that too.
bool CConversationWnd::SaveAndReport(const std::wstring& path)
{
    if (SaveConversation(path.c_str())) return true;
    ShowMessageBoxEx(FormatText(LoadResString(IDS_TRANSCRIPT_NOT_SAVED), 600, path.c_str()), MB_ICONWARNING);
    return false;
}

// The first save asks for a name; later ones write to the same file without a question, using the
// folder and name AskSaveFileName remembered.
void CConversationWnd::OnSave()
{
    if (saveForbidden_) return;
    std::wstring path = savePath_ + saveName_;
    if (!savedOnce_ && !AskSaveFileName(&path, GetSaveFolder(), true)) return;
    // A file that could not be written is asked for again next time.
    savedOnce_ = SaveAndReport(path);
}

// Asks every time, and a success makes the chosen file the one OnSave writes from then on.
// QueryClose relies on the result to know whether the conversation was really saved.
bool CConversationWnd::SaveAs()
{
    if (saveForbidden_) return false;
    std::wstring path;
    if (!AskSaveFileName(&path, GetSaveFolder(), true)) return false;
    if (!SaveAndReport(path)) return false;
    savedOnce_ = true;
    return true;
}

// The folder is not remembered and savedOnce_ stays as it is, so a copy saved here does not count
// as the first save for OnSave.
void CConversationWnd::SaveToSyncFolder()
{
    if (saveForbidden_) return;
    const std::wstring folder = GetSyncFolder();
    // GetSyncFolder has already shown the warning.
    if (folder.empty()) return;
    std::wstring path;
    if (AskSaveFileName(&path, folder, false)) SaveAndReport(path);
}

// Closing is allowed unless the user backs out of the question or a wanted save does not succeed.
void CConversationWnd::QueryClose(bool* mayClose)
{
    *mayClose = true;
    // With saving forbidden or an empty transcript there is nothing to ask about.
    if (saveForbidden_ || transcript_.GetTextLength() == 0) return;
    CClientSettings& settings = CClientSettings::Global();
    if (!settings.GetAskToSave()) return;
    CSavePromptDlg prompt;
    const INT_PTR answer = prompt.Run(hwnd_);
    // Any answer but yes or no keeps the window open, and the prompt's ask-again choice is then
    // not stored.
    if (answer != IDYES && answer != IDNO) {
        *mayClose = false;
        return;
    }
    // Stored before the save is tried, so the choice holds even if the save is then cancelled.
    settings.SetAskToSave(prompt.AskAgain());
    // A save that was cancelled or failed keeps the window and its conversation.
    if (answer == IDYES && !SaveAs()) *mayClose = false;
}

void CConversationWnd::OnOpenSaved()
{
    if (saveForbidden_) return;
    const std::wstring filter = FileFilter(kTranscriptFilter);
    const std::wstring title = LoadResString(IDS_OPEN_TITLE);
    const std::wstring folder = GetSaveFolder();
    wchar_t file[261] = {};
    OPENFILENAMEW dialog = FileDialog(filter, file, 261, folder, title, kOpenFlags);
    dialog.lpstrDefExt = L"txt";
    if (GetOpenFileNameW(&dialog)) OpenSavedConversation(file);
}

void CConversationWnd::OpenSavedConversation(const wchar_t* path)
{
    if (saveForbidden_ || path == nullptr) return;
    // Quoted, so that a path with spaces reaches the editor as one file.
    const std::wstring parameters = L"\"" + std::wstring(path) + L"\"";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = hwnd_;
    info.lpFile = L"Notepad.exe";
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
}

void CConversationWnd::OnPrint()
{
    if (saveForbidden_) return;
    transcript_.Print(BuildTranscriptTitle(), FormatParticipantList(participants_.List()));
}

// The menu commands and their _KEY counterparts share one handler. SaveAs's result matters only to
// QueryClose and is dropped here.
LRESULT CConversationWnd::OnTranscriptCommand(WORD, WORD id, HWND, BOOL&)
{
    switch (id) {
        case ID_CONV_SAVE:
        case ID_CONV_SAVE_KEY:
            OnSave();
            break;
        case ID_CONV_SAVE_AS:
            SaveAs();
            break;
        case ID_CONV_SAVE_TO_SYNC:
            SaveToSyncFolder();
            break;
        case ID_CONV_OPEN:
        case ID_CONV_OPEN_KEY:
            OnOpenSaved();
            break;
        case ID_CONV_PRINT:
        case ID_CONV_PRINT_KEY:
            OnPrint();
            break;
        default:
            break;
    }
    return 0;
}

// Saving and printing need text in the transcript. Opening a saved file does not, so ID_CONV_OPEN
// is left out, and the received files depend on the file offers instead.
void CConversationWnd::EnableTranscriptItems(HMENU menu)
{
    const UINT state = MF_BYCOMMAND | (transcript_.GetTextLength() > 0 ? MF_ENABLED : MF_GRAYED);
    for (UINT command : {ID_CONV_SAVE, ID_CONV_SAVE_AS, ID_CONV_SAVE_TO_SYNC, ID_CONV_PRINT})
        EnableMenuItem(menu, command, state);
    EnableMenuItem(menu, ID_CONV_RECEIVED_FILES,
                   MF_BYCOMMAND | (fileOffers_.Count() > 0 ? MF_ENABLED : MF_GRAYED));
}

}  // namespace qpcl
