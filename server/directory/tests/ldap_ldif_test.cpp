// The LDIF reader: attribute lines of every value kind, logical lines with continuations, records read
// from files with any line ends, file URLs and the placeholder substitution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "server/base/tests/temp_folder.h"
#include "server/directory/ldap_ldif.h"

namespace {

// Checks the LDIF reader from single attribute lines up to whole files. Parse turns the pointer
// results of one line into a comparable value, and Write puts exact bytes on disk for the file URL
// and record cases. The record test reads one record at a time into a string and walks its logical
// lines with a cursor that has to be set again after each read.
std::string Write(const TempFolder& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = folder.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// {result, type, value} of one line; value "<null>" for a null value.
struct Parsed {
    int rc;
    std::string type, value;
    bool operator==(const Parsed&) const = default;
};
// The value is copied by its reported length, so a zero byte inside it survives, and a null value
// stays distinct from an empty one. Both outputs are released with free, which accepts the null
// pointers a failed line leaves.
Parsed Parse(const std::string& line)
{
    char* type = nullptr;
    char* value = nullptr;
    int length = -1;
    const int rc = ldif_parse_line(line.c_str(), &type, &value, &length);
    Parsed out{rc, type ? type : "", value ? std::string(value, static_cast<size_t>(length)) : "<null>"};
    std::free(type);
    std::free(value);
    return out;
}

TEST(LdifReader, AttributeLines)
{
    TempFolder folder;
    // The length 4 is given because the text holds a zero byte, and the blank in the name is what
    // %20 must match.
    const std::string file = Write(folder, "value bin", std::string("a\0b\n", 4));
    // Nothing after the colon is an empty value, while blanks alone give a null one. AP8= decodes
    // to the bytes 00 FF; without its padding the line fails.
    const struct {
        std::string line;
        Parsed parsed;
    } cases[] = {
        {"cn: alice", {0, "cn", "alice"}},
        {"  cn  :   spaced  ", {0, "cn", "spaced  "}},
        {"cn:", {0, "cn", ""}},
        {"cn:   ", {0, "cn", "<null>"}},
        {"bin:: AP8=", {0, "bin", std::string("\0\xff", 2)}},
        {"bin:: AP8", {-1, "", "<null>"}},
        {"bin:: A*8=", {-1, "", "<null>"}},
        {"desc:< file://" + folder.path() + "/value%20bin", {0, "desc", std::string("a\0b\n", 4)}},
        {"desc:< file://localhost" + file, {0, "desc", std::string("a\0b\n", 4)}},
        {"desc:< file://elsewhere" + file, {-1, "", "<null>"}},
        {"desc:< file://" + folder.path() + "/missing", {-1, "", "<null>"}},
        {"desc:< http://host/x", {-1, "", "<null>"}},
        {"no colon here", {-1, "", "<null>"}},
        {"joined: one\r\rtwo", {0, "joined", "onetwo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Parse(c.line), c.parsed);
    }
    EXPECT_TRUE(DirLDIFIsBase64(" bin:: AP8="));
    EXPECT_FALSE(DirLDIFIsBase64("cn: a::b"));
}

TEST(LdifReader, LogicalLinesAndRecords)
{
    TempFolder folder;
    // Mixed line ends, a record number, comments, a continuation, and a last record without an empty line.
    const std::string path = Write(folder, "in.ldif",
                                   "\r\n\n1\ndn: cn=a,o=x\r\n# note\r\ndescription: first\n  half\n-\ncn: a\n\n\n"
                                   "dn: cn=b,o=x\n\rcn: b" + std::string(9000, 'x'));
    KTRIO_HANDLE file{};
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &file, 1), 0);
    uint32_t lines = 0;
    std::string record;
    ASSERT_EQ(DirLDIFReadRecord(&file, &lines, record), 0);
    std::vector<std::string> logical;
    char* cursor = record.data();
    while (char* line = DirLDIFNextLine(&cursor)) logical.push_back(Parse(line).value);
    // Only the first blank of the continuation is dropped: "first" and "  half" join to "first
    // half". The number, the comment and the "-" line yield no logical line.
    EXPECT_EQ(logical, (std::vector<std::string>{"cn=a,o=x", "first half", "a"}));
    // The second record is the last one; its long line is read whole.
    ASSERT_EQ(DirLDIFReadRecord(&file, &lines, record), KTRIO_ERR_EOF);
    // The second read refilled the string, so the old cursor no longer points into valid text.
    cursor = record.data();
    EXPECT_EQ(Parse(DirLDIFNextLine(&cursor)).value, "cn=b,o=x");
    EXPECT_EQ(Parse(DirLDIFNextLine(&cursor)).value, "b" + std::string(9000, 'x'));
    EXPECT_EQ(DirLDIFNextLine(&cursor), nullptr);
    KtrioClose(&file);

    const std::string blank = Write(folder, "blank.ldif", "\n\n");
    ASSERT_EQ(_KtrioOpen(blank.c_str(), KTRIO_OPEN_READ, &file, 1), 0);
    EXPECT_EQ(DirLDIFReadRecord(&file, &lines, record), 0xAD04);
    KtrioClose(&file);
}

TEST(LdifReader, ChangeWordsAndSubstitution)
{
    const std::pair<const char*, int> words[] = {{"add", 0}, {"DELETE", 1}, {"replace", 2}, {"modify", -1}};
    for (const auto& [word, op] : words) {
        // 9 is no expected result, so a call that leaves the output unwritten is noticed.
        int got = 9;
        EXPECT_EQ(DirLDIFChangeOp(word, &got), 0);
        EXPECT_EQ(got, op);
    }
    int got = 9;
    EXPECT_EQ(DirLDIFChangeOp("modrdn", &got), 0xAD27);
    std::string text = "dn: <schemaDn>,tail";
    DirLDIFSubstitute("cn=Subschema", text);
    EXPECT_EQ(text, "dn: cn=Subschema,tail");
    text = "keep <schemaDn>";
    DirLDIFSubstitute(nullptr, text);
    EXPECT_EQ(text, "keep <schemaDn>");
}

}  // namespace
