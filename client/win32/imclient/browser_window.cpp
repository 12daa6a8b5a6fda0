// The HTML view of plug-in tabs (browser_window.h).
#include "client/win32/imclient/browser_window.h"

#include <mshtml.h>

#include <vector>

#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

namespace {

// The group of the page's own editing commands (CGID_MSHTML).
constexpr GUID kMshtmlCommands = {0xDE4BA900, 0x59CA, 0x11CF, {0x95, 0x92, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr DWORD kDeleteCommand = 17;
constexpr LONG kOpenInNewWindow = 1;

// A by-reference VARIANT argument's target (the control passes most BeforeNavigate2 arguments so).
VARIANT* Target(VARIANT* v)
{
    while (v != nullptr && V_VT(v) == (VT_BYREF | VT_VARIANT)) v = V_VARIANTREF(v);
    // By-reference strings and numbers come back as they are, so callers handle both the direct
    // and the by-reference form.
    return v;
}

// The text a VARIANT argument holds, or none.
std::optional<std::wstring> TextOf(VARIANT* v)
{
    v = Target(v);
    if (v == nullptr) return std::nullopt;
    // A null BSTR is an empty string, and SysStringLen gives 0 for it; other types yield none
    // instead, which callers can tell apart.
    if (V_VT(v) == VT_BSTR) return std::wstring(V_BSTR(v) ? V_BSTR(v) : L"", SysStringLen(V_BSTR(v)));
    if (V_VT(v) == (VT_BYREF | VT_BSTR) && V_BSTRREF(v) != nullptr)
        return std::wstring(*V_BSTRREF(v) ? *V_BSTRREF(v) : L"", SysStringLen(*V_BSTRREF(v)));
    return std::nullopt;
}

// The string value of an element's attribute, or none.
std::optional<std::wstring> AttributeOf(IHTMLElement* element, const wchar_t* name)
{
    qpcom::Variant value;
    qpcom::Bstr attribute(name);
    if (element == nullptr || FAILED(element->getAttribute(attribute.Get(), 0, &value)) || V_VT(&value) != VT_BSTR)
        return std::nullopt;
    return std::wstring(V_BSTR(&value) ? V_BSTR(&value) : L"");
}

}  // namespace

HRESULT CBrowserEventSink::QueryExtra(REFIID iid, void** out)
{
    // The event interface is known only at run time, so it is compared here; the control then
    // calls it through plain IDispatch.
    if (iid != events_) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP CBrowserEventSink::GetTypeInfoCount(UINT* count)
{
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CBrowserEventSink::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO*, UINT*)
{
    if (riid != IID_NULL) return E_INVALIDARG;
    // Done before the flags test, so a call rejected there also leaves an empty result.
    if (result != nullptr) VariantInit(result);
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    return qpcom::Guarded([&] {
        // Null once the window has detached; the control may still hold the sink then.
        if (window_ != nullptr) window_->OnBrowserEvent(id, params);
        return S_OK;
    });
}

qpcom::WindowClass& CBrowserWnd::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPBrowser", 0, LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)), nullptr};
    return cls;
}

CBrowserWnd::~CBrowserWnd()
{
    // The sink is reference counted and can outlive the window, so its plain pointer must be
    // cleared.
    if (sink_) sink_->Detach();
}

std::wstring CBrowserWnd::StartAddress()
{
    wchar_t path[261] = {};
    // One element less than the buffer holds, so a cut path still ends in the zero set above.
    GetModuleFileNameW(nullptr, path, 260);
    wchar_t number[16];
    wsprintfW(number, L"%0d", IDR_BROWSER_START_PAGE);
    return std::wstring(L"res://") + path + L"/" + number;
}

HWND CBrowserWnd::Create(HWND parent)
{
    return WindowImpl::Create(parent, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              0);
}

LRESULT CBrowserWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    // Returning -1 from WM_CREATE makes the window creation fail, which is how Create comes to
    // return null.
    if (FAILED(host_.Create(hwnd_, CLSID_WebBrowser)) || host_.Control() == nullptr) return -1;
    if (FAILED(host_.Control()->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(browser_.Out())))) {
        host_.Destroy();
        return -1;
    }
    // Without class information there are no events: links then replace the page in the view.
    IID events{};
    if (SUCCEEDED(qpcom::FindDefaultSourceInterface(host_.Control(), &events))) {
        // Stored before the sink is made, because the sink copies it, and kept for the later
        // disconnect.
        events_ = events;
        sink_ = qpcom::ComPtr<CBrowserEventSink>::Adopt(CBrowserEventSink::Create(this, events_));
        if (sink_ &&
            FAILED(qpcom::AdviseConnection(host_.Control(), events_, static_cast<IDispatch*>(sink_.Get()), &cookie_)))
            cookie_ = 0;
    }
    qpcom::Bstr start(StartAddress().c_str());
    // Issued after the connection, so that BeforeNavigate sees this first page and can record its
    // address. No headers are passed, so it is not taken for a followed link.
    browser_->Navigate(start.Get(), nullptr, nullptr, nullptr, nullptr);
    return 0;
}

