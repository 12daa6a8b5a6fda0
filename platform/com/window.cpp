// Routing of window messages to their objects, window class registration and subclassing.
#include "platform/com/window.h"

#include <mutex>

// The linker puts this symbol at the start of the module, so its address is the module's handle,
// also inside a DLL.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace qpcom {

namespace {

// The property that links a window to its object.
constexpr wchar_t kObjectProperty[] = L"QPComWindowObject";

// The object whose window this thread is creating: it takes the window's first message, whatever
// message that is (WM_GETMINMAXINFO comes before WM_NCCREATE).
thread_local RoutedWindow* t_creating = nullptr;

HINSTANCE OwnInstance()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

}  // namespace

// Registers at most once: later calls return the stored atom, or 0 again after a failure. The call
// that finds no base class returns without setting *baseProcedure, so callers must check the atom
// first.
ATOM WindowClass::Register(WNDPROC procedure, WNDPROC* baseProcedure)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!tried) {
        tried = true;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        if (baseClass != nullptr) {
            if (!GetClassInfoExW(nullptr, baseClass, &wc) && !GetClassInfoExW(OwnInstance(), baseClass, &wc))
                return 0;
            baseProc = wc.lpfnWndProc;
            // CS_GLOBALCLASS goes so that the superclass stays local to this module; `style` adds
            // to the base's bits.
            wc.style = (wc.style & ~CS_GLOBALCLASS) | style;
            if (cursor != nullptr) wc.hCursor = cursor;
            if (background != nullptr) wc.hbrBackground = background;
        } else {
            wc.style = style;
            wc.hCursor = cursor;
            wc.hbrBackground = background;
        }
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = OwnInstance();
        wc.lpszClassName = name;
        atom = RegisterClassExW(&wc);
        if (atom == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
            WNDCLASSEXW existing{};
            existing.cbSize = sizeof existing;
            // On success GetClassInfoExW returns the class atom, though its type is BOOL.
            atom = static_cast<ATOM>(GetClassInfoExW(OwnInstance(), name, &existing));
        }
    }
    *baseProcedure = baseProc;
    return atom;
}

RoutedWindow::~RoutedWindow()
{
    // An object that goes before its window leaves the window to the procedure beneath.
    if (hwnd_ != nullptr && ::IsWindow(hwnd_)) {
        if (subclassed_) {
            UnsubclassWindow();
        } else {
            // Without the property Procedure can no longer reach the object being destroyed.
            RemovePropW(hwnd_, kObjectProperty);
            if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC)) == Procedure)
                SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(below_));
        }
    }
    if (t_creating == this) t_creating = nullptr;
}

RoutedWindow* RoutedWindow::FromHandle(HWND hwnd)
{
    return hwnd != nullptr ? static_cast<RoutedWindow*>(GetPropW(hwnd, kObjectProperty)) : nullptr;
}

void RoutedWindow::Attach(HWND hwnd)
{
    hwnd_ = hwnd;
    SetPropW(hwnd, kObjectProperty, this);
}

void RoutedWindow::AnnounceCreation(RoutedWindow* object)
{
    t_creating = object;
}

// Clearing the announcement keeps a window made by a handler during this creation from being
// attached to the same object.
RoutedWindow* RoutedWindow::TakeAnnounced()
{
    RoutedWindow* object = t_creating;
    t_creating = nullptr;
    return object;
}

// Returns the object to its windowless state, so it can create or subclass a window again.
void RoutedWindow::Detach()
{
    if (hwnd_ != nullptr) RemovePropW(hwnd_, kObjectProperty);
    hwnd_ = nullptr;
    subclassed_ = false;
    below_ = ::DefWindowProcW;
}

bool RoutedWindow::SubclassWindow(HWND hwnd)
{
    if (hwnd_ != nullptr || hwnd == nullptr || FromHandle(hwnd) != nullptr || !::IsWindow(hwnd)) return false;
    // Linked before the procedures are swapped, so that the first message through Procedure finds
    // the object.
    Attach(hwnd);
    below_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RoutedWindow::Procedure)));
    subclassed_ = true;
    return true;
}

HWND RoutedWindow::UnsubclassWindow()
{
    if (!subclassed_ || hwnd_ == nullptr) return nullptr;
    // Someone subclassed the window after us: taking our procedure out would cut them off.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC)) != &RoutedWindow::Procedure)
        return nullptr;
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(below_));
    // Copied first, since Detach clears hwnd_.
    HWND hwnd = hwnd_;
    Detach();
    return hwnd;
}

LRESULT RoutedWindow::DefaultProcedure(UINT message, WPARAM wParam, LPARAM lParam)
{
    // CallWindowProcW is needed because a procedure taken from SetWindowLongPtrW may be a
    // conversion handle between ANSI and Unicode rather than a callable address.
    return CallWindowProcW(below_, hwnd_, message, wParam, lParam);
}

HWND RoutedWindow::CreateRouted(WindowClass& cls, HWND parent, const RECT& rect, const wchar_t* text, DWORD style,
                                DWORD exStyle, HMENU menuOrId, void* createParam)
{
    if (hwnd_ != nullptr) return nullptr;
    WNDPROC base = nullptr;
    const ATOM atom = cls.Register(&RoutedWindow::Procedure, &base);
    if (atom == 0) return nullptr;
    // Set before CreateWindowExW, which already sends messages that fall through to it.
    below_ = base != nullptr ? base : ::DefWindowProcW;
    subclassed_ = false;
    AnnounceCreation(this);
    // The atom stands in for the class name. Width and height are differences: left 10 and right
    // 110 give 100.
    HWND hwnd = CreateWindowExW(exStyle, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), text, style, rect.left, rect.top, rect.right - rect.left,
                                rect.bottom - rect.top, parent, menuOrId, OwnInstance(), createParam);
    // Still set only when creation failed before any message arrived; left over, it would claim
    // the thread's next unrelated window.
    if (t_creating == this) t_creating = nullptr;
    return hwnd;
}

BOOL RoutedWindow::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, bool dialog)
{
    MSG msg{hwnd, message, wParam, lParam, 0, {}};
    // Saved on the stack because a handler can send this object another message; CurrentMessage is
    // then the inner one until it returns.
    const MSG* outer = current_;
    current_ = &msg;
    ++depth_;
    result = 0;
    BOOL handled = Route(message, wParam, lParam, result);
    if (!handled && !dialog) result = DefaultProcedure(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        destroyed_ = true;
        // A subclassed window gets its procedure back before it goes.
        if (subclassed_ &&
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &RoutedWindow::Procedure)
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(below_));
    }
    --depth_;
    current_ = outer;
    // The final message waits until the outermost message of this object has returned, so that a
    // handler that destroyed its own window never runs on a deleted object.
    if (destroyed_ && depth_ == 0) {
        // All members are settled before OnFinalMessage, which may delete the object; after it
        // only the local `handled` is read.
        destroyed_ = false;
        Detach();
        OnFinalMessage(hwnd);
    }
    return handled;
}

LRESULT CALLBACK RoutedWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    RoutedWindow* self = FromHandle(hwnd);
    if (self == nullptr) {
        self = TakeAnnounced();
        // Windows without an object, such as one already detached, get the system's default
        // handling.
        if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
        self->Attach(hwnd);
    }
    LRESULT result = 0;
    self->Dispatch(hwnd, message, wParam, lParam, result, false);
    return result;
}

}  // namespace qpcom
