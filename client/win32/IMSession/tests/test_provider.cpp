// A provider for the session tests only (qpca_test_provider.dll): answers GetName with "Test Provider",
// is a connection-point container of the provider events, and fires an event on every live instance
// when the test calls the exported QpTestProviderFire. Every other method is not implemented.
#include <windows.h>
#include <olectl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"

namespace {

class TestProvider;

std::mutex instancesLock;
std::vector<TestProvider*> instances;

class TestProvider : public qpcom::ComObject<TestProvider, IQPIMProvider, IConnectionPointContainer> {
  public:
    TestProvider() : events_(this, DIID__IQPIMProviderEvents)
    {
        std::lock_guard guard(instancesLock);
        instances.push_back(this);
    }
    ~TestProvider() override
    {
        {
            std::lock_guard guard(instancesLock);
            instances.erase(std::find(instances.begin(), instances.end(), this));
        }
        events_.Clear();
    }

    STDMETHODIMP GetName(BSTR* name) override
    {
        *name = SysAllocString(L"Test Provider");
        return S_OK;
    }
    STDMETHODIMP GetCachedLogin(QPLoginStruct*) override { return E_NOTIMPL; }
    STDMETHODIMP AutoLogin(IQPUser**) override { return E_NOTIMPL; }
    STDMETHODIMP Login(QPLoginStruct*, BSTR, IQPUser**) override { return E_NOTIMPL; }
    STDMETHODIMP UpdateCachedLogin(QPLoginStruct*, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastError(QPErrorCode*) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastErrorValue(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IQPUser**) override { return E_NOTIMPL; }
    STDMETHODIMP ArchiveLogin(IQPUser*, BSTR, LONG, IQPUser**) override { return E_NOTIMPL; }
    STDMETHODIMP ArchiveLogout(IQPUser*) override { return E_NOTIMPL; }
    STDMETHODIMP GetVersion(LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetClientName(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP SetClientVersion(LONG, LONG, LONG) override { return E_NOTIMPL; }

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override
    {
        return qpcom::EnumPoints({&events_}, out);
    }
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        *out = nullptr;
        if (iid != events_.Iid()) return CONNECT_E_NOCONNECTION;
        *out = &events_;
        events_.AddRef();
        return S_OK;
    }

    // Calls every sink with `args` (last first) and one shared result, as a provider does.
    void Fire(DISPID id, VARIANT* args, UINT count, VARIANT* result)
    {
        for (const auto& sink : events_.Sinks()) qpcom::InvokeSink(sink.Get(), id, args, count, result);
    }

  private:
    qpcom::ConnectionPoint events_;
};

const CLSID kTestProviderClsid = {0x0D5C9A61, 0x4B7E, 0x4F0A, {0x9E, 0x1C, 0x6A, 0x2B, 0x3C, 0x4D, 0x5E, 0x01}};

const qpcom::ClassEntry kClasses[] = {
    {&kTestProviderClsid, &qpcom::CreateInstance<TestProvider>},
};

}  // namespace

extern "C" {

STDAPI DllCanUnloadNow() { return qpcom::ModuleCount::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return qpcom::GetClassObject(kClasses, std::size(kClasses), clsid, iid, out);
}

// Fires event `id` on every live test provider; the number of providers that fired.
__declspec(dllexport) int QpTestProviderFire(DISPID id, VARIANT* args, UINT count, VARIANT* result)
{
    std::vector<qpcom::ComPtr<TestProvider>> live;
    {
        std::lock_guard guard(instancesLock);
        for (TestProvider* p : instances)
            if (p->TryAddRef()) live.push_back(qpcom::ComPtr<TestProvider>::Adopt(p));
    }
    for (auto& p : live) p->Fire(id, args, count, result);
    return static_cast<int>(live.size());
}

}  // extern "C"
