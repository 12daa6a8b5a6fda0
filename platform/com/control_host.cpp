// The control container (control_host.h).
#include "platform/com/control_host.h"

#include <ocidl.h>

#include "platform/com/com_object.h"

namespace qpcom {

// The site a hosted control talks to: its client site, in-place site and frame. The window is the
// host's; the site forgets it when the host closes the control.
class ControlSite : public ComObject<ControlSite, IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame> {
  public:
    explicit ControlSite(HWND window) : window_(window) {}

    // The site is reference counted and may outlive the host if the control keeps it. With a null
    // window GetWindow then fails and CanInPlaceActivate answers S_FALSE, so no stale handle is
    // given out.
    void Forget() { window_ = nullptr; }
    // The assignment takes a reference of the site's own and releases the previous one. A control
    // that holds its site forms a cycle with this reference until null is set or
    // OnInPlaceDeactivate runs.
    void SetInPlaceObject(IOleInPlaceObject* object) { inPlace_ = object; }
    void SetRect(const RECT& rect)
    {
        // Before SetInPlaceObject the rectangle is just stored, for GetWindowContext to report.
        // Afterwards it also goes to the control, as both position and clip, so the whole control
        // area may be drawn.
        rect_ = rect;
        if (inPlace_) inPlace_->SetObjectRects(&rect_, &rect_);
    }
    const RECT& Rect() const { return rect_; }

