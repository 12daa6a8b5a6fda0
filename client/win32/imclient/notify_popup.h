// CNotifyPopup: the small window ("QPNotify") that slides up above the taskbar at the bottom right of
// the work area to announce the first message of a conversation, a contact coming online or going
// offline, or a notification an automation client asks for. It shows a caption picture, a status icon,
// a bold title, up to three centred lines of text and a footer; it leaves the topmost band after 1.5 s
// and slides out by itself after 10 s. A click on the footer opens the options at page 2, on the body
// the conversation (or calls the automation caller back), on the caption's right end it closes. The
// main window makes one at start-up and every notification reuses it; nothing is shown while sounds
// are muted. Showing is deferred through a posted message so that the caller is not held up by the
// animation. Main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

// The lines the popup draws of `text` in `width` pixels with the font selected into `dc`: the text
// before its first line break, at most three lines, broken at the last space before the first
// character that does not fit (the space dropped), else at that character; a third line that does not
// fit ends in "..." (only "..." when fewer than three characters fit).
std::vector<std::wstring> WrapPopupLines(HDC dc, const std::wstring& text, int width);
// The cell of strip 300 that the popup shows for a contact's presence state.
int PopupStateCell(QPPresenceState state);

class CNotifyPopup : public qpcom::WindowImpl {
  public:
    static constexpr UINT_PTR kHideTimer = 552;     // 10 s: slides out
    static constexpr UINT_PTR kTopmostTimer = 553;  // 1.5 s: leaves the topmost band
    static constexpr UINT kShowMessage = WM_USER + 28;
    static constexpr int kCaptionHeight = 22;
    static constexpr int kFooterHeight = 18;

    CNotifyPopup() = default;
    ~CNotifyPopup() override;

    // Makes the fonts and the hidden popup window; false when the window cannot be made.
    bool Create();
    void Destroy();

    // The first message of a conversation: title string 64 with the sender's name, the message text.
    void ShowMessage(IQPConference* conference, IQPReceiveInstantMessage* message, const std::wstring& text);
    // A contact came online (string 101) or went offline (string 102), with its state's icon.
    void ShowContactOnline(IQPContact* contact);
    void ShowContactOffline(IQPContact* contact);
    // The same for a contact known by its shown name: text `textId` (101 or 102).
    void ShowContactAlert(const std::wstring& displayName, QPPresenceState state, UINT textId);
    // An automation client's notification: its own title and text, cell `cell` of `bitmap` (the caller
    // keeps the bitmap alive until the next notification; null: cell 2 of strip 300), and the object
    // whose method 17 a click on the body calls (may be null).
    void ShowCustom(const std::wstring& title, const std::wstring& text, HBITMAP bitmap, int cell,
                    IDispatch* callback);
    // Slides in (after sliding out what was shown) and starts both timers.
    void Show();
    // Slides out, hides and stops both timers.
    void Hide();

    const std::wstring& Title() const { return title_; }
    const std::wstring& Text() const { return text_; }
    int IconCell() const { return iconCell_; }
    bool Hovering() const { return hover_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnLeftButtonUp)
        QP_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        QP_MESSAGE_HANDLER(kShowMessage, OnShowMessage)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowMessage(UINT, WPARAM, LPARAM, BOOL&);

    // Takes the content and posts the deferred show.
    void Notify(const std::wstring& title, const std::wstring& text, int cell);
    void UseStrip(HBITMAP bitmap);
    void KillTimers();

    CGdiHandle normalFont_;
    CGdiHandle boldFont_;
    CGdiHandle smallFont_;
    UINT_PTR hideTimer_ = 0;
    UINT_PTR topmostTimer_ = 0;
    bool hover_ = false;
    bool leaveTracking_ = false;
    CBitmapImage icon_;
    int iconCell_ = 2;
    qpcom::ComPtr<IQPConference> conference_;
    std::wstring text_;
    std::wstring title_;
    qpcom::ComPtr<IDispatch> callback_;
};

// The main window's popup while it exists, else null (the main window sets it). Setting it also fills
// the contact list's alert hooks (contact_popups.h); clearing it empties them.
CNotifyPopup* MainNotifyPopup();
void SetMainNotifyPopup(CNotifyPopup* popup);
// For the contact list's came-online and went-offline alerts: the main window's popup shows
// `displayName` with text `textId` (IDS_CAME_ONLINE or IDS_WENT_OFFLINE) and the icon of `state`;
// nothing without a popup or while muted.
void ShowContactAlert(const std::wstring& displayName, QPPresenceState state, UINT textId);

}  // namespace qpcl
