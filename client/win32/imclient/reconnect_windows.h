// The two children of the main window that show a lost connection: the reconnect link (a link button
// whose caption is a user name over "Reconnect" or "Log in"; a click sends command 491 to the main
// window) and the reconnect status window ("QPReconnect"), which shows the countdown to the next
// automatic attempt, or that an attempt runs. The main window creates, places and drives them. Main
// thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/link_button.h"
#include "platform/com/window.h"

namespace qpcl {

class CReconnectLink : public CLinkButton {
  public:
    enum Mode { kReconnect, kLogIn };

    // Creates the link (control 491, strip 492 with 32-pixel cells, transparent over the parent).
    HWND Create(HWND parent);
    // Reconnect mode keeps the user text; log-in mode takes the cached log-in's user ID as user text.
    void SetMode(Mode mode);
    void SetUserText(const std::wstring& text);
    Mode CurrentMode() const { return mode_; }
    // The caption: the user text, two blanks and a line feed, then the mode's text; the mode's text alone
    // when the user text is empty.
    std::wstring Caption() const;
    void UpdateText();

  private:
    Mode mode_ = kReconnect;
    std::wstring userText_;
};

class CReconnectWnd : public qpcom::WindowImpl {
  public:
    HWND Create(HWND parent);
    // Shows "reconnecting in `seconds`" (0: "reconnecting") and repaints.
    void SetCountdown(int seconds);
    // Hides the text and repaints.
    void Stop();
    int Count() const { return count_; }
    bool TextShown() const { return !textHidden_; }
    // What the window draws now (empty while hidden).
    std::wstring ShownText() const;

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_NCPAINT, OnNcPaint)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

    int count_ = 0;
    bool textHidden_ = true;
    CGdiHandle font_;
};

}  // namespace qpcl
