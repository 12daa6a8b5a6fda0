// The COM class layer: QueryInterface tables and counts, class factories and the module's counts, local
// server class objects, connection points and event calls, IDispatch through the embedded type library,
// and registry scripts with their removal rules.
#include <gtest/gtest.h>
#include <olectl.h>

// GCC 12 misreads the inlined reference count of QueryExtra through the dual mixin as a write past an
// object of size 0.
#pragma GCC diagnostic ignored "-Wstringop-overflow"

#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/registrar.h"

// The test library's GUIDs are defined here.
#include <initguid.h>

#include "com_layer_test.h"

namespace {

using namespace qpcom;

// The object under test: it keeps a running total and is reached both through its vtable and by
// name through IDispatch. It also serves as the sink in the connection point test.
class Counter : public ComObject<Counter, DispatchThroughTypeInfo<ICounter>> {
  public:
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        // The interface list covers ICounter, so IDispatch is answered here. Dual interfaces
        // derive from IDispatch, which makes the ICounter pointer fit for both.
        if (iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<ICounter*>(this);
        // The pointer handed out carries a reference that the caller releases.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP Add(LONG value, LONG* total) override
    {
        if (total == nullptr) return E_POINTER;
        // The total lasts as long as the object, so repeated calls add up; the tests use this to
        // tell whether they reached the same object.
        total_ += value;
        *total = total_;
        return S_OK;
    }

  private:
    LONG total_ = 0;
};

// {b01f989f-f7c9-4015-8a61-c3bc45b3ad9b}: the class the factories make in these tests.
const CLSID kCounterClass = {0xb01f989f, 0xf7c9, 0x4015, {0x8a, 0x61, 0xc3, 0xbc, 0x45, 0xb3, 0xad, 0x9b}};
const ClassEntry kClasses[] = {{&kCounterClass, &CreateInstance<Counter>}};

// Enters a single-threaded apartment for a test. Declare it first: locals are destroyed in reverse
// order, so the interface pointers are released before CoUninitialize runs.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

TEST(ComObjects, AnswerTheirInterfacesAndCount)
{
    // Compared relative to this start value, so objects living elsewhere in the process do not
    // upset the test.
    const long before = ModuleCount::Objects();
    auto counter = ComPtr<Counter>::Adopt(Counter::Create());
    EXPECT_EQ(ModuleCount::Objects(), before + 1);
    EXPECT_FALSE(ModuleCount::CanUnload());
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.Out())), S_OK);
    ComPtr<ICounter> typed;
    ASSERT_EQ(counter->QueryInterface(IID_ICounter, reinterpret_cast<void**>(typed.Out())), S_OK);
    // Asking for IUnknown by way of another interface has to lead to the same pointer, which is
    // COM's rule for object identity.
    ASSERT_EQ(typed->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.Out())), S_OK);
    EXPECT_EQ(a.Get(), b.Get());  // one identity
    // Starts non-null, so the check below proves that a failed QueryInterface clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // Every reference has to go before the object does; one left over would keep the count above
    // its start value.
    a.Reset();
    b.Reset();
    typed.Reset();
    counter.Reset();
    EXPECT_EQ(ModuleCount::Objects(), before);
}

