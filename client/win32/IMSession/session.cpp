/*
 * Finds the installed providers, subscribes to their events and fans those events out to the
 * session's own sinks. The first GetIMProvider call triggers Discover, which creates one entry per
 * usable provider and connects it. From then on each entry forwards its events to Relay, which
 * calls the sinks in turn. The destructor disconnects the entries before the members go.
 */
#include "client/win32/IMSession/session.h"

#include <olectl.h>

#include "client/win32/IMSession/local_settings.h"
#include "client/win32/IMSession/provider_entry.h"
#include "platform/com/registry_key.h"

namespace qpca {

namespace {

using qpcom::ComPtr;
using qpcom::Guarded;

constexpr wchar_t kProvidersKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr DISPID kServerConnected = 15;

// The kind a provider's subkey gives it: voice only for a "Type" of exactly "VOICE".
ProviderKind KindOf(HKEY providers, const wchar_t* subkey)
{
    wchar_t type[50] = {};  // 100 bytes
    // Holds back one wchar_t, leaving 98 of the 100 bytes. A longer text makes the read fail, and
    // the provider then counts as instant messaging.
    DWORD size = sizeof type - sizeof(wchar_t);
    if (RegGetValueW(providers, subkey, L"Type", RRF_RT_REG_SZ, nullptr, type, &size) != ERROR_SUCCESS)
        return ProviderKind::kInstantMessaging;
    return wcscmp(type, L"VOICE") == 0 ? ProviderKind::kVoice : ProviderKind::kInstantMessaging;
}

// A subkey name in the "{...}" form of a CLSID (CLSIDFromString would also take a ProgID).
bool ClsidFromKeyName(const wchar_t* name, CLSID* clsid)
{
    return name[0] == L'{' && wcslen(name) == 38 && SUCCEEDED(CLSIDFromString(name, clsid));
}

// An answer that does not convert to a number is no cancel. An empty variant would convert to 0,
// so Relay has to filter those out first.
bool IsExplicitZero(VARIANT& answer)
{
    qpcom::Variant number;
    return SUCCEEDED(VariantChangeType(&number, &answer, 0, VT_I4)) && number.lVal == 0;
}

}  // namespace

Session::Session() : events_(this, DIID__IQPIMProviderEvents) {}

Session::~Session()
{
    // A provider may still hold a reference to an entry, which then outlives the session, so each
    // entry must drop its plain pointer to the session here.
    for (const ComPtr<ProviderEntry>& entry : entries_) entry->Disconnect();
    events_.Clear();
}

HRESULT Session::QueryExtra(REFIID iid, void** out)
{
    if (iid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IQPSession*>(this);
    AddRef();
    return S_OK;
}

void Session::Discover()
{
    // Set before anything can fail: a missing key counts as a finished search too, and this
    // session does not look again.
    discovered_ = true;
    qpcom::RegistryKeyHandle providers;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProvidersKey, 0, KEY_READ, providers.Out()) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[200] = {};
        if (RegEnumKeyW(providers.Get(), index, name, 200) != ERROR_SUCCESS) break;
        CLSID clsid{};
        if (!ClsidFromKeyName(name, &clsid)) continue;
        ComPtr<IQPIMProvider> provider;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQPIMProvider,
                                    reinterpret_cast<void**>(provider.Out()))))
            continue;
        auto entry = ComPtr<ProviderEntry>::Adopt(
            ProviderEntry::Create(this, std::move(provider), std::wstring(name), KindOf(providers.Get(), name)));
        if (!entry) continue;
        // Stored before it connects, so the destructor's loop reaches each entry that has
        // subscribed.
        entries_.push_back(entry);
        entry->Connect();
    }
}

STDMETHODIMP Session::GetIMProvider(IQPIMProvider** ppProvider)
{
    if (ppProvider == nullptr) return E_POINTER;
    *ppProvider = nullptr;
    return Guarded([&] {
        if (!discovered_) Discover();
        for (const ComPtr<ProviderEntry>& entry : entries_) {
            if (entry->Kind() != ProviderKind::kInstantMessaging) continue;
            *ppProvider = entry->Provider();
            (*ppProvider)->AddRef();
            return S_OK;
        }
        return E_FAIL;
    });
}

STDMETHODIMP Session::GetLocalSettings(IQPLocalSettings** ppSettings)
{
    if (ppSettings == nullptr) return E_POINTER;
    *ppSettings = LocalSettings::Create();
    return *ppSettings ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP Session::EnumConnectionPoints(IEnumConnectionPoints** out) { return qpcom::EnumPoints({&events_}, out); }

STDMETHODIMP Session::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != events_.Iid()) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    events_.AddRef();
    return S_OK;
}

// Every sink gets the call as it came, in connection order, outside any lock. ServerConnected stops at
// the first sink that answers 0 and hands that answer back (else the last answer given): one sink's
// cancel is not undone by a later sink's answer.
void Session::Relay(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argError)
{
    // The local list holds its own references, so a sink that disconnects during the loop stays
    // valid until the loop ends.
    const std::vector<ComPtr<IDispatch>> sinks = events_.Sinks();
    for (const ComPtr<IDispatch>& sink : sinks) {
        if (id != kServerConnected || result == nullptr) {
            sink->Invoke(id, iid, locale, flags, params, result, exception, argError);
            continue;
        }
        // Each sink answers into a fresh variant, so a failed or empty answer leaves the earlier
        // one standing: 1 followed by an empty answer still returns 1.
        qpcom::Variant answer;
        if (FAILED(sink->Invoke(id, iid, locale, flags, params, &answer, exception, argError)) ||
            answer.vt == VT_EMPTY)
            continue;
        VariantClear(result);
        VariantCopy(result, &answer);
        if (IsExplicitZero(answer)) return;
    }
}

}  // namespace qpca
