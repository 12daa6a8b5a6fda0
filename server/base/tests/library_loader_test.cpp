/*
 * Exercises the loading of a shared library, the look-up of its symbols and its release, using the
 * module named by QP_TEST_MODULE_PATH. A load gives a handle, the handle gives symbol addresses,
 * and each successful load is paired with one free. Failed loads and look-ups must set their
 * out-argument to null, so those tests start with a marker value in it.
 */
#include "server/base/library_loader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "server/base/result_codes.h"

namespace {

using AnswerFn = int (*)();

// A value no loader call would write: shows that an out-argument was cleared.
VHB_LIBRARY Sentinel() { return reinterpret_cast<VHB_LIBRARY>(uintptr_t{0x5A5A}); }

TEST(LibraryLoader, LoadsTheModuleAndCallsItsFunction)
{
    VHB_LIBRARY lib = nullptr;
    ASSERT_EQ(VhbLibLoad(QP_TEST_MODULE_PATH, &lib), QP_OK) << QP_TEST_MODULE_PATH;
    ASSERT_NE(lib, nullptr);
    void* address = nullptr;
    ASSERT_EQ(VhbLibGetProc(lib, "qp_test_module_answer", &address), QP_OK);
    ASSERT_NE(address, nullptr);
    // Called before the free, since the address is valid only while the library is loaded.
    EXPECT_EQ(reinterpret_cast<AnswerFn>(address)(), 42);
    EXPECT_EQ(VhbLibFree(lib), QP_OK);
}

TEST(LibraryLoader, AMissingFileIsNotLoaded)
{
    // Null has to be refused by the loader itself: dlopen takes a null path as the main program
    // and would succeed.
    const char* paths[] = {
        QP_TEST_MODULE_PATH ".missing",
        "no_such_library_qp_test.so",
        "",
        nullptr,
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path ? path : "(null)");
        VHB_LIBRARY lib = Sentinel();
        EXPECT_EQ(VhbLibLoad(path, &lib), VHB_ERR_LIBRARY);
        EXPECT_EQ(lib, nullptr);
    }
}

TEST(LibraryLoader, AMissingSymbolIsReportedAndNullified)
{
    VHB_LIBRARY lib = nullptr;
    ASSERT_EQ(VhbLibLoad(QP_TEST_MODULE_PATH, &lib), QP_OK);
    const char* symbols[] = {"qp_test_module_no_such_symbol", "", nullptr};
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol ? symbol : "(null)");
        void* address = Sentinel();
        EXPECT_EQ(VhbLibGetProc(lib, symbol, &address), VHB_ERR_LIBRARY);
        EXPECT_EQ(address, nullptr);
    }
    EXPECT_EQ(VhbLibFree(lib), QP_OK);
}

TEST(LibraryLoader, NullArgumentsAreRefused)
{
    void* address = Sentinel();
    EXPECT_EQ(VhbLibGetProc(nullptr, "qp_test_module_answer", &address), VHB_ERR_LIBRARY);
    EXPECT_EQ(address, nullptr);
    // A missing out-argument has its own error code, distinct from that of a missing handle, path
    // or symbol.
    EXPECT_EQ(VhbLibLoad(QP_TEST_MODULE_PATH, nullptr), KTRMM_ERR_MEMORY);
    // The handle is not a real library, so the null out-argument must be noticed before the handle
    // is used.
    EXPECT_EQ(VhbLibGetProc(Sentinel(), "x", nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(VhbLibFree(nullptr), VHB_ERR_LIBRARY);
}

// Loads are counted: each load is given back by its own free, and the library stays usable until the last.
TEST(LibraryLoader, EveryLoadHasItsOwnFree)
{
    VHB_LIBRARY first = nullptr;
    VHB_LIBRARY second = nullptr;
    ASSERT_EQ(VhbLibLoad(QP_TEST_MODULE_PATH, &first), QP_OK);
    ASSERT_EQ(VhbLibLoad(QP_TEST_MODULE_PATH, &second), QP_OK);
    EXPECT_EQ(VhbLibFree(first), QP_OK);
    void* address = nullptr;
    ASSERT_EQ(VhbLibGetProc(second, "qp_test_module_answer", &address), QP_OK);
    EXPECT_EQ(reinterpret_cast<AnswerFn>(address)(), 42);
    EXPECT_EQ(VhbLibFree(second), QP_OK);
}

#if !defined(_WIN32)
// The library's symbols are bound globally: the process-wide look-up finds them while it is loaded.
TEST(LibraryLoader, SymbolsAreGlobal)
{
    VHB_LIBRARY lib = nullptr;
    ASSERT_EQ(VhbLibLoad(QP_TEST_MODULE_PATH, &lib), QP_OK);
    // A library opened with RTLD_LOCAL would not be found by this look-up.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "qp_test_module_answer"), nullptr);
    EXPECT_EQ(VhbLibFree(lib), QP_OK);
}
#endif

}  // namespace
