// The archive right as the archive search service reads it from a user's fields: exactly "1".
#include <gtest/gtest.h>

#include "server/aa/arcp/arcp_server.h"
#include "server/base/field_allocator.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

TEST(ArchiveRight, OnlyExactlyOneGrantsTheArchive)
{
    struct Case {
        const char* value;  // null: no field
        bool granted;
    };
    for (const Case c : {Case{"1", true}, Case{"1 ", false}, Case{" 1", false}, Case{"true", false},
                         Case{"0", false}, Case{"", false}, Case{nullptr, false}}) {
        engine_fields::FieldArray fields;
        ASSERT_EQ(engine_fields::AddTextField(fields.out(), "vqpOther", "1", FT_SZ), 0);
        if (c.value != nullptr) {
            ASSERT_EQ(engine_fields::AddTextField(fields.out(), QP_A_SZ_ARCHIVE_RIGHTS_GRANTED, c.value, FT_SZ), 0);
        }
        EXPECT_EQ(ArcpRightsGranted(fields.get()), c.granted) << (c.value != nullptr ? c.value : "(none)");
    }
}
