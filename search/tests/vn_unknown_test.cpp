// The COM-style base: reference counts against m_cObjRef, interface lookup as a table of cases,
// aggregation under an outer object, the class factory and the exported factories.
#include "search/base/vn_unknown.h"
#include "search/base/class_factory.h"
#include "search/ksift.h"

#include <gtest/gtest.h>

namespace {

// A small engine class with one interface.
class TestWordStream : public VNObject<IKSWordStream> {
  public:
    explicit TestWordStream(IUnknown* outer) : VNObject(outer) {}
    ~TestWordStream() override
    {
        // References taken and dropped while dying must not delete the object again.
        countInDestructor = RefCount();
        AddRef();
        Release();
    }
    HRESULT Init(KS_WORDSTREAM_INIT*) override { return KS_OK; }
    HRESULT GetNextWord() override { return KS_RESERVATION; }
    HRESULT ChangeSettings(ULONG, ULONG) override { return KS_OK; }
    LONG Count() const { return RefCount(); }

    static inline LONG countInDestructor = 0;
};

// An engine class with two interfaces: the second one's pointer is not the object's address.
class TestTwoInterfaces : public VNObject<IKSWordStream, IKSDetect> {
  public:
    explicit TestTwoInterfaces(IUnknown* outer) : VNObject(outer) {}
    HRESULT Init(KS_WORDSTREAM_INIT*) override { return KS_OK; }
    HRESULT GetNextWord() override { return KS_RESERVATION; }
    HRESULT ChangeSettings(ULONG, ULONG) override { return KS_OK; }
    HRESULT DetectChrBuffLang(unsigned char*, short*) override { return KS_OK; }
    HRESULT DetectUCBuffLang(unsigned short*, unsigned short*) override { return KS_OK; }
    HRESULT DetectJapaneseEncoding(IStream*, ULONG*) override { return KS_OK; }
    HRESULT DetectStreamType(IStream*, ULONG*) override { return KS_OK; }
    HRESULT MapLangCodeToInt(unsigned char*, unsigned short*) override { return KS_OK; }
    LONG Count() const { return RefCount(); }
};

// An outer object that aggregates a TestWordStream: it keeps the inner object's inner unknown and
// answers IID_IKSWordStream through it.
class Outer final : public IUnknown {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        ++delegatedLookups;
        return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }  // lives on the test's stack

    IUnknown* inner = nullptr;
    ULONG count = 1;
    int delegatedLookups = 0;
};

}  // namespace

