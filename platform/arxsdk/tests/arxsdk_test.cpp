// libarxsdk at its own interface against a private directory server: bad contexts and arguments, names
// with the tree suffix, reads handed out in pieces, malformed filter trees, short buffers, password
// checks that an empty password cannot pass, and schema definitions read back or refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/arxsdk/arxsdk.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace {

// Widens each byte to one UTF-16 unit without decoding, so the text must be plain ASCII, as the
// names and passwords written out in these tests are.
std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// Returns a pointer into the string it is given. A temporary from U() lives to the end of the full
// expression, so P(U(...)) may be written inside a call, but a pointer kept in an array or struct
// needs a named string, such as `missing` or `uid` below.
const ZRK_UNIT* P(const std::u16string& text) { return reinterpret_cast<const ZRK_UNIT*>(text.c_str()); }
constexpr ZRK_UNIT kTyped[] = {'1', '1', ',', ',', '+', '=', '*', '\'', 0};

// One directory server serves the whole suite, while each test gets a new context already
// connected to it. A test therefore starts with no entry resolved and no login made.
class ArxSdkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // The static pointer takes ownership from the smart pointer, and TearDownTestSuite deletes
        // the server.
        slapd_ = qptest::SlapdServer::Start().release();
        ASSERT_NE(slapd_, nullptr);
        ASSERT_EQ(ZRSInit(1), 0);
    }
    static void TearDownTestSuite()
    {
        // The library is shut down while the server is still running, the reverse of the order in
        // which they were started.
        ZRSExit();
        delete slapd_;
        slapd_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUpTestSuite returns from that function only, so the pointer is
        // checked again before this function dereferences it.
        ASSERT_NE(slapd_, nullptr);
        ASSERT_EQ(ZRKCreateContext(1, &context_), 0);
        ASSERT_EQ(ZRKSetContextBaseDN(context_, P(U(slapd_->tree_name())), kTyped), 0);
        // The six address bytes are the port followed by the IPv4 address, both in network order.
        // Port 389 (0x0185) would give 01 85, and loopback adds 7F 00 00 01.
        ZRKNetAddress address{ZRK_ADDR_TCP, 6, {}};
        const uint16_t port = htons(static_cast<uint16_t>(slapd_->ldap_port()));
        std::memcpy(address.bytes, &port, 2);
        const in_addr_t ip = htonl(INADDR_LOOPBACK);
        std::memcpy(address.bytes + 2, &ip, 4);
        ASSERT_EQ(ZRKConnectToReferral(context_, &address), 0);
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so the handle may still be
    // ZRK_NO_CONTEXT. The result is not checked.
    void TearDown() override { ZRKFreeContext(context_); }

    static qptest::SlapdServer* slapd_;
    ZRK_CONTEXT context_ = ZRK_NO_CONTEXT;
};

qptest::SlapdServer* ArxSdkTest::slapd_ = nullptr;

TEST_F(ArxSdkTest, UnknownContextsAndMissingArguments)
{
    // The checks rely on no live context having this value.
    const ZRK_CONTEXT unknown = 0x7FFFFFF0;
    uint32_t count = 0;
    ZRK_UNIT buffer[64];
    EXPECT_EQ(ZRKFreeContext(unknown), ZRK_BAD_CONTEXT);
    EXPECT_EQ(ZRKResolveName(unknown, 2, P(U("o=x"))), ZRK_BAD_CONTEXT);
    EXPECT_EQ(ZRKReadToBuffer(unknown, nullptr, 1, 0, buffer, sizeof buffer, &count), ZRK_BAD_CONTEXT);
    EXPECT_EQ(ZRKRemoveEntry(unknown), ZRK_BAD_CONTEXT);
    EXPECT_EQ(ZRKCreateContext(1, nullptr), ZRK_BAD_PARAMETER);
    EXPECT_EQ(ZRKResolveName(context_, 2, nullptr), ZRK_BAD_PARAMETER);
    EXPECT_EQ(ZRKSetContextBaseDN(context_, nullptr, nullptr), ZRK_BAD_PARAMETER);
    // Nothing resolved yet: operations on the entry have none.
    EXPECT_EQ(ZRKRemoveEntry(context_), ZRK_NO_SUCH_ENTRY);
}