TEST(ClassFactories, MakeObjectsWithoutAggregation)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(GetClassObject(kClasses, 1, kCounterClass, IID_IClassFactory, reinterpret_cast<void**>(factory.Out())),
              S_OK);
    void* out = nullptr;
    // Any id missing from the table will do as an unknown class, here that of IUnknown.
    EXPECT_EQ(GetClassObject(kClasses, 1, IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    // A live object is needed as the outer unknown, so that the refusal is due to aggregation and
    // nothing else.
    auto outer = ComPtr<Counter>::Adopt(Counter::Create());
    EXPECT_EQ(factory->CreateInstance(outer->Unknown(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    ComPtr<ICounter> counter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(counter.Out())), S_OK);
    LONG total = 0;
    EXPECT_EQ(counter->Add(2, &total), S_OK);
    EXPECT_EQ(total, 2);
    // Both objects are released before the lock is tried, so that the lock alone can keep the
    // module loaded.
    counter.Reset();
    outer.Reset();
    // The lock belongs to the module and not to the factory, so it outlasts the factory's release.
    // With the factory gone, it is undone directly through ModuleCount.
    factory->LockServer(TRUE);
    factory.Reset();
    EXPECT_FALSE(ModuleCount::CanUnload());
    ModuleCount::Unlock();
    // Holds only if no other object is alive in the process, so a test that leaks one shows up
    // here.
    EXPECT_TRUE(ModuleCount::CanUnload());
}

TEST(ClassFactories, LocalServerClassObjectsServeWhileRegistered)
{
    ComApartment apartment;
    ComPtr<ICounter> counter;
    {
        // The inner block limits the registration: the class can be created while this object
        // lives and no longer once it is destroyed. The counter is declared outside and outlives
        // it.
        RegisteredClassObjects registered;
        ASSERT_EQ(registered.Register(kClasses, 1), S_OK);
        ASSERT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ICounter,
                                   reinterpret_cast<void**>(counter.Out())),
                  S_OK);
        LONG total = 0;
        EXPECT_EQ(counter->Add(5, &total), S_OK);
        EXPECT_EQ(total, 5);
    }
    counter.Reset();
    ComPtr<ICounter> none;
    // The same call as above has to fail now that the class object is withdrawn.
    EXPECT_NE(CoCreateInstance(kCounterClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ICounter,
                               reinterpret_cast<void**>(none.Out())),
              S_OK);
}

TEST(Dispatch, CallsByNameThroughTheTypeLibrary)
{
    ComApartment apartment;
    auto counter = ComPtr<Counter>::Adopt(Counter::Create());
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(counter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.Out())), S_OK);
    // A writable array, since GetIDsOfNames takes non-const strings.
    wchar_t name[] = L"Add";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 40;
    Variant result;
    // Two calls with 40 on one object give 40 and then 80, which shows that the calls reach the
    // object's own state.
    for (int i = 0; i < 2; ++i) {
        // Empties the previous result before the variant is used again.
        VariantClear(&result);
        // One positional argument and no named ones. The total is not passed; it comes back in the
        // result variant.
        DISPPARAMS params{&arg, nullptr, 1, 0};
        ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    }
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 80);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

// A container with one point for ICounter-typed sinks (any dispatch interface would do).
class Container : public ComObject<Container, IConnectionPointContainer> {
  public:
    // The point is a member and is given its container, which GetConnectionPointContainer returns
    // further down.
    Container() : point(this, IID_ICounter) {}
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override { return EnumPoints({&point}, out); }
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        if (iid != IID_ICounter) return CONNECT_E_NOCONNECTION;
        *out = &point;
        // The caller owns a reference to the point, as with any interface pointer handed out.
        point.AddRef();
        return S_OK;
    }
    ConnectionPoint point;
};

