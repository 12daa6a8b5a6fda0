// CLinkButton: the client's owner-painted command link (window class "QPAction"): a picture from a strip
// of the language library (or a ".bmp" file) and a caption, painted flat, whose caption changes colour
// under the mouse. A click sends a command to the parent (kind 0), opens a target with the shell
// (kind 1) or calls an exported function of a library named by an absolute path (kind 2). The owner
// sets a button up with the setters, creates its window (child, visible, tab stop, the command id as
// control id) and moves it. The painting is cached and renewed only by a change of size, a
// transparent background, or Invalidate with erase. Main thread.
#pragma once

#include <windows.h>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/main_messages.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

class CLinkButton : public qpcom::WindowImpl {
  public:
    enum ActionKind { kCommand = 0, kOpen = 1, kCallLibrary = 2 };
    // How the caption is laid out in a client rectangle.
    struct Layout {
        RECT text;    // where the caption is drawn
        UINT flags;   // DrawText flags
    };

    CLinkButton() = default;

    // Setters (text setters raise E_OUTOFMEMORY as ComError when the text cannot be copied).
    void SetText(const wchar_t* text);
    void SetTextById(UINT id);
    void SetOpenTarget(const wchar_t* target);
    void SetLibraryAction(const wchar_t* library, const wchar_t* function);
    void SetImageBitmapId(int id) { imageStripId_ = id; }
    void SetImageWidth(int width) { imageCellWidth_ = width; }
    // Cuts cell `index` of the picture strip of the language library as the picture.
    void SetImageIndex(int index);
    // The picture of a ".bmp" file (none when unreadable); null keeps the picture and only clears the
    // strip id.
    void SetImageFile(const wchar_t* path);
    void SetImageNoMirror(bool on) { imageNoMirror_ = on; }
    void SetActionKind(int kind) { actionKind_ = kind; }
    void SetTransparent(bool on) { transparent_ = on; }
    void SetBackColor(COLORREF color)
    {
        customBackground_ = true;
        backColor_ = color;
    }
    // With `erase` the next paint renders anew; invalidates the whole window.
    void Invalidate(bool erase);

    // The caption on one line: width (with the picture area) and height.
    void MeasureSingleLine(int* width, int* height);
    // The caption wrapped between the picture area and `right`: its right edge and height.
    void MeasureWrapped(int right, int* outRight, int* outHeight);

    // The caption's layout in `client`, measured with the button's font selected into `dc`.
    Layout ComputeLayout(HDC dc, const RECT& client) const;
    // The part of the window a click acts on: the caption's rectangle extended to x 0.
    RECT HitRect();

    int commandId = 0;  // control id and command of kind 0; the owner writes it
    const wchar_t* Caption() const { return caption_.Text(); }
    int ActionKind() const { return actionKind_; }

    bool IsPressed() const { return pressed_; }
    bool IsHovered() const { return hover_; }
    HBITMAP Picture() const { return picture_.Bitmap(); }
    int ImageStripId() const { return imageStripId_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnSwallow)
        QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnSwallow)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnSwallow)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDown)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnButtonUp)
        QP_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSwallow(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);

    void Render(HDC like, const RECT& client);
    void RunAction();
    RECT ParentArea() const;

    bool customBackground_ = false;
    bool transparent_ = false;
    bool imageNoMirror_ = false;
    COLORREF backColor_ = 0xECEEED;
    CGdiHandle font_;
    bool pressed_ = false;
    bool captured_ = false;
    bool hover_ = false;
    bool leaveTracking_ = false;
    int imageStripId_ = 395;
    int imageIndex_ = 0;
    int imageCellWidth_ = 16;
    int actionKind_ = kCommand;
    qpcom::Bstr caption_;
    qpcom::Bstr openTarget_;
    qpcom::Bstr libraryPath_;
    qpcom::Bstr functionName_;
    RECT cachedRect_{};
    CGdiHandle cached_;
    CGdiHandle picture_;
};

// True for "X:\..." and "\\server\..." paths, the only ones a link button loads a library from.
bool IsAbsolutePath(const wchar_t* path);

}  // namespace qpcl
