// CCaptionPane: a side pane of the conversation window (window class "QPDropDown"): a coloured caption
// (button 4401, owner-drawn with a bold title and an expand picture) over one hosted child (id 4402).
// A click on the caption flips the expanded flag and sends WM_USER+18 to the owner, which lays its panes
// out again; the pane itself only places the caption and the child in its client area. The owner sets
// the public fields before creating the window. Base of the participants pane and the action bar.
// Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/window.h"

namespace qpcl {

// Sent (both parameters 0) to a caption pane's owner when the caption was clicked.
constexpr UINT WM_CAPTION_PANE_TOGGLED = WM_USER + 18;

class CCaptionPane : public qpcom::WindowImpl {
  public:
    CCaptionPane();
    ~CCaptionPane() override = default;

    // Creates the pane as a child of `parent` (style 0x56000000); null on failure.
    HWND CreatePane(HWND parent, const RECT& rect) { return Create(parent, rect, nullptr, 0x56000000); }

    // Owner-drawn: the text drawn at the next paint; otherwise the caption button's text.
    void SetCaption(const wchar_t* text);
    const std::wstring& Caption() const { return caption_; }
    // The hosted child's background; the new brush (the pane keeps it).
    HBRUSH SetBackColor(COLORREF color);
    void SetCaptionColors(COLORREF background, COLORREF text);
    // Repaints the caption and the hosted child (without erasing).
    void Invalidate();
    HWND CaptionButton() const { return captionButton_.Handle(); }
    HWND HostedChild() const { return hostedChild_; }
    COLORREF BackColor() const { return backColor_; }

    // Set by the owner before the window exists.
    bool separatorLine = false;  // with Windows colours, picture 545 along the caption's top row
    bool expanded = false;       // the hosted child shows below the caption
    bool ownerDrawnCaption = false;
    bool fill = false;           // expanded, the child takes all the height below the caption
    HWND owner = nullptr;        // receives WM_CAPTION_PANE_TOGGLED
    int contentHeight = 0;       // the child's height when expanded and not filling
    int captionHeight = 0;
    int buttonWidth = 0;         // the action bar's button width

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
        QP_MESSAGE_HANDLER(WM_COMMAND, OnToggleClick)
        QP_MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    QP_ALT_MSG_MAP(2)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnCaptionErase)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnSetCursor)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

    // The pane's handlers, for the maps of derived panes too.
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnToggleClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCaptionErase(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);

    // A derived pane that makes its own content sets it here before the pane's creation runs.
    HWND hostedChild_ = nullptr;

  private:
    void DrawCaption(const DRAWITEMSTRUCT& item);

    std::wstring caption_;
    COLORREF backColor_ = 0xFFFFFF;
    COLORREF captionBack_ = 0xC2A66E;
    COLORREF captionText_ = 0xFFFFFF;
    CGdiHandle backBrush_;
    CGdiHandle captionBrush_;
    CGdiHandle captionFont_;
    qpcom::ContainedWindow captionButton_{this, 2};
};

}  // namespace qpcl