TEST(ConnectionPoints, KeepSinksInAdviseOrderWithTheirCookies)
{
    auto container = ComPtr<Container>::Adopt(Container::Create());
    std::vector<ComPtr<Counter>> sinks;
    std::vector<DWORD> cookies;
    for (int i = 0; i < 3; ++i) {
        sinks.push_back(ComPtr<Counter>::Adopt(Counter::Create()));
        DWORD cookie = 0;
        // Advise takes a plain IUnknown and asks it for the point's interface, which is why the
        // stranger is refused below.
        ASSERT_EQ(container->point.Advise(sinks.back()->Unknown(), &cookie), S_OK);
        cookies.push_back(cookie);
    }
    EXPECT_EQ(cookies, (std::vector<DWORD>{1, 2, 3}));
    auto stranger = ComPtr<Container>::Adopt(Container::Create());  // does not answer the point's interface
    DWORD cookie = 0;
    EXPECT_EQ(container->point.Advise(stranger->Unknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    // The middle sink goes, which shows that the others keep their order and cookies. A second try
    // with the same cookie finds nothing.
    EXPECT_EQ(container->point.Unadvise(2), S_OK);
    EXPECT_EQ(container->point.Unadvise(2), CONNECT_E_NOCONNECTION);

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(container->point.EnumConnections(connections.Out()), S_OK);
    CONNECTDATA data[4] = {};
    ULONG fetched = 0;
    // Four are asked for and two are left, so Next returns S_FALSE but still delivers them, with
    // cookies 1 and 3.
    EXPECT_EQ(connections->Next(4, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, 1u);
    EXPECT_EQ(data[1].dwCookie, 3u);
    // Each entry comes with a reference of its own, which the receiver has to release.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();

    // The sinks in order, each called with the arguments last first.
    const auto snapshot = container->point.Sinks();
    ASSERT_EQ(snapshot.size(), 2u);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 7;
    Variant result;
    // The second entry is the sink with cookie 3. Its total starts at 0, so adding 7 gives 7.
    // Member 1 is Add, as the dispatch test confirms.
    EXPECT_EQ(InvokeSink(snapshot[1].Get(), 1, &arg, 1, &result), S_OK);
    EXPECT_EQ(result.lVal, 7);

    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(container->point.GetConnectionPointContainer(back.Out()), S_OK);
    EXPECT_EQ(static_cast<void*>(back.Get()), static_cast<void*>(static_cast<IConnectionPointContainer*>(container.Get())));
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
    IConnectionPoint* first = nullptr;
    // The count pointer may be null when a single element is asked for.
    EXPECT_EQ(points->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(first, &container->point);
    first->Release();
}

// Reads a text value under HKEY_CURRENT_USER; a null name means the key's default value. The
// marker returned on failure keeps a missing value apart from an empty one.
std::wstring Text(const std::wstring& path, const wchar_t* name)
{
    wchar_t buffer[512] = {};
    // Holds back one character of the zeroed buffer, so the text is terminated in any case.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

bool Exists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST(RegistryScripts, WriteAndRemoveByTheirRules)
{
    // The process id keeps test runs going on at the same time out of each other's keys.
    const std::wstring root = L"Software\\QuillpostComLayerTest" + std::to_wstring(GetCurrentProcessId());
    const std::vector<RegistryKey> script = {
        {HKEY_CURRENT_USER, root, L"shared", KeyRule::kNoRemove, {}},
        {HKEY_CURRENT_USER, root + L"\\Own", L"own", KeyRule::kForceRemove, {{L"Path", L"%MODULE%"}}},
        {HKEY_CURRENT_USER, root + L"\\Own\\Child", L"%MODULE%\\x", KeyRule::kNormal, {}},
        {HKEY_CURRENT_USER, root + L"\\Plain", nullptr, KeyRule::kNormal,
         {{L"A", L"1"}, RegistryValue::Dword(L"D", 0x10203)}},
    };
    // A foreign value under the plain key, and one left over under the force-removed key.
    HKEY key = nullptr;
    // Also creates the root key on the way, before the script does.
    RegCreateKeyExW(HKEY_CURRENT_USER, (root + L"\\Own").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    // Four bytes: one character and the terminator, two bytes each.
    RegSetValueExW(key, L"Stale", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    RegCloseKey(key);
    ASSERT_EQ(ApplyRegistryScript(script, L"C:\\m.dll"), S_OK);
    EXPECT_EQ(Text(root + L"\\Own", L"Path"), L"C:\\m.dll");
    EXPECT_EQ(Text(root + L"\\Own\\Child", nullptr), L"C:\\m.dll\\x");
    EXPECT_EQ(Text(root + L"\\Own", L"Stale"), L"<missing>");  // replaced whole
    // The size goes in as the capacity of number and comes back as the bytes read.
    DWORD type = 0, number = 0, size = sizeof number;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, (root + L"\\Plain").c_str(), L"D", RRF_RT_ANY, &type, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, 0x10203u);
    // The key exists by now, so this opens it and leaves its values alone.
    RegCreateKeyExW(HKEY_CURRENT_USER, (root + L"\\Plain").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"Foreign", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"y"), 4);
    RegCloseKey(key);

    // Backwards through the script: Plain loses A and D but stays because of Foreign, Child is
    // emptied and deleted, Own goes with its whole tree, and the root is skipped.
    EXPECT_EQ(RemoveRegistryScript(script), S_OK);
    EXPECT_FALSE(Exists(root + L"\\Own"));
    EXPECT_EQ(Text(root + L"\\Plain", L"A"), L"<missing>");
    EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, (root + L"\\Plain").c_str(), L"D", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(Text(root + L"\\Plain", L"Foreign"), L"y");  // not ours: the key stays
    EXPECT_EQ(Text(root, nullptr), L"shared");
    // This time Child cannot be opened and is passed over, and deleting Own reports
    // ERROR_FILE_NOT_FOUND, which is tolerated.
    EXPECT_EQ(RemoveRegistryScript(script), S_OK);  // again: nothing left to remove is no failure
    // The rules leave the root and Plain in place, so the test clears them itself.
    RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
}

}  // namespace