LRESULT CBrowserWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    // Disconnecting needs the control, so it comes before host_.Destroy; the browser pointer is
    // let go first too.
    DisconnectEvents();
    if (sink_) sink_->Detach();
    sink_.Reset();
    browser_.Reset();
    host_.Destroy();
    currentAddress_.reset();
    // Lets the message go on to its default handling.
    handled = FALSE;
    return 0;
}

LRESULT CBrowserWnd::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    host_.Resize(ClientRect());
    return 0;
}

void CBrowserWnd::DisconnectEvents()
{
    // 0 stands for not connected, so a second call does nothing.
    if (cookie_ == 0) return;
    if (host_.Control() != nullptr) qpcom::UnadviseConnection(host_.Control(), events_, cookie_);
    cookie_ = 0;
}

void CBrowserWnd::Navigate(const wchar_t* address)
{
    if (!browser_) return;
    // Compares with the address that BeforeNavigate last recorded, character by character. Without
    // events none is recorded, and a repeated address navigates again.
    const bool same = address == nullptr ? !currentAddress_.has_value()
                                         : currentAddress_.has_value() && *currentAddress_ == address;
    if (same) return;
    // Set before the call, since the event it raises must already find it set, or the navigation
    // could be taken for a followed link.
    inPlace_ = true;
    qpcom::Bstr url(address != nullptr ? address : L"");
    browser_->Navigate(url.Get(), nullptr, nullptr, nullptr, nullptr);
}

void CBrowserWnd::OnBrowserEvent(DISPID id, DISPPARAMS* params)
{
    if (id == kBeforeNavigate2) BeforeNavigate(params);
    else if (id == kNavigateComplete2) inPlace_ = false;
}

// Arguments, last first: 6 pDisp, 5 URL, 4 Flags, 3 TargetFrameName, 2 PostData, 1 Headers, 0 Cancel.
void CBrowserWnd::BeforeNavigate(DISPPARAMS* params)
{
    if (params == nullptr || params->cArgs < 7 || params->rgvarg == nullptr) return;
    VARIANT* args = params->rgvarg;
    const std::optional<std::wstring> url = TextOf(&args[5]);
    if (!inPlace_) {
        const std::optional<std::wstring> headers = TextOf(&args[1]);
        // Only a header text that begins with "Referer" marks a followed link; the test is
        // case-sensitive and looks at no later header.
        if (!headers || headers->empty() || headers->compare(0, 7, L"Referer") != 0) inPlace_ = true;
    }
    // Once set, the flag lets each further navigation through until NavigateComplete2 clears it.
    if (inPlace_) {
        currentAddress_ = url;
        return;
    }
    // A followed link: it opens in a window of its own, unless it asks for one already.
    VARIANT* flags = Target(&args[4]);
    LONG bits = 0;
    if (flags != nullptr && V_VT(flags) == VT_I4) bits = V_I4(flags);
    else if (flags != nullptr && V_VT(flags) == (VT_BYREF | VT_I4) && V_I4REF(flags) != nullptr) bits = *V_I4REF(flags);
    if ((bits & kOpenInNewWindow) != 0) return;
    VARIANT* cancel = &args[0];
    // Cancels only the navigation in this view; Navigate2 below issues it again with the same
    // target, post data and headers.
    if (V_VT(cancel) == (VT_BYREF | VT_BOOL) && V_BOOLREF(cancel) != nullptr) *V_BOOLREF(cancel) = VARIANT_TRUE;
    // Changed in place, because the same VARIANT goes on to Navigate2: flags of 4 become 5.
    if (flags != nullptr && V_VT(flags) == VT_I4) V_I4(flags) = bits | kOpenInNewWindow;
    else if (flags != nullptr && V_VT(flags) == (VT_BYREF | VT_I4) && V_I4REF(flags) != nullptr)
        *V_I4REF(flags) = bits | kOpenInNewWindow;
    if (browser_) browser_->Navigate2(Target(&args[5]), flags, Target(&args[3]), Target(&args[2]), Target(&args[1]));
}

