// CTrayIcon: the client's one icon in the notification area (id 301). It shows the user's own presence
// and a tip of the product name with the status text; mouse actions on it come back to the owning
// window as the callback message. When the shell has lost the icon (it restarted), the next update adds
// it again. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

// The icon resource of a presence state (0: none, the icon shows no picture).
UINT TrayIconId(QPPresenceState state);
// The tip for a presence state and status text: string 104 with the product name and the status text
// (string 61 for available without a text), cut to 63 characters.
std::wstring ComposeTrayTip(QPPresenceState state, const std::wstring& status);

class CTrayIcon {
  public:
    static constexpr UINT kIconId = 301;

    CTrayIcon() = default;
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Keeps both, adds the icon and shows the available state.
    void Init(HWND window, UINT callbackMessage);
    // Adds the icon with the callback message only.
    void Add(UINT callbackMessage);
    // Sets picture and tip.
    void Update(QPPresenceState state, const std::wstring& status);
    // Deletes the icon.
    void Remove();

    // What the last update handed to the shell (the shell may have no visible tray to show them).
    const std::wstring& Tip() const { return tip_; }
    UINT IconId() const { return iconId_; }
    bool Shown() const { return shown_; }

  private:
    HWND window_ = nullptr;
    UINT callbackMessage_ = 0;
    std::wstring tip_;
    UINT iconId_ = 0;
    bool shown_ = false;
};

}  // namespace qpcl
