// The direct-access back-end's host configuration file and server addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/directory/arx_backend.h"
#include "server/directory/dir_result_codes.h"

namespace {

// Keys match in any letter case, unknown keys are skipped, a blank or carriage return around a
// value is dropped, and the last line needs no newline. The server is put together from two
// values: srv and o=x give cn=srv,o=x.
TEST(DirectHostConfig, ExactlyThreeKeyLinesGiveTreeAndServer)
{
    struct Case {
        const char* text;
        bool ok;
        const char* tree;
        const char* server;
    };
    // The third row has three recognised lines and still fails: the tree is given twice and the
    // context is missing. The last row has all three keys, but its tree name is 34 characters
    // long.
    const Case cases[] = {
        {"tqv.base.tree-name=T1\ntqv.arx.server-name= srv\r\ntqv.arx.server-context=o=x\n", true, "T1", "cn=srv,o=x"},
        {"TQV.BASE.TREE-NAME=T1\nother=1\ntqv.arx.server-name=srv\ntqv.arx.server-context=o=x", true, "T1", "cn=srv,o=x"},
        {"tqv.base.tree-name=T1\ntqv.base.tree-name=T2\ntqv.arx.server-name=srv\n", false, "", ""},
        {"tqv.base.tree-name=T1\ntqv.arx.server-name=srv\n", false, "", ""},
        {"", false, "", ""},
        {"tqv.base.tree-name=T123456789012345678901234567890123\ntqv.arx.server-name=s\ntqv.arx.server-context=o=x\n",
         false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string tree, server;
        EXPECT_EQ(DirZRKParseHostConfig(c.text, &tree, &server), c.ok);
        // Compared for refused texts too, so a failed parse must leave both strings empty.
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(server, c.server);
    }
}

TEST(DirectHostConfig, AddressesAsTcpOrNetworkNumbers)
{
    struct Case {
        const char* text;
        RESULT rc;
        uint32_t type;
        uint8_t bytes[6];
    };
    const Case cases[] = {
        {"127.0.0.1", 0, ZRK_ADDR_TCP, {0x02, 0x0C, 127, 0, 0, 1}},
        {"127.0.0.1:389", 0, ZRK_ADDR_TCP, {0x01, 0x85, 127, 0, 0, 1}},
        {"0A0B0C0D", 0, ZRK_ADDR_IPX, {0x0A, 0x0B, 0x0C, 0x0D, 0, 0}},
        {"127.0.0.1:0", DIRZRK_ERR_SERVER, 0, {}},
        {"127.0.0.1:x", DIRZRK_ERR_SERVER, 0, {}},
        {"no-such-host.invalid", DIRZRK_ERR_SERVER, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZRKNetAddress address{};
        ASSERT_EQ(DirZRKParseAddress(c.text, &address), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(address.type, c.type);
        if (c.type == ZRK_ADDR_TCP) {
            // Two port bytes, high byte first, then the four address bytes. Without a port 524 is
            // used, which is 0x020C; 389 is 0x0185.
            EXPECT_EQ(address.length, 6u);
            EXPECT_EQ(std::memcmp(address.bytes, c.bytes, 6), 0);
        } else {
            // Eight hex digits fill the first four bytes; a fixed tail of eight bytes follows.
            EXPECT_EQ(address.length, 12u);
            EXPECT_EQ(std::memcmp(address.bytes, c.bytes, 4), 0);
            const uint8_t node[8] = {0, 0, 0, 0, 0, 1, 0x04, 0x51};
            EXPECT_EQ(std::memcmp(address.bytes + 4, node, 8), 0);
        }
    }
}

TEST(DirectHostConfig, ServerNameLosesItsTreeSuffix)
{
    // The tree part goes whether its key is T or t, and a leading comma goes too.
    EXPECT_EQ(DirZRKStripTreeName(",cn=srv,o=x,T=TREE"), "cn=srv,o=x");
    EXPECT_EQ(DirZRKStripTreeName("cn=srv,t=TREE."), "cn=srv");
    EXPECT_EQ(DirZRKStripTreeName("srv"), "srv");
}

}  // namespace
