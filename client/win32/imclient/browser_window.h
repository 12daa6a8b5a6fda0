// CBrowserWnd: the HTML view of the main window's plug-in tabs (window class "QPBrowser"): the system's
// web browser control hosted in a child window, started on the program's own empty page (HTML resource
// 105) and navigated to a tab's address on request. Links the user follows inside a page (a navigation
// that carries a "Referer" header while no navigation of ours is pending) open in a separate browser
// window, so the tab keeps its page. CBrowserEventSink receives the control's events for it. When the
// control cannot be hosted the window is not created and the main window goes without an HTML view.
// Main thread.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <oaidl.h>

#include <optional>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/control_host.h"
#include "platform/com/event_sink.h"
#include "platform/com/window.h"

namespace qpcl {

class CBrowserWnd;

// The event sink: IDispatch for the control's default event interface, whose identifier the window
// records (DWebBrowserEvents2 until then). Method calls go to the window while it is attached.
class CBrowserEventSink : public qpcom::EventSinkBase<CBrowserEventSink, DIID_DWebBrowserEvents2> {
  public:
    CBrowserEventSink(CBrowserWnd* window, const IID& events) : window_(window), events_(events) {}
    // The window is gone: later events are answered and ignored.
    void Detach() { window_ = nullptr; }

    HRESULT QueryExtra(REFIID iid, void** out);
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    // riid other than IID_NULL: E_INVALIDARG; `result` (when given) is emptied; only method calls
    // (DISPATCH_METHOD) are served, others get DISP_E_MEMBERNOTFOUND; a served call answers S_OK.
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override;

  private:
    CBrowserWnd* window_;
    IID events_;
};

class CBrowserWnd : public qpcom::WindowImpl {
  public:
    static constexpr DISPID kBeforeNavigate2 = 250;
    static constexpr DISPID kNavigateComplete2 = 252;

    CBrowserWnd() = default;
    ~CBrowserWnd() override;

    // Creates the view as a child of `parent` (zero size); null when the control could not be hosted.
    HWND Create(HWND parent);
    // Navigates the view to `address` unless it is the current address (null stands for none); nothing
    // without a browser.
    void Navigate(const wchar_t* address);
    // Focuses the control's own window, or this window when the control names none.
    void SetFocusToBrowser();
    // Moves the focus to the next (or, with `backward`, the previous) text field of the page, wrapping
    // around; hidden inputs are skipped. Nothing without fields or a document.
    void FocusNextTextField(bool backward);
    // Runs the page's own delete command.
    void ExecDelete();
    // Posts WM_CHAR `character` to the innermost first child of this window.
    void PostChar(wchar_t character);
    // Detaches the sink from the control's connection point, when connected.
    void DisconnectEvents();
    // A control event with its parameters (as the sink receives them, last first): BeforeNavigate2
    // applies the view's rule, NavigateComplete2 ends our own navigation; other events do nothing.
    void OnBrowserEvent(DISPID id, DISPPARAMS* params);

    // The address the view shows or navigates to; none before the first navigation.
    const std::optional<std::wstring>& CurrentAddress() const { return currentAddress_; }
    // Set while a navigation of ours (or one without a Referer header) is pending.
    bool InPlace() const { return inPlace_; }
    IWebBrowser2* Browser() const { return browser_.Get(); }
    // The sink is attached to the control's event connection point.
    bool EventsConnected() const { return cookie_ != 0; }
    // The start page's address: "res://" + the program's path + "/105".
    static std::wstring StartAddress();

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    void BeforeNavigate(DISPPARAMS* params);

    qpcom::ControlHost host_;
    qpcom::ComPtr<IWebBrowser2> browser_;
    IID events_ = DIID_DWebBrowserEvents2;
    DWORD cookie_ = 0;
    qpcom::ComPtr<CBrowserEventSink> sink_;
    bool inPlace_ = false;
    std::optional<std::wstring> currentAddress_;
};

}  // namespace qpcl
