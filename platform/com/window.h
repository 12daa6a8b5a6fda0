// The window half of our class library: window objects that route every message through one message
// map (with alternate maps 1, 2 ... for the children they subclass), window classes and superclasses,
// subclassed windows, and the final-message hook. A window finds its object through a window property,
// so objects work at any pointer width, on whichever thread creates their window.
//
// A window object lives on the thread that created (or subclassed) its window; nothing here is locked
// except the one-time registration of window classes, which any thread may trigger.
#pragma once

#include <windows.h>

namespace qpcom {

// A message map: the handlers of one object, picked by map number (0 the object's own window, other
// numbers the children it subclasses). Returns TRUE and sets `result` when a handler took the message.
class MessageMap {
  public:
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId) = 0;

  protected:
    ~MessageMap() = default;
};

// A window handle with a few thin calls.
class Window {
  public:
    Window() = default;
    explicit Window(HWND hwnd) : hwnd_(hwnd) {}
    HWND Handle() const { return hwnd_; }
    operator HWND() const { return hwnd_; }
    bool IsWindow() const { return hwnd_ != nullptr && ::IsWindow(hwnd_); }
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return SendMessageW(hwnd_, message, wParam, lParam);
    }
    BOOL Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return PostMessageW(hwnd_, message, wParam, lParam);
    }
    BOOL Destroy() { return DestroyWindow(hwnd_); }
    HWND Parent() const { return GetParent(hwnd_); }
    int ControlId() const { return GetDlgCtrlID(hwnd_); }
    RECT ClientRect() const
    {
        RECT r{};
        GetClientRect(hwnd_, &r);
        return r;
    }

  protected:
    HWND hwnd_ = nullptr;
};

// A registered window class: our own, or a superclass of an existing one (`baseClass`), whose unhandled
// messages go to the base class's procedure. Registered on first use, once per process.
struct WindowClass {
    const wchar_t* name;
    UINT style = 0;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    const wchar_t* baseClass = nullptr;

    // The class atom (0 when registration failed); `baseProcedure` gets the procedure that unhandled
    // messages go to.
    ATOM Register(WNDPROC procedure, WNDPROC* baseProcedure);

    ATOM atom = 0;
    WNDPROC baseProc = nullptr;
    bool tried = false;
};

// What every routed window shares: the handle, the procedure that takes unhandled messages, and the
// bookkeeping that lets a handler destroy its own window safely (the final message waits until the
// outermost message of the object has returned).
class RoutedWindow : public Window {
  public:
    RoutedWindow() = default;
    RoutedWindow(const RoutedWindow&) = delete;
    RoutedWindow& operator=(const RoutedWindow&) = delete;
    virtual ~RoutedWindow();

    // Subclasses an existing window: its messages come to this object first; false when this object
    // already has a window or `hwnd` is routed to another object.
    bool SubclassWindow(HWND hwnd);
    // Gives a subclassed window its former procedure back; the handle, or null when it cannot.
    HWND UnsubclassWindow();

    // Passes the current message on to the procedure beneath (class default, base class or former
    // procedure).
    LRESULT DefaultProcedure(UINT message, WPARAM wParam, LPARAM lParam);
    // The message being routed (null outside routing).
    const MSG* CurrentMessage() const { return current_; }

    // The routed object of a window, or null.
    static RoutedWindow* FromHandle(HWND hwnd);

  protected:
    // One message for this object; TRUE when handled.
    virtual BOOL Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    // Routes one message with the depth bookkeeping; unhandled messages of a window (not of a dialog,
    // whose system procedure does that) go to DefaultProcedure. TRUE when a handler took it.
    BOOL Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, bool dialog);
    // After the last message (WM_NCDESTROY) of the window; the object may delete itself here.
    virtual void OnFinalMessage(HWND) {}

    // Creates a window of `cls` routed to this object (`cls` registered on first use).
    HWND CreateRouted(WindowClass& cls, HWND parent, const RECT& rect, const wchar_t* text, DWORD style,
                      DWORD exStyle, HMENU menuOrId, void* createParam);

    // The procedure of every routed window class and subclassed window.
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Attaches this object to the window whose creation on this thread it announced.
    void Attach(HWND hwnd);
    static void AnnounceCreation(RoutedWindow* object);
    // The object announced on this thread and not yet attached (taken: the announcement ends), or null.
    static RoutedWindow* TakeAnnounced();

    WNDPROC below_ = ::DefWindowProcW;
    bool subclassed_ = false;

  private:
    void Detach();

    const MSG* current_ = nullptr;
    int depth_ = 0;
    bool destroyed_ = false;
};

