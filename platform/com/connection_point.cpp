/*
 * Keeps the sinks connected to one outgoing interface and hands out snapshots of them. Advise asks
 * a sink for that interface and stores it under a new cookie, by which Unadvise finds it again.
 * The list and the cookie counter are used under lock_, but removed sinks are released after it is
 * left, because a Release can run sink code that calls back. Sinks, or Cookies followed by Sink,
 * give out counted references, so InvokeSink can run without the lock. Enumerators likewise hold
 * references of their own and do not see later changes to the list.
 */
#include "platform/com/connection_point.h"

#include <olectl.h>

#include "platform/com/com_object.h"

namespace qpcom {

namespace {

// A snapshot enumerator over copied items (IEnumConnections, IEnumConnectionPoints).
template <class Enum, class Item>
class SnapshotEnum : public ComObject<SnapshotEnum<Enum, Item>, Enum> {
  public:
    // The items arrive as plain pointers, so they must still be alive here; the constructor adds
    // the one reference per item that the destructor gives back.
    explicit SnapshotEnum(std::vector<Item> items, size_t position = 0) : items_(std::move(items)), position_(position)
    {
        for (Item& item : items_) Unknown(item)->AddRef();
    }
    ~SnapshotEnum() override
    {
        for (Item& item : items_) Unknown(item)->Release();
    }

    STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override
    {
        if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
        ULONG done = 0;
        // With three items and position 2, Next(2) writes one item, sets *fetched to 1 and returns
        // S_FALSE. The caller must release what it receives.
        for (; done < count && position_ < items_.size(); ++done, ++position_) {
            out[done] = items_[position_];
            Unknown(out[done])->AddRef();
        }
        if (fetched) *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        const size_t left = items_.size() - position_;
        // Comparing with what is left keeps the position within the list: with 2 items left,
        // Skip(5) moves by 2 and returns S_FALSE, while Skip(2) returns S_OK.
        position_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Enum** out) override
    {
        if (out == nullptr) return E_POINTER;
        // The clone starts at the current position and counts its own references, so either
        // enumerator may go first.
        return Guarded([&] {
            *out = SnapshotEnum::Create(items_, position_);
            return *out ? S_OK : E_OUTOFMEMORY;
        });
    }

  private:
    static IUnknown* Unknown(const CONNECTDATA& data) { return data.pUnk; }
    static IUnknown* Unknown(IConnectionPoint* point) { return point; }

    std::vector<Item> items_;
    size_t position_;
};

}  // namespace

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (iid == nullptr) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = container_;
    container_->AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (sink == nullptr) return E_POINTER;
    return Guarded([&] {
        ComPtr<IDispatch> dispatch;
        // The result is stored as an IDispatch pointer without a further query, so iid_ must name
        // an interface derived from IDispatch. The sink's code runs here, before the lock is
        // taken.
        if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(dispatch.Out()))))
            return static_cast<HRESULT>(CONNECT_E_CANNOTCONNECT);
        std::lock_guard guard(lock_);
        // The counter moves on after the insertion: if emplace_back throws, *cookie stays 0 and no
        // number is used up.
        sinks_.emplace_back(nextCookie_, std::move(dispatch));
        *cookie = nextCookie_++;
        return S_OK;
    });
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie)
{
    ComPtr<IDispatch> gone;  // released outside the lock: a sink's destructor may call back
    {
        std::lock_guard guard(lock_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first != cookie) continue;
            // Moving the reference out leaves a null entry, so erase releases nothing under the
            // lock.
            gone = std::move(it->second);
            sinks_.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return Guarded([&] {
        std::vector<CONNECTDATA> items;
        {
            std::lock_guard guard(lock_);
            for (auto& [cookie, sink] : sinks_) items.push_back(CONNECTDATA{sink.Get(), cookie});
            // The enumerator takes its own references before the lock is left.
            *out = SnapshotEnum<IEnumConnections, CONNECTDATA>::Create(std::move(items));
        }
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}

std::vector<ComPtr<IDispatch>> ConnectionPoint::Sinks() const
{
    std::lock_guard guard(lock_);
    std::vector<ComPtr<IDispatch>> sinks;
    sinks.reserve(sinks_.size());
    for (auto& entry : sinks_) sinks.push_back(entry.second);
    return sinks;
}

std::vector<DWORD> ConnectionPoint::Cookies() const
{
    std::lock_guard guard(lock_);
    std::vector<DWORD> cookies;
    cookies.reserve(sinks_.size());
    for (auto& entry : sinks_) cookies.push_back(entry.first);
    return cookies;
}

ComPtr<IDispatch> ConnectionPoint::Sink(DWORD cookie) const
{
    std::lock_guard guard(lock_);
    // The copy takes its reference under the lock, so a concurrent Unadvise cannot free the sink
    // first.
    for (auto& entry : sinks_)
        if (entry.first == cookie) return entry.second;
    return {};
}

void ConnectionPoint::Clear()
{
    // Declared before the guard and therefore destroyed after it: the sinks are released once the
    // lock is free.
    std::vector<std::pair<DWORD, ComPtr<IDispatch>>> gone;
    std::lock_guard guard(lock_);
    gone.swap(sinks_);
}

HRESULT EnumPoints(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** out)
{
    if (out == nullptr) return E_POINTER;
    return Guarded([&] {
        *out = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>::Create(std::move(points));
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT InvokeSink(IDispatch* sink, DISPID id, VARIANT* args, UINT count, VARIANT* result)
{
    // No named arguments are passed. For an event (a, b), args[0] is b and args[1] is a.
    DISPPARAMS params{args, nullptr, count, 0};
    return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

}  // namespace qpcom
