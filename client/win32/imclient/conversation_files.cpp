// File offers in a conversation window: the file picker, the send limit, the hand-over to the provider's
// file-transfer object, and how an offer received from a participant shows in the transcript, the
// history and the status bar, with its sound and flashing.
#include <windows.h>

#include <commdlg.h>

#include <string>

#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

constexpr DWORD kPickerFlags = OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK |
                               OFN_NOCHANGEDIR | OFN_HIDEREADONLY;

// The picker's OK button reads as sending.
UINT_PTR CALLBACK SendFileHook(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_INITDONE) {
        const std::wstring text = LoadResString(IDS_SEND_FILE_BUTTON);
        SendMessageW(GetParent(dialog), CDM_SETCONTROLTEXT, IDOK, reinterpret_cast<LPARAM>(text.c_str()));
    }
    return 0;
}

// A language-library text (wsprintf rules) with a text, a number and a text; at most 1024 characters.
std::wstring FormatOffer(UINT id, const wchar_t* first, long second, const wchar_t* third)
{
    wchar_t buffer[1025] = {};
    wsprintfW(buffer, LoadResString(id).c_str(), first, second, third);
    return buffer;
}

}  // namespace

bool CConversationWnd::OnSendFile(bool fromSyncFolder)
{
    const std::wstring filter = FileFilter({{IDS_FILTER_ALL_FILES, L"*.*"}});
    const std::wstring folder = fromSyncFolder ? GetSyncFolder() : std::wstring();
    const std::wstring title = LoadResString(IDS_SEND_FILE_TITLE);
    wchar_t file[260] = {};
    OPENFILENAMEW dialog = FileDialog(filter, file, 260, folder, title, kPickerFlags);
    dialog.lpfnHook = SendFileHook;
    if (!GetSaveFileNameW(&dialog)) return false;
    return SendFile(file);
}

bool CConversationWnd::SendFile(const wchar_t* path)
{
    if (!conference_ || path == nullptr) return false;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) return false;
    qpcom::ComPtr<IQPFileTransfer> file;
    wrap::CreateFile(conference_.Get(), file.Out());
    if (!file) return false;
    long sendLimit = 0, receiveLimit = 0;
    wrap::GetSizeLimits(file.Get(), &sendLimit, &receiveLimit);
    const ULONGLONG size = (static_cast<ULONGLONG>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    // A limit of 0 is a policy without a maximum, as the provider itself takes it.
    if (sendLimit > 0 && size > static_cast<ULONGLONG>(sendLimit) * 1024) {
        const std::wstring bytes = std::to_wstring(size);
        wchar_t text[1025] = {};
        wsprintfW(text, LoadResString(IDS_FILE_TOO_LARGE).c_str(), path, bytes.c_str(), sendLimit);
        ShowMessageBoxEx(text, MB_ICONINFORMATION);
        return false;
    }
    // The wrappers show the provider's reason for a refusal.
    if (FAILED(wrap::SetName(file.Get(), path)) || FAILED(wrap::Send(file.Get()))) return false;
    ShowMessageBoxEx(L"\"Send File\" is not completely implemented yet.", 0);
    return true;
}

void CConversationWnd::ShowFileOffer(IQPFileTransfer* offer, bool newWindow, DATE time)
{
    if (offer == nullptr) return;
    if (IsIconic(hwnd_)) SendMessageW(hwnd_, WM_SYSCOMMAND, SC_RESTORE, 0);
    const std::wstring sender = wrap::GetSenderID(offer).Text();
    const std::wstring name = wrap::GetName(offer).Text();
    const long size = wrap::GetSize(offer);
    const std::wstring shownName = participants_.GetName(participants_.IndexOf(sender));
    if (!transcript_.AppendPictureCell(IDB_CONVERSATION_STRIP, 7, 5)) return;
    const std::wstring notice = FormatOffer(IDS_FILE_OFFERED, name.c_str(), size, shownName.c_str());
    transcript_.AppendLine(notice);
    // The whole user ID: an empty or shorter sender ID is somebody else's.
    const bool own = !sender.empty() && lstrcmpiW(sender.c_str(), ownUserId_.c_str()) == 0;
    history_.Add(0.0, notice.c_str(), ownNameText_);
    if (!own) ShowArrivalTime(time);
    PlayIncomingSound(own, newWindow);
    PostMessageW(hwnd_, WM_CONV_FLASH, 0, 0);
    if (IsIconic(hwnd_)) arrivedWhileMinimised_ = true;
    if (own) SetFocus(compose_.Handle());
}

LRESULT CConversationWnd::OnSendFileCommand(WORD, WORD id, HWND, BOOL&)
{
    OnSendFile(id == ID_CONV_SEND_SYNC_FILE);
    return 0;
}

LRESULT CConversationWnd::OnFileDropped(UINT, WPARAM, LPARAM path, BOOL&)
{
    return SendFile(reinterpret_cast<const wchar_t*>(path)) ? 1 : 0;
}

}  // namespace qpcl
