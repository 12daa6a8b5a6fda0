// The engine record's life without a directory, the client result codes, the per-user limits and the
// merge of default and given directory settings.
#include <gtest/gtest.h>

#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/tests/field_render.h"
#include "server/base/tests/field_test_util.h"
#include "server/engine/engine.h"

namespace {

using field_test::AddText;
using field_test::FieldArray;
using field_test::Render;

// These tests run without a directory server: they call the result-code, limit and lock functions
// on hand-built field arrays, then take an engine record through create, configure, start, stop
// and destroy. Settings go in as text fields, and the merge result is read back from the engine as
// rendered text, so field order and tag spelling count in the comparison.
class EngineCore : public field_test::CheckedFields {};

TEST_F(EngineCore, MapsInternalCodesToClientCodes)
{
    struct Case {
        RESULT internal;
        RESULT client;
    };
    // Several internal codes share one client code, for example 0xA712 and 0xB102 both give
    // 0xD111, so the mapping cannot be reversed. A code already in the client's 0xD1xx range can
    // still be translated: 0xD14C becomes 0xD14D, while 0xD129 passes through.
    const Case cases[] = {
        {0, 0},           {0xA701, 0xD101}, {0xB105, 0xD101}, {0xAD2C, 0xD10A}, {0xA70E, 0xD10B},
        {0xAE11, 0xD10C}, {0xB103, 0xD10D}, {0xAD20, 0xD10E}, {0xB104, 0xD110}, {0xA712, 0xD111},
        {0xA715, 0xD111}, {0xAD05, 0xD111}, {0xAD30, 0xD111}, {0xAE0F, 0xD111}, {0xB102, 0xD111},
        {0xAE13, 0xD112}, {0xB106, 0xD119}, {0xA711, 0xD11D}, {0xA710, 0xD123}, {0xAE12, 0xD124},
        {0xA708, 0xD125}, {0xAD2E, 0xD13D}, {0xAD09, 0xD142}, {0xD14C, 0xD14D},
        // Outside the table: unchanged.
        {0xAD1F, 0xAD1F}, {0xAD14, 0xAD14}, {0xAE14, 0xAE14}, {0xA716, 0xA716}, {0xAD31, 0xAD31},
        {0xD129, 0xD129}, {0x8101, 0x8101}, {0xB007, 0xB007},
    };
    for (const Case& c : cases) EXPECT_EQ(QP_MapResultCode(c.internal), c.client) << std::hex << c.internal;
}

TEST_F(EngineCore, LimitsFollowTheSettingsWithDefaultsAndCeilings)
{
    struct Case {
        const char* contacts;  // null: the setting is absent
        uint32_t contactLimit;
        const char* folders;
        uint32_t folderLimit;
    };
    // An absent or empty setting gives the default, but "0" is a real limit of zero. "-1" and a
    // number too large for 32 bits both end at the ceiling, 1000 contacts or 100 folders.
    const Case cases[] = {
        {nullptr, 100, nullptr, 50}, {"5000", 1000, "500", 100}, {"-1", 1000, "-1", 100},
        {"0", 0, "0", 0},            {"250", 250, "7", 7},       {"", 100, "", 50},
        {"99999999999", 1000, "99999999999", 100},
    };
    for (const Case& c : cases) {
        // A fresh array for each case keeps an absent setting truly absent.
        FieldArray settings;
        if (c.contacts) AddText(settings.out(), "vqpMaxContacts", c.contacts);
        if (c.folders) AddText(settings.out(), "vqpMaxFolders", c.folders);
        EXPECT_EQ(QP_ContactLimit(settings.get()), c.contactLimit) << (c.contacts ? c.contacts : "absent");
        EXPECT_EQ(QP_FolderLimit(settings.get()), c.folderLimit) << (c.folders ? c.folders : "absent");
    }
    // With no settings the defaults of 100 contacts and 50 folders apply. The contact check takes
    // the present count and the number to add: 99 + 1 just fits, 100 + 1 does not. In 32 bits 1 +
    // 0xFFFFFFFF would come to 0 and pass.
    FieldArray none;
    EXPECT_EQ(QP_CheckContactCount(none.get(), 99, 1), 0);
    EXPECT_EQ(QP_CheckContactCount(none.get(), 100, 1), QP_ERR_CONTACT_LIMIT);
    EXPECT_EQ(QP_CheckContactCount(none.get(), 1, 0xFFFFFFFF), QP_ERR_CONTACT_LIMIT);  // no wrap-around
    // The folder check takes only the present count and asks whether one more fits, so 49 passes
    // and 50 fails.
    EXPECT_EQ(QP_CheckFolderCount(none.get(), 49), 0);
    EXPECT_EQ(QP_CheckFolderCount(none.get(), 50), QP_ERR_FOLDER_LIMIT);
    FieldArray zero;
    // A limit of zero refuses even the first contact; it does not mean unlimited.
    AddText(zero.out(), "vqpMaxContacts", "0");
    EXPECT_EQ(QP_CheckContactCount(zero.get(), 0, 1), QP_ERR_CONTACT_LIMIT);
}

TEST_F(EngineCore, LockedAttributesAreFoundWithoutRegardToCase)
{
    FieldArray values;
    // The empty value comes first to show that it neither matches nor ends the search before the
    // real name.
    AddText(values.out(), "vqpLockedAttrList", "");
    AddText(values.out(), "vqpLockedAttrList", "vqpContactList");
    FieldArray settings;
    field_test::AddNested(settings.out(), "vqpLockedAttrList", values, FT_MULTI);
    // 9 is neither answer, so the 1 below must have been written by the call.
    uint32_t locked = 9;
    EXPECT_EQ(QP_IsAttributeLockedIn(settings.get(), "VQPCONTACTLIST", &locked), 0);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(QP_IsAttributeLockedIn(settings.get(), "vqpBlocking", &locked), 0);
    EXPECT_EQ(locked, 0u);
    // Missing settings lock nothing and count as success, whereas a missing attribute name is an
    // error.
    EXPECT_EQ(QP_IsAttributeLockedIn(nullptr, "vqpBlocking", &locked), 0);
    EXPECT_EQ(locked, 0u);
    EXPECT_EQ(QP_IsAttributeLockedIn(settings.get(), nullptr, &locked), QP_ERR_BAD_PARAMETER);
}

struct Calls {
    std::vector<uint16_t> codes;
    // Being static, this fits a plain function pointer; the object arrives through the integer
    // context, so it must outlive the engine's use of it.
    static uint32_t Record(uintptr_t context, uint16_t code, void*)
    {
        reinterpret_cast<Calls*>(context)->codes.push_back(code);
        // An arbitrary value that QP_CallApp must hand back unchanged.
        return 7;
    }
};

TEST_F(EngineCore, LivesFromCreateToDestroyWithoutADirectory)
{
    EXPECT_EQ(QP_EngineCreate(nullptr, 0, nullptr), 0xA701);
    Calls calls;
    QP_Engine* engine = nullptr;
    ASSERT_EQ(QP_EngineCreate(&Calls::Record, reinterpret_cast<uintptr_t>(&calls), &engine), 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->self, engine);
    EXPECT_EQ(QP_CallApp(engine, QP_CB_DEBUG_TEXT, nullptr), 7u);
    EXPECT_EQ(calls.codes, std::vector<uint16_t>{QP_CB_DEBUG_TEXT});
    EXPECT_EQ(QP_EngineConfigure(nullptr, QP_CONFIG_DEFAULT, nullptr), QP_ERR_BAD_PARAMETER);
    EXPECT_EQ(QP_EngineConfigure(engine, DIR_BACKEND_LDAP, nullptr), QP_ERR_BAD_PARAMETER);
    // Nothing to translate: no directory access object, and no failure.
    FieldArray unknown;
    AddText(unknown.out(), "vqpSomethingElse", "x");
    // The proxy setting is normally a DN, a colon and a password, so this value cannot be split.
    AddText(unknown.out(), "vqpLDAPProxy", "no-colon-here");
    EXPECT_EQ(QP_EngineConfigure(engine, DIR_BACKEND_LDAP, unknown.get()), 0);
    EXPECT_EQ(engine->directory.dir, nullptr);
    EXPECT_EQ(QP_SetServerIdentity(engine, 0x0100007F, 5222), 0);
    EXPECT_EQ(QP_EngineStart(engine, 0), 0);
    EXPECT_EQ(QP_EngineStop(engine), 0);
    // Destroy takes the pointer's address and clears it, which makes the repeated call below
    // harmless.
    EXPECT_EQ(QP_EngineDestroy(&engine), 0);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(QP_EngineDestroy(&engine), 0);
    EXPECT_EQ(QP_EngineDestroy(nullptr), 0);
    QP_CallApp(nullptr, 1, nullptr);
}

// Mode 300 takes every given field of a tag the defaults hold in place of the default ones, keeps the
// defaults' order and appends given fields the defaults do not know; the current settings are rebuilt even
// when no directory access object can be made.
TEST_F(EngineCore, MergeReplacesDefaultTagsByEveryGivenCopy)
{
    QP_Engine* engine = nullptr;
    ASSERT_EQ(QP_EngineCreate(nullptr, 0, &engine), 0);
    AddText(&engine->defaultSettings, "vqpLDAPBaseDN", "o=default");
    AddText(&engine->defaultSettings, "vqpLDAPAdditionalDNs", "ou=a");
    AddText(&engine->defaultSettings, "vqpLDAPIdleTimeout", "30");
    // The second copy stands after the idle timeout to show what becomes of a later default
    // position of a replaced tag.
    AddText(&engine->defaultSettings, "vqpLDAPAdditionalDNs", "ou=b");
    FieldArray given;
    AddText(given.out(), "vqpLDAPAdditionalDNs", "ou=x");
    AddText(given.out(), "vqpLDAPQueryTimeout", "9");
    // Only the case differs from the first tag, so both count as copies of the same one.
    AddText(given.out(), "VQPLDAPADDITIONALDNS", "ou=y");
    // The result is not checked, since only the rebuilt settings matter here.
    QP_EngineConfigure(engine, QP_CONFIG_MERGE, given.get());
    // Both given copies land where ou=a stood, each keeping its own spelling, and the place of
    // ou=b yields nothing. The query timeout, unknown to the defaults, comes last.
    EXPECT_EQ(Render(engine->currentSettings),
              "vqpLDAPBaseDN=o=default,vqpLDAPAdditionalDNs=ou=x,VQPLDAPADDITIONALDNS=ou=y,vqpLDAPIdleTimeout=30,"
              "vqpLDAPQueryTimeout=9");
    // The caller's array keeps its three fields in order, so the merge must not move fields out of
    // it.
    EXPECT_EQ(Render(given.get()), "vqpLDAPAdditionalDNs=ou=x,vqpLDAPQueryTimeout=9,VQPLDAPADDITIONALDNS=ou=y");
    EXPECT_EQ(QP_EngineDestroy(&engine), 0);
}

}  // namespace