TEST_F(ArxSdkTest, NamesResolveWithOrWithoutTheTreeSuffix)
{
    const std::string alice = slapd_->user_dn("alice");
    const std::string tree = slapd_->tree_name();
    struct Case {
        std::string name;
        ZRK_STATUS status;
    };
    // The suffix is accepted with either case of its key, and commas around the name are ignored.
    // A name made of the suffix alone resolves to the root, while an empty one is refused as an
    // argument, not taken for the root.
    const Case cases[] = {
        {alice, 0},
        {alice + ",T=" + tree, 0},
        {"," + alice + ",t=" + tree + ",", 0},
        {",T=" + tree + ",", 0},  // the tree's root
        {"cn=nobody,ou=users," + slapd_->suffix(), ZRK_NO_SUCH_ENTRY},
        {"", ZRK_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZRKResolveName(context_, 2, P(U(c.name))), c.status);
    }
}

TEST_F(ArxSdkTest, ReadsAreHandedOutInPieces)
{
    ASSERT_EQ(ZRKResolveName(context_, 2, P(U(slapd_->user_dn("alice")))), 0);
    // The zeroed request has no name list, which reads whatever attributes the entry has. The
    // request at the end of this test passes a list instead.
    const ZRKReadRequest all{};
    std::vector<ZRKReadItem> whole(64);
    uint32_t count = 0;
    ASSERT_EQ(ZRKReadToBuffer(context_, &all, 1, 0, whole.data(), 64 * sizeof(ZRKReadItem), &count), 0);
    const uint32_t total = count;
    // With only an item or two, the one-item reads below would hardly show that the position is
    // kept between calls.
    ASSERT_GT(total, 3u);
    ASSERT_EQ(ZRKReadToBuffer(context_, &all, 1, 0, whole.data(), 64 * sizeof(ZRKReadItem), &count), 0);
    // The context remembers how far the read has come. A successful call with a count of zero
    // marks the end and also resets the position, so the next call starts again from the first
    // item.
    EXPECT_EQ(count, 0u);  // the end
    // A buffer of one item: one per call, then the end, then a fresh read.
    uint32_t pieces = 0;
    ZRKReadItem one{};
    for (;;) {
        // The buffer size is in bytes, and here it holds exactly one item. If the entry gave 5
        // items, calls 1 to 5 would each return one and call 6 would return zero and leave the
        // loop with `pieces` at 5.
        ASSERT_EQ(ZRKReadToBuffer(context_, &all, 1, 0, &one, sizeof one, &count), 0);
        if (count == 0) break;
        ASSERT_EQ(count, 1u);
        ++pieces;
    }
    EXPECT_EQ(pieces, total);
    // Named attributes the entry lacks: no such attribute.
    const std::u16string missing = U("title");
    // The list of names ends with a null pointer, as no count is passed with it.
    const ZRK_UNIT* names[] = {P(missing), nullptr};
    const ZRKReadRequest some{0, names, 0, 0, 0};
    // The loop above ran until the count was zero, so this call begins a new read with the new
    // request instead of continuing the old one.
    EXPECT_EQ(ZRKReadToBuffer(context_, &some, 1, 0, whole.data(), 64 * sizeof(ZRKReadItem), &count),
              ZRK_NO_SUCH_ATTRIBUTE);
}