void CBrowserWnd::SetFocusToBrowser()
{
    SHANDLE_PTR handle = 0;
    if (browser_ && SUCCEEDED(browser_->get_HWND(&handle)) && handle != 0) {
        SetFocus(reinterpret_cast<HWND>(handle));
        return;
    }
    if (hwnd_ != nullptr) SetFocus(hwnd_);
}

// Walks the page's elements once in order, noting the first and last text field and the neighbours
// of the active one. With fields a, b, c and b active, prev is a and next is c; from c, next is
// empty and first gives a; from a, prev is empty and last gives c.
void CBrowserWnd::FocusNextTextField(bool backward)
{
    if (!browser_) return;
    qpcom::ComPtr<IDispatch> documentDispatch;
    qpcom::ComPtr<IHTMLDocument2> document;
    qpcom::ComPtr<IHTMLElement> body;
    qpcom::ComPtr<IDispatch> allDispatch;
    qpcom::ComPtr<IHTMLElementCollection> all;
    if (FAILED(browser_->get_Document(documentDispatch.Out())) || FAILED(documentDispatch.As(&document)) ||
        FAILED(document->get_body(body.Out())) || !body)
        return;
    if (FAILED(body->get_all(allDispatch.Out())) || FAILED(allDispatch.As(&all))) return;
    qpcom::ComPtr<IHTMLElement> activeElement;
    std::optional<std::wstring> activeName;
    if (SUCCEEDED(document->get_activeElement(activeElement.Out())) && activeElement)
        activeName = AttributeOf(activeElement.Get(), L"name");
    long length = 0;
    all->get_length(&length);
    qpcom::ComPtr<IHTMLControlElement> first, last, prev, next;
    bool found = false;
    for (long i = 0; i < length; ++i) {
        qpcom::Variant index, none;
        V_VT(&index) = VT_I4;
        V_I4(&index) = i;
        qpcom::ComPtr<IDispatch> item;
        if (FAILED(all->item(index, none, item.Out())) || !item) continue;
        qpcom::ComPtr<IHTMLControlElement> control;
        qpcom::ComPtr<IHTMLElement> element;
        if (FAILED(item.As(&control)) || FAILED(item.As(&element))) continue;
        qpcom::ComPtr<IHTMLInputTextElement> text;
        qpcom::ComPtr<IHTMLTextAreaElement> area;
        if (FAILED(item.As(&text)) && FAILED(item.As(&area))) continue;
        const std::wstring type = AttributeOf(element.Get(), L"type").value_or(L"");
        if (_wcsicmp(type.c_str(), L"hidden") == 0) continue;
        const std::wstring name = AttributeOf(element.Get(), L"name").value_or(L"");
        if (!first) first = control;
        last = control;
        if (!found) {
            // The active field is recognised by name, ignoring case, so the first field of that
            // name counts as active.
            if (activeName && _wcsicmp(name.c_str(), activeName->c_str()) == 0) found = true;
            else prev = control;
        } else if (!next) {
            next = control;
        }
    }
    // When no field matches, prev has moved along to the last field, so going backward starts at
    // the end and going forward at the beginning.
    qpcom::ComPtr<IHTMLControlElement> target = backward ? (prev ? prev : last) : (next ? next : first);
    if (target) target->focus();
}

void CBrowserWnd::ExecDelete()
{
    if (!browser_) return;
    qpcom::ComPtr<IOleCommandTarget> commands;
    // The command goes to the browser's IOleCommandTarget under the page's group; its result is
    // not examined.
    if (SUCCEEDED(browser_.As(&commands))) commands->Exec(&kMshtmlCommands, kDeleteCommand, 0, nullptr, nullptr);
}

void CBrowserWnd::PostChar(wchar_t character)
{
    if (hwnd_ == nullptr) return;
    HWND target = hwnd_;
    while (HWND child = GetWindow(target, GW_CHILD)) target = child;
    // Posted, so the character is handled after this call returns; the 1 is the repeat count.
    PostMessageW(target, WM_CHAR, character, 1);
}

}  // namespace qpcl