TEST(KsVNUnknown, QueryInterfaceByIdentifier)
{
    const LONG baseline = IVNUnknown::m_cObjRef;
    IKSWordStream* stream = KSCreateObject<TestTwoInterfaces, IKSWordStream>();
    ASSERT_NE(stream, nullptr);
    auto* object = static_cast<TestTwoInterfaces*>(stream);
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline + 1);
    EXPECT_EQ(object->Count(), 1);

    struct Case {
        const char* name;
        const IID* iid;
        HRESULT result;
        void* expected;  // null: any non-null pointer that differs from the object's address
    };
    const Case cases[] = {
        {"own primary interface", &IID_IKSWordStream, 0, static_cast<IKSWordStream*>(object)},
        {"own second interface", &IID_IKSDetect, 0, static_cast<IKSDetect*>(object)},
        {"IUnknown gives the inner unknown", &IID_IUnknown, 0, nullptr},
        {"not implemented", &IID_IKSIndexer, MakeHResult(0x8000F042u), nullptr},
        {"standard, not implemented", &IID_IStream, MakeHResult(0x8000F042u), nullptr},
        {"syntax, not implemented", &IID_IKSSyntax, MakeHResult(0x8000F042u), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = reinterpret_cast<void*>(1);
        const LONG before = object->Count();
        EXPECT_EQ(stream->QueryInterface(*c.iid, &out), c.result);
        if (c.result != 0) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(object->Count(), before);
            continue;
        }
        EXPECT_EQ(object->Count(), before + 1);  // each answer adds one reference
        if (c.expected != nullptr)
            EXPECT_EQ(out, c.expected);
        else
            EXPECT_NE(out, static_cast<void*>(stream));
        static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_NE(static_cast<void*>(static_cast<IKSDetect*>(object)), static_cast<void*>(stream));
    EXPECT_EQ(stream->QueryInterface(IID_IKSWordStream, nullptr), MakeHResult(0x8000F03Au));

    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

TEST(KsVNUnknown, LastReleaseDeletesOnceEvenWithReferencesInTheDestructor)
{
    const LONG baseline = IVNUnknown::m_cObjRef;
    IKSWordStream* stream = KSCreateObject<TestWordStream, IKSWordStream>();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(TestWordStream::countInDestructor, static_cast<LONG>(0x80000000u));
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

TEST(KsVNUnknown, AggregatedObjectCountsOnItsOuter)
{
    const LONG baseline = IVNUnknown::m_cObjRef;
    Outer outer;
    auto* object = new TestWordStream(&outer);
    // The outer object keeps the inner unknown to control the inner object's life.
    IUnknown* innerUnknown = nullptr;
    ASSERT_EQ(object->InternalQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)), 0);
    outer.inner = innerUnknown;
    EXPECT_EQ(object->Count(), 1);

    IKSWordStream* stream = object;
    EXPECT_EQ(stream->AddRef(), 2u);  // counted on the outer object
    EXPECT_EQ(outer.count, 2u);
    EXPECT_EQ(object->Count(), 1);
    EXPECT_EQ(stream->Release(), 1u);

    // Lookups made on the aggregated object reach the outer object.
    void* out = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IUnknown*>(&outer)));
    outer.Release();
    ASSERT_EQ(stream->QueryInterface(IID_IKSWordStream, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(stream));
    EXPECT_EQ(outer.delegatedLookups, 1);
    EXPECT_EQ(outer.count, 2u);
    stream->Release();
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline + 1);  // never deleted through the outer's count

    // The inner unknown answers IID_IUnknown with itself.
    ASSERT_EQ(innerUnknown->QueryInterface(IID_IUnknown, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(innerUnknown));
    innerUnknown->Release();

    EXPECT_EQ(innerUnknown->Release(), 0u);  // the outer object lets go of its inner object
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

TEST(KsVNUnknown, ClassFactoryCreatesPlainAndAggregated)
{
    const LONG baseline = IVNUnknown::m_cObjRef;
    auto create = [](IUnknown* outer) -> IVNUnknown* { return new (std::nothrow) TestWordStream(outer); };
    IClassFactory* factory = new CVNClassFactory(create, nullptr);
    factory->AddRef();
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline + 1);

    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKSWordStream, &out), 0);
    auto* stream = static_cast<IKSWordStream*>(out);
    EXPECT_EQ(static_cast<TestWordStream*>(stream)->Count(), 1);
    stream->Release();

    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IKSQuery, &out), MakeHResult(0x8000F042u));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline + 1);  // the object that could not answer is gone

    Outer outer;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IKSWordStream, &out), MakeHResult(0x8000F03Au));
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), 0);
    auto* inner = static_cast<IUnknown*>(out);
    EXPECT_EQ(outer.count, 1u);
    EXPECT_EQ(inner->Release(), 0u);

    const LONG locks = CVNClassFactory::m_cLockServer;
    EXPECT_EQ(factory->LockServer(1), 0);
    EXPECT_EQ(CVNClassFactory::m_cLockServer, locks + 1);
    EXPECT_EQ(factory->LockServer(0), 0);
    EXPECT_EQ(CVNClassFactory::m_cLockServer, locks);

    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
}

// Every exported factory either answers "not available" (a null pointer) or makes an object that
// answers its own identifier with the pointer it returned, IUnknown with another, and goes away.
TEST(KsFactories, ObjectsAnswerTheirIdentifiersOrAreNotAvailable)
{
    struct Case {
        const char* name;
        IUnknown* (*create)();
        const IID* iid;
    };
    const Case cases[] = {
        {"indexer", [] { return static_cast<IUnknown*>(KSCreateIKSIndexer217()); }, &IID_IKSIndexer},
        {"data item", [] { return static_cast<IUnknown*>(KSCreateIKSDataItem217()); }, &IID_IKSDataItem},
        {"char convert", [] { return static_cast<IUnknown*>(KSCreateIKSCharConvert217()); },
         &IID_IKSCharConvert},
        {"detect", [] { return static_cast<IUnknown*>(KSCreateIKSDetect217()); }, &IID_IKSDetect},
        {"word stream", [] { return static_cast<IUnknown*>(KSCreateIKSWordStream217()); },
         &IID_IKSWordStream},
        {"query", [] { return static_cast<IUnknown*>(KSCreateIKSQuery217()); }, &IID_IKSQuery},
        {"retrieve", [] { return static_cast<IUnknown*>(KSCreateIKSRetrieve217()); }, &IID_IKSRetrieve},
        {"word list", [] { return static_cast<IUnknown*>(KSCreateIKSEnumWordList217()); },
         &IID_IKSEnumWordList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG baseline = IVNUnknown::m_cObjRef;
        IUnknown* object = c.create();
        if (object == nullptr) {
            EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
            continue;
        }
        void* same = nullptr;
        void* unknown = nullptr;
        ASSERT_EQ(object->QueryInterface(*c.iid, &same), 0);
        EXPECT_EQ(same, static_cast<void*>(object));
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), 0);
        EXPECT_NE(unknown, static_cast<void*>(object));
        static_cast<IUnknown*>(unknown)->Release();
        object->Release();
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(IVNUnknown::m_cObjRef, baseline);
    }
}