    // IOleWindow and IOleInPlaceUIWindow stand for the frame (and the in-place site, which shares
    // GetWindow).
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        // ComObject::QueryInterface returns this result as it is, so the reference must be added
        // here. IOleWindow is a base of both the in-place site and the frame, hence the cast to
        // one of them.
        if (iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow) {
            *out = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    // IOleClientSite.
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** out) override
    {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow.
    STDMETHODIMP GetWindow(HWND* out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = window_;
        return window_ != nullptr ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite.
    STDMETHODIMP CanInPlaceActivate() override { return window_ != nullptr ? S_OK : S_FALSE; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
            return E_POINTER;
        *frame = this;
        // This object is its own frame, so the frame pointer handed out needs its own reference.
        // The null document tells the control that there is no separate document window.
        AddRef();
        *document = nullptr;
        *position = rect_;
        *clip = rect_;
        info->fMDIApp = FALSE;
        // The frame is the top-level window above the host's: for a panel inside a main window,
        // the main window.
        info->hwndFrame = window_ != nullptr ? GetAncestor(window_, GA_ROOT) : nullptr;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override
    {
        // From here on SetRect no longer calls the deactivated control.
        inPlace_.Reset();
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT rect) override
    {
        // The control gets whatever rectangle it asks for: SetRect stores it and confirms it
        // through SetObjectRects.
        if (rect == nullptr) return E_POINTER;
        SetRect(*rect);
        return S_OK;
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, tools or status line to share.
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  private:
    // Borrowed from the host's caller and not destroyed here; null after Forget.
    HWND window_;
    RECT rect_{};
    ComPtr<IOleInPlaceObject> inPlace_;
};

ControlHost::ControlHost() = default;

ControlHost::~ControlHost()
{
    Destroy();
}

HRESULT ControlHost::Create(HWND window, REFCLSID clsid)
{
    // Runs before the window check, so even a call with a null window closes the control hosted
    // before.
    Destroy();
    if (window == nullptr) return E_INVALIDARG;
    ComPtr<IOleObject> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(object.Out()));
    if (FAILED(hr)) return hr;
    // ControlSite::Create already returns one reference; Adopt takes it over, where the plain
    // ComPtr constructor would add a second that nobody releases.
    ComPtr<ControlSite> site = ComPtr<ControlSite>::Adopt(ControlSite::Create(window));
    if (!site) return E_OUTOFMEMORY;
    RECT rect{};
    GetClientRect(window, &rect);
    // Must come before DoVerb, during which the control may ask GetWindowContext for its place. A
    // client area of 800 by 600 gives {0, 0, 800, 600}.
    site->SetRect(rect);
    // There is no saved state to load, so a control that supports InitNew starts from its
    // defaults; one without this interface is hosted all the same.
    ComPtr<IPersistStreamInit> persist;
    if (SUCCEEDED(object.As(&persist))) persist->InitNew();
    hr = object->SetClientSite(site.Get());
    if (SUCCEEDED(hr))
        hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, window, &rect);
    // The members are still empty at this point, so the steps are undone on the locals: the
    // control is closed and loses its site, and the site loses the window.
    if (FAILED(hr)) {
        object->Close(OLECLOSE_NOSAVE);
        object->SetClientSite(nullptr);
        site->Forget();
        return hr;
    }
    ComPtr<IOleInPlaceObject> inPlace;
    // A control without IOleInPlaceObject still counts as hosted, but Resize then only updates the
    // stored rectangle.
    if (SUCCEEDED(object.As(&inPlace))) site->SetInPlaceObject(inPlace.Get());
    object.As(&control_);
    object_ = object;
    site_ = site;
    return S_OK;
}

void ControlHost::Resize(const RECT& rect)
{
    if (site_) site_->SetRect(rect);
}

void ControlHost::Destroy()
{
    // Deactivation comes first, while the control still has its site and the site its window, so
    // that it can call back as it leaves. Closing without saving follows, and
    // SetClientSite(nullptr) then makes the control drop the site.
    if (object_) {
        ComPtr<IOleInPlaceObject> inPlace;
        if (SUCCEEDED(object_.As(&inPlace))) inPlace->InPlaceDeactivate();
        object_->Close(OLECLOSE_NOSAVE);
        object_->SetClientSite(nullptr);
    }
    if (site_) {
        // Repeats the reset for a control that never called OnInPlaceDeactivate, which would
        // otherwise stay referenced by the site.
        site_->SetInPlaceObject(nullptr);
        site_->Forget();
    }
    object_.Reset();
    control_.Reset();
    site_.Reset();
}

HRESULT FindDefaultSourceInterface(IUnknown* object, IID* iid)
{
    if (object == nullptr || iid == nullptr) return E_POINTER;
    *iid = IID_NULL;
    ComPtr<IProvideClassInfo> provider;
    HRESULT hr = object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(provider.Out()));
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> classInfo;
    hr = provider->GetClassInfo(classInfo.Out());
    if (FAILED(hr)) return hr;
    // Covers a provider that reports success but leaves the pointer null.
    if (!classInfo) return E_FAIL;
    TYPEATTR* attributes = nullptr;
    hr = classInfo->GetTypeAttr(&attributes);
    if (FAILED(hr)) return hr;
    // Copied out because the attributes may not be read after ReleaseTypeAttr.
    const WORD count = attributes->cImplTypes;
    classInfo->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < count; ++i) {
        INT flags = 0;
        // An unreadable entry is passed over rather than ending the search; if no other entry
        // fits, the result is E_FAIL.
        if (FAILED(classInfo->GetImplTypeFlags(i, &flags))) continue;
        // Both bits must be set; others are ignored. FDEFAULT is 1 and FSOURCE 2, so flags 3
        // match, while 1 (the default incoming interface) and 2 (a further event interface) do
        // not.
        if ((flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE reference = 0;
        ComPtr<ITypeInfo> source;
        // An implemented interface is reached in two steps: its index gives a reference handle,
        // and the handle gives the type information that carries the identifier.
        if (FAILED(classInfo->GetRefTypeOfImplType(i, &reference)) ||
            FAILED(classInfo->GetRefTypeInfo(reference, source.Out())) || !source)
            continue;
        TYPEATTR* sourceAttributes = nullptr;
        if (FAILED(source->GetTypeAttr(&sourceAttributes))) continue;
        *iid = sourceAttributes->guid;
        source->ReleaseTypeAttr(sourceAttributes);
        return S_OK;
    }
    return E_FAIL;
}

namespace {

// Returns the point with a reference in *point; the container's reference is dropped on return. A
// null object is caught here for both callers.
HRESULT FindPoint(IUnknown* object, REFIID iid, ComPtr<IConnectionPoint>* point)
{
    if (object == nullptr) return E_POINTER;
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out()));
    if (FAILED(hr)) return hr;
    return container->FindConnectionPoint(iid, point->Out());
}

}  // namespace

HRESULT AdviseConnection(IUnknown* object, REFIID iid, IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr || sink == nullptr) return E_POINTER;
    *cookie = 0;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(object, iid, &point);
    if (FAILED(hr)) return hr;
    return point->Advise(sink, cookie);
}

// Looks the point up again, so the caller need not keep it, just the object, the interface and the
// cookie. The interface must be the one used to advise: each ConnectionPoint counts its cookies
// from 1, so cookie 1 can exist on two points at once.
HRESULT UnadviseConnection(IUnknown* object, REFIID iid, DWORD cookie)
{
    ComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(object, iid, &point);
    if (FAILED(hr)) return hr;
    return point->Unadvise(cookie);
}

}  // namespace qpcom
