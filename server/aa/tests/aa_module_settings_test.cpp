// The archive module's settings list: the module object's values first, then the archive attributes of
// the system and the agent (the agent's winning), the passphrase always, the program folder last.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/aa/aa_data.h"
#include "server/aa/aa_settings.h"
#include "server/base/field_allocator.h"
#include "server/engine/engine_fields.h"

namespace {

using engine_fields::FieldArray;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each test builds the system, agent and module objects as field arrays with Attributes and
// Module, passes them to AppBuildModuleSettings, and reads the list left in the agent's settings
// back through List. The allocator lives for the whole suite, while the agent data and program
// path are set anew for each test.
class ModuleSettingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { MemoryInit(); }
    static void TearDownTestSuite() { MemoryCleanup(); }
    void SetUp() override
    {
        ASSERT_EQ(AppInitData(), 0);
        // The list's AM_ExePath comes from this path without its last part: "/opt/qp/bin/qpaa"
        // gives "/opt/qp/bin".
        ASSERT_EQ(AppSetProgramPath("/opt/qp/bin/qpaa"), 0);
    }
    void TearDown() override { AppFreeData(); }

    // Fields are added in the order of the pairs, and a tag may repeat, which Module relies on for
    // several values.
    static FieldArray Attributes(const Pairs& pairs)
    {
        FieldArray array;
        for (const auto& [tag, text] : pairs) EXPECT_EQ(engine_fields::AddTextField(array.out(), tag.c_str(), text, FT_SZ), 0);
        return array;
    }
    // A module object with `values` of vqpModuleSettings (several: one multi-valued attribute).
    static FieldArray Module(const std::vector<std::string>& values)
    {
        FieldArray module;
        // A single value is a plain text field, while two or more are wrapped in one FT_MULTI
        // field, so the cases cover both shapes the builder has to read.
        if (values.size() == 1) return Attributes({{"vqpModuleSettings", values[0]}});
        FieldArray nested = Attributes([&] {
            Pairs p;
            for (const auto& v : values) p.emplace_back("vqpModuleSettings", v);
            return p;
        }());
        // With no values the attribute is missing entirely, rather than present and empty.
        if (!values.empty()) {
            EXPECT_EQ(engine_fields::AddNestedField(module.out(), "vqpModuleSettings", nested, FT_MULTI), 0);
        }
        return module;
    }
    // The list ends at the first field with a null tag, and a null list gives no pairs. Order and
    // repeated tags are kept, so comparing the result also checks the sequence.
    static Pairs List()
    {
        Pairs out;
        for (FIELD* f = AppGetSettings()->moduleSettings; f != nullptr && f->tag != nullptr; ++f)
            out.emplace_back(f->tag, std::string(engine_fields::TextOf(*f)));
        return out;
    }
};

TEST_F(ModuleSettingsTest, ListFollowsTheModuleValuesWithTheArchiveAttributes)
{
    struct Case {
        const char* name;
        Pairs system, agent;
        std::vector<std::string> module;
        Pairs expected;
    };
    // In the first case the system's delay of 2 loses to the agent's 7, while the module's
    // "AM_KSDelay:2" passes through as unsplit text. In the second, the module's
    // "AM_GeneralDelay:1" stands alone because neither system nor agent has a vqpArchiveDelay. The
    // third shows that the passphrase entry is written even when no passphrase was found.
    const Case cases[] = {
        {"passphrase only on the system; the agent's delay wins",
         {{"vqpArchivePassphrase", "sys-secret"}, {"vqpArchiveDelay", "2"}},
         {{"vqpArchiveDelay", "7"}},
         {"AM_StorePath:/store", "AM_KSDelay:2"},
         {{"vqpModuleSettings", "AM_StorePath:/store"}, {"vqpModuleSettings", "AM_KSDelay:2"},
          {"AM_GeneralDelay", "7"}, {"AM_Passphrase", "sys-secret"}, {"AM_ExePath", "/opt/qp/bin"}}},
        {"the agent's passphrase wins; one module value; interval and expiry from the system",
         {{"vqpArchivePassphrase", "sys"}, {"vqpArchiveInterval", "4"}, {"vqpArchiveExpire", "90"}},
         {{"vqpArchivePassphrase", "agent"}},
         {"AM_GeneralDelay:1"},
         {{"vqpModuleSettings", "AM_GeneralDelay:1"}, {"AM_GeneralInterval", "4"}, {"AM_ExpireDays", "90"},
          {"AM_Passphrase", "agent"}, {"AM_ExePath", "/opt/qp/bin"}}},
        {"nothing found: an empty passphrase and the folder", {}, {}, {},
         {{"AM_Passphrase", ""}, {"AM_ExePath", "/opt/qp/bin"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FieldArray system = Attributes(c.system), agent = Attributes(c.agent), module = Module(c.module);
        // The agent data is not reset between cases, so each call has to replace the previous
        // list; entries left from an earlier case would fail the exact comparison below.
        ASSERT_EQ(AppBuildModuleSettings(system.get(), agent.get(), module.get()), 0);
        EXPECT_EQ(List(), c.expected);
    }
}

}  // namespace
