// The in-place rename editor of the contact tree (contact_rename_edit.h).
#include "client/win32/imclient/contact_rename_edit.h"

namespace qpcl {

// Turns the key, focus and end-edit messages of an edit box into one commit or cancel, with done_
// as the shared guard that Create clears and both endings set before the window goes.
qpcom::WindowClass& CContactRenameEdit::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPContactRename", 0, nullptr, nullptr, L"EDIT"};
    return cls;
}

HWND CContactRenameEdit::Create(HWND tree, const RECT& rect)
{
    done_ = false;
    return WindowImpl::Create(tree, rect, nullptr, WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, kRenameEditId);
}

LRESULT CContactRenameEdit::OnKeyDown(UINT, WPARAM key, LPARAM, BOOL& handled)
{
    if (key == VK_RETURN) Commit();
    else if (key == VK_ESCAPE) Cancel();
    else handled = FALSE;
    return 0;
}

LRESULT CContactRenameEdit::OnCommitMessage(UINT message, WPARAM, LPARAM, BOOL& handled)
{
    // The edit control still sees the focus leave, so that its caret goes.
    handled = message != WM_KILLFOCUS;
    Commit();
    return 0;
}

void CContactRenameEdit::Commit()
{
    if (done_ || !IsWindow()) return;
    // Set before the notification and the destruction, because either can take the focus away, and
    // that WM_KILLFOCUS calls Commit again.
    done_ = true;
    wchar_t text[259] = {};
    GetWindowTextW(hwnd_, text, 259);
    NMTVDISPINFOW notice{};
    notice.hdr.hwndFrom = hwnd_;
    notice.hdr.idFrom = kRenameEditId;
    notice.hdr.code = TVN_ENDLABELEDITW;
    notice.item.mask = TVIF_TEXT;
    notice.item.pszText = text;
    HWND tree = GetParent(hwnd_);
    SendMessageW(tree, WM_NOTIFY, kRenameEditId, reinterpret_cast<LPARAM>(&notice));
    // The tree may have destroyed the editor while it handled the notification.
    if (IsWindow()) DestroyWindow(hwnd_);
}

void CContactRenameEdit::Cancel()
{
    if (!IsWindow()) return;
    // Without this, the focus loss during destruction would commit the text.
    done_ = true;
    DestroyWindow(hwnd_);
}

}  // namespace qpcl
