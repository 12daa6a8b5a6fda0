/*
 * Checks that QpSystemPath puts the root from QP_ROOT in front of a fixed path.
 */
#include "server/base/system_paths.h"
#include "server/base/tests/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void SetRoot(const char* value)
{
    qptest::SetEnv("QP_ROOT", value);
}

TEST(SystemPaths, RootRelocatesEveryFixedPath)
{
    struct Case {
        const char* root;
        const char* fixed;
        const char* expected;
    };
    // An empty root counts as none, and a root's trailing slash is not doubled.
    const Case cases[] = {
        {nullptr, "/etc/opt/varden/quillpost/x.conf", "/etc/opt/varden/quillpost/x.conf"},
        {"", "/var/opt/varden/log", "/var/opt/varden/log"},
        {"/tmp/qp", "/opt/varden/quillpost/locale", "/tmp/qp/opt/varden/quillpost/locale"},
        {"/tmp/qp/", "/var/opt/varden/log", "/tmp/qp/var/opt/varden/log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixed);
        SetRoot(c.root);
        EXPECT_EQ(QpSystemPath(c.fixed), c.expected);
    }
    // Later tests in this process must find the variable unset.
    SetRoot(nullptr);
}

}  // namespace
