// CAvailButton: the presence selector at the top of the main window (window class "QPAvail", control
// id 225): a painted bar with the user's status icon, name and status text, a lock when the connection
// is encrypted, and a drop-down arrow. A click opens the status menu (menu 287 with the status list
// above its own items); the chosen status (commands 517 + i) or the edit command 32795 goes to the
// owner as WM_COMMAND. BuildStatusMenu also fills the owner's other status menus. The painting is
// cached and renewed by a change of size or Invalidate with erase. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/window.h"

namespace qpcl {

// The menu text of status `name` with a mnemonic: the first character (spaces skipped) whose upper-case
// form is not yet in `used` is marked and its upper-case form added; when every one is taken, the first
// character is marked and `used` stays as it was. Every "&" of the name is doubled.
std::wstring MakeMnemonicText(const std::wstring& name, std::wstring& used);

class CAvailButton : public qpcom::WindowImpl {
  public:
    static constexpr UINT_PTR kMenuTimer = 652;
    static constexpr UINT_PTR kToolId = 60;
    static constexpr int kMaxStatuses = 20;

    CAvailButton() = default;
    ~CAvailButton() override;

    // Creates the child window in `owner` at `rect` with its fonts and tooltip; null on failure.
    HWND Create(HWND owner, const RECT& rect);
    // Replaces the status items (517-537) of `menu` by the status list of the logged-in user, the
    // current status radio-checked; without a user only removes them. Returns 1.
    int BuildStatusMenu(HMENU menu);
    // With `erase` the next paint renders anew; invalidates the whole window.
    void Invalidate(bool erase);

    // Where the menu opens, in client coordinates (set by the last rendering).
    int MenuPosition() const { return menuPosition_; }
    HWND Tooltip() const { return tooltip_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnRelay)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnRelay)
        QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRelay)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnLeftButtonUp)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnRightButtonUp)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnRightButtonUp)
        QP_MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnRelay(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRightButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);

    void Relay(UINT message, WPARAM wParam, LPARAM lParam);
    void OpenMenu(bool rightButton);
    void Render(HDC like, const RECT& client);
    void MakeStatusIcons();
    void DeleteStatusIcons();

    CGdiHandle nameFont_;
    CGdiHandle statusFont_;
    int menuPosition_ = 0;
    UINT_PTR menuTimer_ = 0;
    HWND owner_ = nullptr;
    HWND tooltip_ = nullptr;
    bool menuJustClosed_ = false;
    bool menuOpen_ = false;
    HBITMAP statusIcons_[4] = {};  // normal, busy, away, offline
    RECT cachedRect_{};
    CGdiHandle cached_;
};

}  // namespace qpcl
