// CTrayIcon: the shell calls of the notification-area icon.
#include "client/win32/imclient/tray_icon.h"

#include <shellapi.h>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

constexpr size_t kTipLength = 63;  // the shell's first layout holds 64 characters with the terminator

// The shell's first layout of the notification data: window, id, flags, callback, icon, tip.
NOTIFYICONDATAW Data(HWND window, UINT flags)
{
    NOTIFYICONDATAW data{};
    data.cbSize = NOTIFYICONDATAW_V1_SIZE;
    data.hWnd = window;
    data.uID = CTrayIcon::kIconId;
    data.uFlags = flags;
    return data;
}

}  // namespace

UINT TrayIconId(QPPresenceState state)
{
    switch (state) {
        case QPPrsOffline:
            return IDI_TRAY_OFFLINE;
        case QPPrsBusy:
            return IDI_TRAY_BUSY;
        case QPPrsAway:
        case QPPrsIdle:
            return IDI_TRAY_AWAY;
        case QPPrsAvailable:
            return IDI_TRAY_AVAILABLE;
        default:
            return 0;
    }
}

std::wstring ComposeTrayTip(QPPresenceState state, const std::wstring& status)
{
    std::wstring shown = status;
    if (state == QPPrsAvailable && shown.empty()) shown = LoadResString(IDS_STATE_AVAILABLE);
    const std::wstring product = GetProductName();
    std::wstring tip = FormatText(LoadResString(IDS_TRAY_TIP_FORMAT), 1024, product.c_str(), shown.c_str());
    if (tip.size() > kTipLength) tip.resize(kTipLength);
    return tip;
}

void CTrayIcon::Init(HWND window, UINT callbackMessage)
{
    window_ = window;
    callbackMessage_ = callbackMessage;
    Add(callbackMessage);
    Update(QPPrsAvailable, LoadResString(IDS_STATE_AVAILABLE));
}

void CTrayIcon::Add(UINT callbackMessage)
{
    NOTIFYICONDATAW data = Data(window_, NIF_MESSAGE);
    data.uCallbackMessage = callbackMessage;
    shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE || shown_;
}

void CTrayIcon::Update(QPPresenceState state, const std::wstring& status)
{
    tip_ = ComposeTrayTip(state, status);
    iconId_ = TrayIconId(state);
    HICON icon = nullptr;
    if (iconId_ != 0) {
        // Not shared: the shell keeps its own copy, and this handle is destroyed after the call.
        const UINT flags = GetWindowsVersion() < 51 ? LR_VGACOLOR : 0;
        icon = static_cast<HICON>(
            LoadImageW(State().languageLibrary, MAKEINTRESOURCEW(iconId_), IMAGE_ICON, 16, 16, flags));
    }
    NOTIFYICONDATAW data = Data(window_, NIF_ICON | NIF_TIP);
    data.hIcon = icon;
    lstrcpynW(data.szTip, tip_.c_str(), static_cast<int>(kTipLength + 1));
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        // The shell lost the icon (it restarted): add it again and try once more.
        Add(callbackMessage_);
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }
    if (icon != nullptr) DestroyIcon(icon);
}

void CTrayIcon::Remove()
{
    NOTIFYICONDATAW data = Data(window_, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    shown_ = false;
}

}  // namespace qpcl