TEST_F(ArxSdkTest, MalformedFilterTreesAreRefused)
{
    ASSERT_EQ(ZRKResolveName(context_, 2, P(U(slapd_->suffix()))), 0);
    const std::u16string uid = U("uid"), value = U("alice");
    ZRKFilterItem item{ZRK_TOKEN_EQUAL, 3, 10, P(uid), P(value)};
    ZRKFilterItem badToken{99, 3, 10, P(uid), P(value)};
    ZRKFilterNode items[2] = {{ZRK_NODE_ITEM, &item}, {ZRK_NODE_ITEM, &item}};
    ZRKFilterGroup pair{2, items};
    // The item pointer is valid, so the zero count alone makes this group malformed.
    ZRKFilterGroup empty{0, items};
    struct Case {
        const char* what;
        ZRKFilterNode root;
        ZRK_STATUS status;
    };
    // The same pair is accepted under AND and refused under NOT, which shows that the refusal
    // depends on the number of children and not on the items themselves.
    const Case cases[] = {
        {"equal", {ZRK_NODE_ITEM, &item}, 0},
        {"and of two", {ZRK_NODE_AND, &pair}, 0},
        {"not of two", {ZRK_NODE_NOT, &pair}, ZRK_BAD_PARAMETER},
        {"empty group", {ZRK_NODE_OR, &empty}, ZRK_BAD_PARAMETER},
        {"unknown kind", {7, &pair}, ZRK_BAD_PARAMETER},
        {"unknown token", {ZRK_NODE_ITEM, &badToken}, ZRK_BAD_PARAMETER},
        {"no item", {ZRK_NODE_ITEM, nullptr}, ZRK_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRKFilterNode root = c.root;
        const ZRKSearchRequest request{2, 1, 2, 0, 10240, 1, nullptr, &root};
        int entries = 0;
        // A lambda without captures converts to a plain function pointer, so the counter has to
        // travel through the `data` argument. It is raised once per call, and the search is
        // expected to call it once for each entry found.
        auto info = [](void* data, const ZRK_UNIT*, const ZRK_UNIT*) -> ZRK_STATUS {
            ++*static_cast<int*>(data);
            return 0;
        };
        auto values = [](void*, uint32_t, const ZRK_UNIT*, const ZRK_UNIT*) -> ZRK_STATUS { return 0; };
        EXPECT_EQ(ZRKSearchToCB(context_, &request, 1000, info, values, nullptr, &entries), c.status);
        if (c.status == 0) {
            // Only alice matches, and the AND of two equal items must still report her once.
            EXPECT_EQ(entries, 1);
        }
    }
}

TEST_F(ArxSdkTest, ServerNameAndShortBuffers)
{
    ZRK_UNIT name[128];
    alignas(4) uint8_t list[64];
    uint32_t needed = 0;
    // The name's capacity is given in units but the list's in bytes. `needed` receives the list
    // size that the next call undercuts by one.
    ASSERT_EQ(ZRKGetServerName(context_, name, 128, list, sizeof list, &needed), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), U(slapd_->server_name()));
    uint32_t count = 0, type = 0;
    // The list begins with a 32-bit count, and the first address's type follows at offset 4.
    std::memcpy(&count, list, 4);
    std::memcpy(&type, list + 4, 4);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(type, ZRK_ADDR_TCP);
    EXPECT_EQ(ZRKGetServerName(context_, name, 128, list, needed - 1, &needed), ZRK_BUFFER_FULL);
    EXPECT_EQ(ZRKGetServerName(context_, name, 2, nullptr, 0, nullptr), ZRK_BUFFER_FULL);
    ZRK_UNIT tree[4];
    // The terminator needs a unit too. A tree name of 3 characters takes 3 + 1 = 4 units and fits,
    // while one of 4 takes 5 and gives ZRK_BUFFER_FULL.
    EXPECT_EQ(ZRKPing(context_, tree, 4), slapd_->tree_name().size() + 1 > 4 ? ZRK_BUFFER_FULL : 0);
}

TEST_F(ArxSdkTest, PasswordChecksNeedTheRightPassword)
{
    ASSERT_EQ(ZRKResolveName(context_, 2, P(U(slapd_->user_dn("bob")))), 0);
    struct Case {
        const char* password;
        ZRK_STATUS status;
    };
    // An LDAP simple bind with a name and an empty password is an unauthenticated bind, which a
    // server may answer with success, so the empty case needs its own check. The right password
    // comes first, so an earlier success must not carry over to the refusals.
    const Case cases[] = {{"bob-pw", 0}, {"wrong", ZRK_BAD_PASSWORD}, {"", ZRK_BAD_PASSWORD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // This checks the password against the entry resolved above, whereas ZRKLogin takes the
        // name as an argument.
        EXPECT_EQ(ZRKVerifyPassword(context_, P(U(c.password))), c.status);
        EXPECT_EQ(ZRKLogin(context_, P(U(slapd_->user_dn("bob"))), P(U(c.password))), c.status);
    }
}

}  // namespace

