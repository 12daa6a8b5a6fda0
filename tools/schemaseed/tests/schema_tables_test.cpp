// The schema tables against the schema file that the test directory server loads: both must describe the
// same attribute types and classes, so that entries written by the tool fit a server set up either way.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tools/schemaseed/schema_tables.h"

namespace {

// One attribute type or class as parsed from a single line of the schema file; fields that do not
// apply to its kind stay empty or false.
struct Definition {
    std::string oid, desc, syntax, sup;
    bool single = false, abstract = false;
    std::set<std::string> must, may;
};

// Collects the names after a keyword, in either form: "MUST ( cn $ ou )" gives {cn, ou} and "MUST
// cn" gives {cn}. Without the keyword the set is empty.
std::set<std::string> List(const std::string& line, const char* keyword)
{
    std::set<std::string> out;
    std::smatch m;
    const std::string k = keyword;
    if (std::regex_search(line, m, std::regex(" " + k + " \\( ([^)]*) \\)")) ||
        std::regex_search(line, m, std::regex(" " + k + " (\\w+)"))) {
        std::stringstream items(m[1].str());
        for (std::string item; items >> item;)
            if (item != "$") out.insert(item);
    }
    return out;
}

// Reads the definitions whose line starts with `prefix`, keyed by name. Each definition must stand
// on one line.
std::map<std::string, Definition> Read(const char* prefix)
{
    std::map<std::string, Definition> out;
    std::ifstream in(QP_FIXTURE_SCHEMA_FILE);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::smatch m;
        // Lines without OID, NAME and DESC in this order are passed over. A definition lost this
        // way shows up in the tests as a table row that is not found.
        if (!std::regex_search(line, m, std::regex(R"(\( ([\d.]+) NAME '(\w+)' DESC '([^']*)')"))) continue;
        Definition& d = out[m[2].str()];
        d.oid = m[1].str();
        d.desc = m[3].str();
        // The match stops at the first character that is neither digit nor dot, so a length bound
        // such as {64} is not part of the syntax.
        if (std::regex_search(line, m, std::regex(R"(SYNTAX ([\d.]+))"))) d.syntax = m[1].str();
        if (std::regex_search(line, m, std::regex(R"( SUP (\w+))"))) d.sup = m[1].str();
        d.single = line.find("SINGLE-VALUE") != std::string::npos;
        d.abstract = line.find("ABSTRACT") != std::string::npos;
        d.must = List(line, "MUST");
        d.may = List(line, "MAY");
    }
    return out;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(SchemaTables, AttributesAgreeWithTheServerSchema)
{
    const auto server = Read("olcAttributeTypes:");
    ASSERT_FALSE(server.empty());
    std::set<std::string> oids, guids, names;
    size_t rows = 0;
    for (const DirSchemaAttrRecord* a = pQPAttrs; a->name; ++a, ++rows) {
        SCOPED_TRACE(a->name);
        // insert().second is false when the value was already there, so a repeated OID or GUID
        // fails at its second row.
        EXPECT_TRUE(oids.insert(a->oid).second);
        EXPECT_TRUE(guids.insert(a->guid).second);
        EXPECT_TRUE(std::regex_match(a->guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
        names.insert(a->name);
        const auto found = server.find(a->name);
        // Must be an ASSERT, as the iterator is dereferenced next.
        ASSERT_NE(found, server.end());
        EXPECT_EQ(found->second.oid, a->oid);
        EXPECT_EQ(found->second.desc, a->description);
        EXPECT_EQ(found->second.single, a->singleValued == 1);
        // The two OIDs are the standard LDAP syntaxes for a DN and for a Directory String.
        EXPECT_EQ(found->second.syntax, a->syntax == 1 ? "1.3.6.1.4.1.1466.115.121.1.12" : "1.3.6.1.4.1.1466.115.121.1.15");
    }
    // Each row was found and the OIDs do not repeat, so equal counts mean the file defines nothing
    // the table lacks.
    EXPECT_EQ(rows, server.size());
}

TEST(SchemaTables, ClassesAgreeWithTheServerSchema)
{
    const auto server = Read("olcObjectClasses:");
    size_t rows = 0;
    for (const DirSchemaClassRecord* c = pQPClasses; c->name; ++c, ++rows) {
        SCOPED_TRACE(c->name);
        const auto found = server.find(c->name);
        ASSERT_NE(found, server.end());
        const Definition& d = found->second;
        EXPECT_EQ(d.oid, c->oid);
        EXPECT_EQ(d.desc, c->description);
        // LDAP names ignore case, so superclass and mandatory names are compared in lower case.
        EXPECT_EQ(Lower(d.sup), Lower(c->superClass));
        EXPECT_EQ(d.abstract, c->effective == 0);
        std::set<std::string> must;
        for (const char* const* m = c->mandatory; m && *m; ++m) must.insert(Lower(*m));
        std::set<std::string> serverMust;
        for (const std::string& m : d.must) serverMust.insert(Lower(m));
        // A null mandatory list in the table states nothing, so there is nothing to compare.
        if (c->mandatory) {
            EXPECT_EQ(serverMust, must);
        }
        std::set<std::string> may;
        // A class takes an attribute as optional when their bits meet: mask 0x5 puts it on the
        // classes with bits 0x1 and 0x4.
        for (const DirSchemaAttrRecord* a = pQPAttrs; a->name; ++a)
            if (a->classMask & c->classBit) may.insert(a->name);
        EXPECT_EQ(d.may, may);
    }
    EXPECT_EQ(rows, server.size());
}

TEST(SchemaTables, EveryMaskBitNamesAClass)
{
    // Gathers the bits of both class tables. A mask bit outside them would belong to no class, and
    // its attribute would silently miss a place.
    uint32_t known = 0;
    for (const DirSchemaClassRecord* c = pQPClasses; c->name; ++c) known |= c->classBit;
    for (const DirSchemaClassRecord* c = pQPOtherClasses; c->name; ++c) known |= c->classBit;
    for (const DirSchemaAttrRecord* a = pQPAttrs; a->name; ++a) EXPECT_EQ(a->classMask & ~known, 0u) << a->name;
}

}  // namespace
