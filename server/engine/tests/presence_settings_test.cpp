// Server entry texts and the privacy decision, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/tests/field_render.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_settings.h"

namespace {

using namespace field_test;

// Renders the server fields with their entry number (the flags byte) and numbers.
std::string Servers(const FIELD* array)
{
    std::string out;
    // A null array gives the empty text, the same as an array that holds only its closing entry
    // without a tag, so "no fields" needs no special case in the comparisons.
    for (const FIELD* f = array; f != nullptr && f->tag != nullptr; ++f) {
        // substr(2) cuts a two-character prefix off the tag, so each tag must have at least two
        // characters, or substr throws.
        out += std::string(f->tag).substr(2) + "@" + std::to_string(f->flags) + "=";
        // The value holds a pointer for FT_SZ and the number itself otherwise; another pointer
        // type would print as an address.
        out += f->type == FT_SZ ? std::string(reinterpret_cast<const char*>(f->value)) : std::to_string(f->value);
        out += ";";
    }
    return out;
}

// Comparing the whole rendered text checks order and absence too. An empty address or key file
// yields no field, while an empty or unusable number yields 0: ",,,," gives only port, SSL and
// weight, and port 99999999999 gives 0, not a truncated value.
TEST(ServerEntryText, PartsBecomeServerFields)
{
    struct Case {
        const char* text;
        int found;
        const char* fields;
    } cases[] = {
        {"ldap1,389,0,,5", 1, "SZ_SERVER_ADDRESS@2=ldap1;UW_SERVER_PORT@2=389;B_SERVER_USES_SSL@2=0;UB_SERVER_WEIGHT@2=5;"},
        {"ldap1,389,0,,", 1, "SZ_SERVER_ADDRESS@2=ldap1;UW_SERVER_PORT@2=389;B_SERVER_USES_SSL@2=0;UB_SERVER_WEIGHT@2=0;"},
        {"ldap1,389,0", 0, ""},  // cut after the third comma: nothing
        {",636,1,/keys/k.pem,", 1,
         "UW_SERVER_PORT@2=636;B_SERVER_USES_SSL@2=1;SZ_SERVER_SSL_KEYFILE@2=/keys/k.pem;UB_SERVER_WEIGHT@2=0;"},
        {",,,,", 1, "UW_SERVER_PORT@2=0;B_SERVER_USES_SSL@2=0;UB_SERVER_WEIGHT@2=0;"},
        {"host,99999999999,x,,", 1, "SZ_SERVER_ADDRESS@2=host;UW_SERVER_PORT@2=0;B_SERVER_USES_SSL@2=0;UB_SERVER_WEIGHT@2=0;"},
    };
    for (const Case& c : cases) {
        FieldArray fields;
        // Starting at -1 proves that the parser writes the result even when it finds nothing.
        int found = -1;
        ASSERT_EQ(QP_ParseServerSpec(c.text, 2, fields.out(), &found), 0) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(Servers(fields.get()), c.fields) << c.text;
    }
    int found = -1;
    EXPECT_EQ(QP_ParseServerSpec(nullptr, 0, nullptr, &found), 0);
    EXPECT_EQ(found, 0);
}

// Without a mode, or with "0", only a deny entry hides the user; with "1" only an allow entry
// shows them, so an unmatched deny list still ends in 0.
TEST(PrivacyDecision, ModeAndListsDecideWhoSees)
{
    const std::string me = "cn=viewer,o=x";
    struct Case {
        const char* name;
        const char* mode;  // null: no vqpBlocking
        std::vector<std::pair<const char*, const char*>> lists;
        uint32_t allowed;
    } cases[] = {
        {"nothing set", nullptr, {}, 1},
        {"denied in other letter case", nullptr, {{ATTR_BLOCKING_DENY_LIST, "CN=Viewer,O=X"}}, 0},
        {"denied by the administrator", "0", {{ATTR_BLOCKING_ADMIN_DENY_LIST, me.c_str()}}, 0},
        {"denied as text", "10", {{ATTR_BLOCKING_DENY_EXT_LIST, me.c_str()}}, 0},
        {"allow list ignored when allowing", nullptr, {{ATTR_BLOCKING_ALLOW_LIST, "cn=other"}}, 1},
        {"allow-only with an empty list", "1", {}, 0},
        {"allow-only and allowed", "1", {{ATTR_BLOCKING_ALLOW_LIST, me.c_str()}}, 1},
        {"allow-only, allowed by the administrator", "1", {{ATTR_BLOCKING_ADMIN_ALLOW_EXT_LIST, me.c_str()}}, 1},
        {"allow-only, deny list has no say", "1", {{ATTR_BLOCKING_DENY_LIST, "cn=other"}}, 0},
    };
    for (const Case& c : cases) {
        FieldArray settings;
        // A null mode leaves the attribute out altogether, which is a different input from a
        // stored "0".
        if (c.mode != nullptr) AddText(settings.out(), ATTR_BLOCKING, c.mode);
        for (const auto& [list, value] : c.lists) {
            FieldArray values;
            AddText(values.out(), list, value);
            AddNested(settings.out(), list, values, FT_MULTI);
        }
        // 7 is neither answer, so a decision that leaves the output untouched fails the
        // comparison.
        uint32_t allowed = 7;
        ASSERT_EQ(QP_PrivacyDecide(me.c_str(), settings.get(), &allowed), 0) << c.name;
        EXPECT_EQ(allowed, c.allowed) << c.name;
    }
}

}  // namespace
