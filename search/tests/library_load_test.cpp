// The built libksift.so as a host loads it: it opens with every symbol resolved, its factories
// and counters are found under their plain names, and its internals stay hidden.
#include "search/ksift.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Opens the library for one test and closes it again.
class Library {
  public:
    Library() : m_handle(dlopen(KSIFT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    void* handle() const { return m_handle; }
    void* Find(const char* name) const { return dlsym(m_handle, name); }

  private:
    void* m_handle;
};

}  // namespace

TEST(KsLibraryLoad, FactoriesAndCountersAreExported)
{
    Library library;
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    const char* factories[] = {
        "KSCreateIKSIndexer217",     "KSCreateIKSDataItem217",
        "KSCreateIKSCharConvert217", "KSCreateIKSDetect217",
        "KSCreateIKSWordStream217",  "KSCreateIKSQuery217",
        "KSCreateIKSRetrieve217",    "KSCreateIKSEnumWordList217",
        "CreateIKSIndexer",          "CreateIKSDataItem",
        "CreateIKSCharConvert",      "CreateIKSDetect",
        "CreateIKSWordStream",       "CreateIKSQuery",
        "CreateIKSRetrieve",         "CreateIKSEnumWordList",
    };
    auto* objects = static_cast<LONG*>(library.Find("_ZN10IVNUnknown9m_cObjRefE"));
    ASSERT_NE(objects, nullptr);
    ASSERT_NE(library.Find("_ZN15CVNClassFactory13m_cLockServerE"), nullptr);
    for (const char* name : factories) {
        SCOPED_TRACE(name);
        auto create = reinterpret_cast<IUnknown* (*)()>(library.Find(name));
        ASSERT_NE(create, nullptr);
        IUnknown* object = create();
        if (object != nullptr) object->Release();  // a class not built yet answers null
        EXPECT_EQ(*objects, 0);
    }
}

TEST(KsLibraryLoad, QueryObjectAndParserAreMade)
{
    Library library;
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    for (const char* name : {"KSCreateIKSQuery217", "KSCreateIKSQueryParser"}) {
        SCOPED_TRACE(name);
        // The parser's first three operations are those of IUnknown.
        auto create = reinterpret_cast<IUnknown* (*)()>(library.Find(name));
        ASSERT_NE(create, nullptr);
        IUnknown* object = create();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->Release(), 0u);
    }
}

TEST(KsLibraryLoad, InternalsStayHidden)
{
    Library library;
    ASSERT_NE(library.handle(), nullptr) << dlerror();
    const char* hidden[] = {"_Z11BufferToCRCPKhjj", "_Z10BuffIOInitP7IStreamjPP10BUFFIO_TAG",
                            "_Z7quqsortPvjjPFiPKvS1_S1_ES_"};
    for (const char* name : hidden)
        EXPECT_EQ(library.Find(name), nullptr) << name;
}