// A window object with its own window class and message map 0. A class names its window class in
// WindowClassInfo and its handlers between QP_BEGIN_MSG_MAP and QP_END_MSG_MAP.
class WindowImpl : public RoutedWindow, public MessageMap {
  public:
    // Creates the window (its class registered on first use); null on failure.
    HWND Create(HWND parent, const RECT& rect, const wchar_t* text = nullptr, DWORD style = 0, DWORD exStyle = 0,
                UINT_PTR menuOrId = 0, void* createParam = nullptr)
    {
        return CreateRouted(WindowClassInfo(), parent, rect, text, style, exStyle, reinterpret_cast<HMENU>(menuOrId),
                            createParam);
    }

  protected:
    // The class of this object's windows: one static WindowClass per C++ class.
    virtual WindowClass& WindowClassInfo() = 0;
    BOOL Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        return ProcessWindowMessage(hwnd_, message, wParam, lParam, result, 0);
    }
};

// A child window that belongs to another object: its messages go to the owner's message map under
// `mapId`, unhandled ones to the child's own class. Made by Create (a window of a class or superclass)
// or by SubclassWindow of an existing child.
class ContainedWindow : public RoutedWindow {
  public:
    ContainedWindow(MessageMap* owner, DWORD mapId) : owner_(owner), mapId_(mapId) {}

    // Creates the child as a window of `cls` (usually a superclass of a system control).
    HWND Create(WindowClass& cls, HWND parent, const RECT& rect, const wchar_t* text, DWORD style, DWORD exStyle,
                UINT_PTR id)
    {
        return CreateRouted(cls, parent, rect, text, style, exStyle, reinterpret_cast<HMENU>(id), nullptr);
    }
    // Routes to another map from now on.
    void SwitchMap(DWORD mapId) { mapId_ = mapId; }

  protected:
    BOOL Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        return owner_->ProcessWindowMessage(hwnd_, message, wParam, lParam, result, mapId_);
    }

  private:
    MessageMap* owner_;
    DWORD mapId_;
};

}  // namespace qpcom

// Message-map macros: an ordered list of entries, the first that matches handles the message. A handler
// returns the message's result and may clear `handled` to let the message go on down the list. Maps
// after QP_ALT_MSG_MAP(n) serve the children routed with map number n.
//   LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
//   LRESULT OnCommand(WORD code, WORD id, HWND control, BOOL& handled);
//   LRESULT OnNotify(int id, NMHDR* header, BOOL& handled);
#define QP_BEGIN_MSG_MAP()                                                                                 \
    BOOL ProcessWindowMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,       \
                              DWORD dwMsgMapID) override                                                  \
    {                                                                                                      \
        (void)hwnd;                                                                                        \
        BOOL bHandled = TRUE;                                                                              \
        (void)bHandled;                                                                                    \
        (void)lResult;                                                                                     \
        switch (dwMsgMapID) {                                                                              \
        case 0:
#define QP_ALT_MSG_MAP(n)                                                                                  \
    break;                                                                                                 \
    case n:
#define QP_MESSAGE_HANDLER(msg, func)                                                                      \
    if (uMsg == (msg)) {                                                                                   \
        bHandled = TRUE;                                                                                   \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                    \
        if (bHandled) return TRUE;                                                                         \
    }
#define QP_MESSAGE_RANGE_HANDLER(first, last, func)                                                        \
    if (uMsg >= (first) && uMsg <= (last)) {                                                               \
        bHandled = TRUE;                                                                                   \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                    \
        if (bHandled) return TRUE;                                                                         \
    }
#define QP_COMMAND_ID_HANDLER(id, func)                                                                    \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                                    \
        bHandled = TRUE;                                                                                   \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);          \
        if (bHandled) return TRUE;                                                                         \
    }
#define QP_COMMAND_RANGE_HANDLER(first, last, func)                                                        \
    if (uMsg == WM_COMMAND && LOWORD(wParam) >= (first) && LOWORD(wParam) <= (last)) {                     \
        bHandled = TRUE;                                                                                   \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);          \
        if (bHandled) return TRUE;                                                                         \
    }
#define QP_NOTIFY_CODE_HANDLER(notifyCode, func)                                                           \
    if (uMsg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == static_cast<UINT>(notifyCode)) {    \
        bHandled = TRUE;                                                                                   \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);              \
        if (bHandled) return TRUE;                                                                         \
    }
#define QP_CHAIN_MSG_MAP(Base)                                                                             \
    if (Base::ProcessWindowMessage(hwnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) return TRUE;
#define QP_END_MSG_MAP()                                                                                   \
    break;                                                                                                 \
    default:                                                                                               \
        break;                                                                                             \
        }                                                                                                  \
        return FALSE;                                                                                      \
    }