namespace {

std::string Narrow(const ZRK_UNIT* text)
{
    std::string out;
    // A null pointer gives an empty string. Each unit is cut to one char, so only ASCII text
    // survives unchanged.
    for (; text && *text; ++text) out += static_cast<char>(*text);
    return out;
}

TEST_F(ArxSdkTest, SchemaDefinitionsReadAndRefused)
{
    const ZRK_CONTEXT unknown = 0x7FFFFFF0;
    uint32_t syntax = 0, flags = 0;
    const ZRKAttrInfo text{0, 3, 0, 0, 0, nullptr};
    EXPECT_EQ(ZRKReadAttrDef(unknown, P(U("cn")), &syntax, &flags), ZRK_BAD_CONTEXT);
    EXPECT_EQ(ZRKDefineAttribute(unknown, P(U("qpSdkText")), &text), ZRK_BAD_CONTEXT);

    // Reads need no rights: the subschema is public.
    ASSERT_EQ(ZRKReadAttrDef(context_, P(U("CN")), &syntax, &flags), 0);
    EXPECT_EQ(syntax, 3u);
    EXPECT_EQ(flags, ZRK_ATTR_SYNC_IMMEDIATE);  // multi-valued, no extension field
    EXPECT_EQ(ZRKReadAttrDef(context_, P(U("qpSdkMissing")), &syntax, &flags), ZRK_NO_SUCH_ATTRIBUTE);
    EXPECT_EQ(ZRKReadAttrDef(context_, P(U("cn")), nullptr, &flags), ZRK_BAD_PARAMETER);

    struct Seen {
        std::string name;
        uint32_t flags = 0;
        std::vector<std::string> mandatory;
        int calls = 0;
    } seen;
    auto callback = [](void* data, const ZRKClassDef* definition) -> ZRK_STATUS {
        auto* out = static_cast<Seen*>(data);
        out->name = Narrow(definition->name);
        out->flags = definition->flags;
        // The list of mandatory names ends with a null pointer. Names are copied into strings, so
        // nothing in `seen` points into the definition after the callback returns.
        for (const ZRK_UNIT* const* m = definition->mandatory; *m; ++m) out->mandatory.push_back(Narrow(*m));
        ++out->calls;
        return 0;
    };
    ASSERT_EQ(ZRKReadClassDefToCB(context_, P(U("User")), callback, &seen), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.name, "User");  // the directory's name of inetOrgPerson
    EXPECT_EQ(seen.flags, ZRK_CLASS_CONTAINER | ZRK_CLASS_EFFECTIVE);
    EXPECT_TRUE(seen.mandatory.empty());  // its MUST list belongs to its superclass
    EXPECT_EQ(ZRKReadClassDefToCB(context_, P(U("qpSdkNoClass")), callback, &seen), ZRK_NO_SUCH_CLASS);
    EXPECT_EQ(ZRKReadClassDefToCB(context_, P(U("User")), nullptr, nullptr), ZRK_BAD_PARAMETER);
    ZRK_UNIT small[8];
    // Unlike the name buffer of ZRKGetServerName, this size is in bytes, so both calls multiply by
    // the unit size.
    EXPECT_EQ(ZRKReadClassDefToBuffer(context_, P(U("person")), small, sizeof small), ZRK_BUFFER_FULL);
    std::vector<ZRK_UNIT> room(4096);
    ASSERT_EQ(ZRKReadClassDefToBuffer(context_, P(U("person")), room.data(), 4096 * sizeof(ZRK_UNIT)), 0);
    EXPECT_NE(Narrow(room.data()).find("MUST ( sn $ cn )"), std::string::npos) << Narrow(room.data());

    // Changes: bad arguments are refused before the server is asked; an anonymous context may change nothing.
    const ZRKAttrInfo noSyntax{0, 5, 0, 0, 0, nullptr};
    EXPECT_EQ(ZRKDefineAttribute(context_, P(U("qpSdkText")), &noSyntax), ZRK_SYNTAX_VIOLATION);
    EXPECT_EQ(ZRKDefineAttribute(context_, P(U("qpSdkText")), nullptr), ZRK_BAD_PARAMETER);
    EXPECT_EQ(ZRKDefineAttribute(context_, P(U(std::string(508, 'a'))), &text), ZRK_BAD_PARAMETER);
    // An existing name is reported as such even without rights to change the schema. Only the new
    // name in the next check gets as far as ZRK_NO_ACCESS.
    EXPECT_EQ(ZRKDefineAttribute(context_, P(U("cn")), &text), ZRK_DEFINITION_EXISTS);
    EXPECT_EQ(ZRKDefineAttribute(context_, P(U("qpSdkText")), &text), ZRK_NO_ACCESS);
    const ZRK_UNIT* const none[] = {nullptr};
    const std::u16string sn = U("sn");
    const ZRK_UNIT* const mandatory[] = {P(sn), nullptr};
    EXPECT_EQ(ZRKAddOptionalsToClass(context_, P(U("person")), none), ZRK_BAD_PARAMETER);
    // The class already requires `sn`, as the MUST list read above shows, so it cannot be added as
    // an optional attribute.
    EXPECT_EQ(ZRKAddOptionalsToClass(context_, P(U("person")), mandatory), ZRK_DEFINITION_EXISTS);
    EXPECT_EQ(ZRKAddOptionalsToClass(context_, P(U("qpSdkNoClass")), mandatory), ZRK_NO_SUCH_CLASS);
    EXPECT_EQ(ZRKRemoveClass(context_, P(U("qpSdkNoClass"))), ZRK_NO_SUCH_CLASS);
    EXPECT_EQ(ZRKRemoveAttributeDefinition(context_, P(U("qpSdkMissing"))), ZRK_NO_SUCH_ATTRIBUTE);
    EXPECT_EQ(ZRKModifyClassDefinition(context_, P(U("person")), nullptr), ZRK_BAD_PARAMETER);
    // Confirms that the refused definitions left nothing behind in the schema.
    EXPECT_EQ(ZRKReadAttrDef(context_, P(U("qpSdkText")), &syntax, &flags), ZRK_NO_SUCH_ATTRIBUTE);
}

}  // namespace
