// A test fixture that gives each test a fresh process-wide user table (and checks the field allocator).
#pragma once

#include <gtest/gtest.h>

#include "server/base/tests/field_test_util.h"
#include "server/engine/user_sessions.h"

namespace engine_test {

class UserTableFixture : public field_test::CheckedFields {
  protected:
    void SetUp() override
    {
        field_test::CheckedFields::SetUp();
        ASSERT_EQ(QP_UserTableInit(), 0);
    }
    void TearDown() override
    {
        QP_UserTableTerm();
        field_test::CheckedFields::TearDown();
    }
};

}  // namespace engine_test
