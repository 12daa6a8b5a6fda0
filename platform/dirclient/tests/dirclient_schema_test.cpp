// The client library's schema functions: descriptions parsed and written back, and definitions with the
// system's extension fields added, changed and removed on a real directory server, where they must
// survive a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dirclient/schema_text.h"
#include "platform/dirclient/tests/sdk_loader.h"

namespace {

using qpdir::FormatSchemaElement;
using qpdir::ParseSchemaElement;

// Each case text is parsed, compared field by field, written back and parsed once more. A case
// whose `fields` list is empty must be refused by the parser, so its `written` text is never
// looked at.
TEST(SchemaText, ParsesAndWritesDescriptions)
{
    struct Case {
        std::string text;
        int type;
        std::vector<std::pair<std::string, std::vector<std::string>>> fields;  // empty: refused
        std::string written;
    };
    const Case cases[] = {
        {"( 1.2.3 NAME 'a' DESC 'it''s' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE X-ARX_NOT_SCHED_SYNC_IMMEDIATE '1' )",
         0, {}, ""},  // a bare quote inside a quoted text ends it: refused
        {"{3}( 1.2.3 NAME ( 'a' 'b' ) DESC 'it\\27s' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE "
         "X-ARX_NOT_SCHED_SYNC_IMMEDIATE '1' )",
         0,
         {{"OID", {"1.2.3"}},
          {"NAME", {"a", "b"}},
          {"DESC", {"it's"}},
          {"SYNTAX", {"1.3.6.1.4.1.1466.115.121.1.15"}},
          {"SINGLE-VALUE", {"1"}},
          {"X-ARX_NOT_SCHED_SYNC_IMMEDIATE", {"1"}}},
         "( 1.2.3 NAME ( 'a' 'b' ) DESC 'it\\27s' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE "
         "X-ARX_NOT_SCHED_SYNC_IMMEDIATE '1' )"},
        {"( c-oid NAME 'c' SUP top STRUCTURAL MUST ( cn $ sn ) MAY mail X-ARX_CONTAINMENT ( 'o' 'ou' ) )", 1,
         {{"OID", {"c-oid"}},
          {"NAME", {"c"}},
          {"SUP", {"top"}},
          {"STRUCTURAL", {"1"}},
          {"MUST", {"cn", "sn"}},
          {"MAY", {"mail"}},
          {"X-ARX_CONTAINMENT", {"o", "ou"}}},
         // A name-based OID becomes a fixed numeric one under the private arc.
         "( 1.3.6.1.4.1.32473.1.16.1133422395 NAME 'c' SUP top STRUCTURAL MUST ( cn $ sn ) MAY mail "
         "X-ARX_CONTAINMENT ( 'o' 'ou' ) )"},
        {"( 1.2.3 NAME 'a' MUST ( cn $ sn )", 1, {}, ""},  // unclosed
        {"1.2.3 NAME 'a' )", 1, {}, ""},
        {"( 1.2.3 NAME 'a", 1, {}, ""},
        {"", 1, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The type comes from the case and not from the text: the description syntax itself does
        // not say whether it describes an attribute type or an object class.
        const auto element = ParseSchemaElement(c.text, c.type);
        if (c.fields.empty()) {
            EXPECT_FALSE(element);
            continue;
        }
        ASSERT_TRUE(element);
        // The fields are copied into a vector of pairs because pairs and vectors compare with ==.
        // The comparison therefore covers the order of the fields and of their values, not just
        // their presence.
        std::vector<std::pair<std::string, std::vector<std::string>>> got;
        for (const auto& field : element->fields)
            got.emplace_back(field.name, field.values);
        EXPECT_EQ(got, c.fields);
        const std::string written = FormatSchemaElement(*element);
        EXPECT_EQ(written, c.written);
        // What is written reads back as the same element, apart from a name-based OID.
        const auto again = ParseSchemaElement(written, c.type);
        // Only the number of fields is compared, since the value of the OID may differ by design.
        // The third case goes in with "c-oid" and reads back with the numeric OID, yet has seven
        // fields both times.
        ASSERT_TRUE(again);
        EXPECT_EQ(again->fields.size(), element->fields.size());
    }
}

// Declares a member with the name and pointer type of a function from the header and looks it up
// in the loaded library. For ldap_schema_fetch the text "ldap_schema_fetch" is the symbol searched
// for. The global name stands only inside decltype, so it is not evaluated and the test needs no
// link-time reference to it. The initializer uses lib_, which must be declared before every use of
// the macro.
#define QP_SCHEMA_CALL(name) decltype(&::name) name = lib_.Get<decltype(::name)>(#name)

// Every test gets its own server and its own process-wide schema identity, because the tests
// change the server's schema and restart it. The schema functions are called through the member
// pointers, which hide the global declarations of the same names.
class DirclientSchemaTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The checks go from cause to effect: without the library no pointer can be resolved, and
        // without the pointers a server would be started for nothing. A fatal failure here skips
        // the test body, but TearDown still runs.
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        ASSERT_TRUE(ldap_schema_fetch && ldap_schema_free && ldap_schema_get_by_name &&
                    ldap_schema_get_field_values && ldap_schema_add && ldap_schema_modify && ldap_schema_delete &&
                    ldap_schema_save);
        server_ = qptest::SlapdServer::Start();
        ASSERT_TRUE(server_);
    }
    void TearDown() override
    {
        // The options are set on a null session and so belong to the process, not to a session
        // that ends with the test. Clearing them keeps one test's configuration identity from
        // reaching the next. The pointer is checked because this also runs after SetUp has failed
        // to load the library.
        if (sdk_.ldap_set_option) {
            sdk_.ldap_set_option(nullptr, LDAP_OPT_SCHEMA_BIND_DN, nullptr);
            sdk_.ldap_set_option(nullptr, LDAP_OPT_SCHEMA_BIND_PASSWORD, nullptr);
        }
    }
    std::unique_ptr<qptest::Session> Open()
    {
        auto session = std::make_unique<qptest::Session>(sdk_, sdk_.ldap_init("127.0.0.1", server_->ldap_port()));
        // The protocol version has to be set before the bind, which is the first request sent. The
        // option takes the address of an int, not the value.
        int version = LDAP_VERSION3;
        sdk_.ldap_set_option(session->get(), LDAP_OPT_PROTOCOL_VERSION, &version);
        // The bind uses the data administrator, not the configuration identity. A failure is
        // recorded without ending the test here, and the session is returned all the same.
        EXPECT_EQ(sdk_.ldap_simple_bind_s(session->get(), server_->admin_dn().c_str(),
                                          server_->admin_password().c_str()),
                  LDAP_SUCCESS);
        return session;
    }
    // Frees a fetched schema at the end of its scope, also when an ASSERT leaves the test early.
    // `free` comes first so that SchemaOwner{ldap_schema_free} sets the function and leaves the
    // schema null. A copy made after a fetch would free the same schema twice.
    struct SchemaOwner {
        decltype(&::ldap_schema_free) free;
        LDAPSchema* schema = nullptr;
        ~SchemaOwner()
        {
            if (schema)
                free(schema);
        }
    };
    // Field values of an element, or {"<absent>"} when the element or field is missing.
    std::vector<std::string> FieldOf(LDAPSchema* schema, int type, const char* name, const char* field)
    {
        LDAPSchemaElement* element = nullptr;
        // A missing element and a missing field give different markers, so a test can tell a
        // deleted definition from one that merely lacks the keyword.
        if (ldap_schema_get_by_name(schema, name, type, &element) != LDAP_SUCCESS)
            return {"<no element>"};
        char** values = nullptr;
        if (ldap_schema_get_field_values(element, field, &values) != LDAP_SUCCESS)
            return {"<absent>"};
        std::vector<std::string> out;
        // The array ends with a null pointer. The texts are copied, so the result stays valid
        // after the array is released below.
        for (char** v = values; *v; ++v)
            out.emplace_back(*v);
        sdk_.ldap_value_free(values);
        return out;
    }
    // The server's schema after a restart.
    std::unique_ptr<SchemaOwner> FetchAfterRestart()
    {
        // The restart ends the connections of earlier sessions, hence the new session below. What
        // is read afterwards comes from what the server stored, not from memory.
        EXPECT_TRUE(server_->Restart());
        auto session = Open();
        // The temporary is copied into the heap object while its schema is still null, so its
        // destructor frees nothing. The fetch fills only the final owner.
        auto owner = std::make_unique<SchemaOwner>(SchemaOwner{ldap_schema_free});
        EXPECT_EQ(ldap_schema_fetch(session->get(), &owner->schema, 0), LDAP_SUCCESS);
        // The session ends here while the schema lives on; the tests read the schema without it
        // and save it through a different session.
        return owner;
    }

    // Members are initialized in this order, and sdk_ and the pointers below need the loaded
    // library. Destruction runs backwards, so the server goes first and the library last.
    qptest::LoadedLibrary lib_{QP_DIRCLIENT_LIB};
    qptest::Sdk sdk_{lib_};
    QP_SCHEMA_CALL(ldap_schema_fetch);
    QP_SCHEMA_CALL(ldap_schema_free);
    QP_SCHEMA_CALL(ldap_schema_get_by_name);
    QP_SCHEMA_CALL(ldap_schema_get_field_values);
    QP_SCHEMA_CALL(ldap_schema_add);
    QP_SCHEMA_CALL(ldap_schema_modify);
    QP_SCHEMA_CALL(ldap_schema_delete);
    QP_SCHEMA_CALL(ldap_schema_save);
    std::unique_ptr<qptest::SlapdServer> server_;
};

// Null-terminated item arrays built from texts.
struct Items {
    // Three layers that point into each other: `values` holds the arrays of texts, `fields` points
    // to those arrays and `pointers` points to the fields. The texts themselves are not copied and
    // must outlive the object, as string literals do. A copied Items would still point into the
    // original.
    std::vector<std::vector<char*>> values;
    std::vector<LDAPSchemaField> fields;
    std::vector<LDAPSchemaField*> pointers;
    Items(std::initializer_list<std::pair<const char*, std::vector<const char*>>> list)
    {
        for (const auto& [field, texts] : list) {
            auto& v = values.emplace_back();
            for (const char* t : texts)
                v.push_back(const_cast<char*>(t));
            // Each value list ends with a null pointer: {"MUST", {"cn"}} becomes the array "cn",
            // null.
            v.push_back(nullptr);
        }
        // This second pass starts once `values` is complete, and its index follows the order of
        // the list, so each field name meets its own array.
        size_t i = 0;
        for (const auto& item : list)
            fields.push_back({const_cast<char*>(item.first), values[i++].data()});
        // Addresses are taken only after the last field is in place; taken in the loop above, they
        // would dangle as soon as the vector grew.
        for (auto& f : fields)
            pointers.push_back(&f);
        pointers.push_back(nullptr);
    }
    LDAPSchemaField** get() { return pointers.data(); }
};

// Three rounds follow, each ending in a restart: definitions are added and read back, then the
// class is modified, then the class and one attribute type are deleted. Checks after a restart use
// a newly fetched schema.
TEST_F(DirclientSchemaTest, DefinitionsSurviveARestartAndAreRemoved)
{
    auto session = Open();
    SchemaOwner owner{ldap_schema_free};
    ASSERT_EQ(ldap_schema_fetch(session->get(), &owner.schema, 0), LDAP_SUCCESS);
    LDAPSchema* schema = owner.schema;
    // The starting point: a standard class is found with its superior, and the test's own
    // definition does not exist yet, so a later match can only come from this test.
    EXPECT_EQ(FieldOf(schema, 1, "inetOrgPerson", "SUP"), std::vector<std::string>{"organizationalPerson"});
    EXPECT_EQ(FieldOf(schema, 0, "qpSchemaTestText", "NAME"), std::vector<std::string>{"<no element>"});

    // This OID is a name, so it cannot be expected to come back unchanged; the expectations below
    // leave it out. The next item has a numeric OID, which must come back as given.
    Items text{{"OID", {"qpSchemaTestText-oid"}},
               {"NAME", {"qpSchemaTestText"}},
               {"DESC", {"a test text"}},
               {"SYNTAX", {"1.3.6.1.4.1.1466.115.121.1.15"}},
               {"X-ARX_NOT_SCHED_SYNC_IMMEDIATE", {"1"}},
               {"SINGLE-VALUE", {"1"}}};
    Items number{{"OID", {"1.3.6.1.4.1.32473.1.17.2"}},
                 {"NAME", {"qpSchemaTestNumber"}},
                 {"SYNTAX", {"1.3.6.1.4.1.1466.115.121.1.27"}}};
    Items klass{{"OID", {"qpSchemaTestClass-oid"}},
                {"NAME", {"qpSchemaTestClass"}},
                {"SUP", {"top"}},
                {"X-ARX_CONTAINMENT", {"organization", "organizationalUnit"}},
                {"X-ARX_NAMING", {"cn"}},
                {"STRUCTURAL", {"1"}},
                {"X-ARX_NOT_CONTAINER", {"1"}},
                {"MUST", {"cn"}},
                {"MAY", {"qpSchemaTestText"}}};
    // The attribute types go in before the class, whose MAY list names one of them.
    ASSERT_EQ(ldap_schema_add(schema, 0, text.get()), LDAP_SUCCESS);
    ASSERT_EQ(ldap_schema_add(schema, 0, number.get()), LDAP_SUCCESS);
    ASSERT_EQ(ldap_schema_add(schema, 1, klass.get()), LDAP_SUCCESS);
    // The duplicate is noticed in the schema held by the client, before anything has been saved.
    EXPECT_EQ(ldap_schema_add(schema, 1, klass.get()), LDAP_ALREADY_EXISTS);

    // Without the configuration identity the data administrator may not write the schema; nothing is lost.
    EXPECT_NE(ldap_schema_save(session->get(), schema, 0), LDAP_SUCCESS);
    // A null session sets the option for the whole process. The session in use stays bound as the
    // data administrator; only the identity for schema writes changes.
    ASSERT_EQ(sdk_.ldap_set_option(nullptr, LDAP_OPT_SCHEMA_BIND_DN, server_->config_dn().c_str()), 0);
    ASSERT_EQ(sdk_.ldap_set_option(nullptr, LDAP_OPT_SCHEMA_BIND_PASSWORD, "wrong"), 0);
    // The wrong password gives a credentials error, and the same schema object is saved
    // successfully right after. The failed attempts have thus kept the pending additions.
    EXPECT_EQ(ldap_schema_save(session->get(), schema, 0), LDAP_INVALID_CREDENTIALS);
    ASSERT_EQ(sdk_.ldap_set_option(nullptr, LDAP_OPT_SCHEMA_BIND_PASSWORD, server_->config_password().c_str()), 0);
    ASSERT_EQ(ldap_schema_save(session->get(), schema, 0), LDAP_SUCCESS);
    EXPECT_EQ(ldap_schema_save(session->get(), schema, 0), LDAP_SUCCESS);  // nothing left to write

    {
        auto restarted = FetchAfterRestart();
        LDAPSchema* read = restarted->schema;
        ASSERT_TRUE(read);
        struct Expect {
            int type;
            const char* name;
            const char* field;
            std::vector<std::string> values;
        };
        // The table covers plain, flag and extension fields. The lower-case "qpschematestnumber"
        // shows that names are looked up without regard to case. SINGLE-VALUE on the number and
        // ABSTRACT on the class were never given and must be reported as absent, not as empty or
        // false.
        const Expect expected[] = {
            {0, "qpSchemaTestText", "DESC", {"a test text"}},
            {0, "qpSchemaTestText", "SYNTAX", {"1.3.6.1.4.1.1466.115.121.1.15"}},
            {0, "qpSchemaTestText", "SINGLE-VALUE", {"1"}},
            {0, "qpSchemaTestText", "X-ARX_NOT_SCHED_SYNC_IMMEDIATE", {"1"}},
            {0, "qpschematestnumber", "OID", {"1.3.6.1.4.1.32473.1.17.2"}},
            {0, "qpSchemaTestNumber", "SINGLE-VALUE", {"<absent>"}},
            {1, "qpSchemaTestClass", "SUP", {"top"}},
            {1, "qpSchemaTestClass", "STRUCTURAL", {"1"}},
            {1, "qpSchemaTestClass", "ABSTRACT", {"<absent>"}},
            {1, "qpSchemaTestClass", "X-ARX_CONTAINMENT", {"organization", "organizationalUnit"}},
            {1, "qpSchemaTestClass", "X-ARX_NAMING", {"cn"}},
            {1, "qpSchemaTestClass", "X-ARX_NOT_CONTAINER", {"1"}},
            {1, "qpSchemaTestClass", "MUST", {"cn"}},
            {1, "qpSchemaTestClass", "MAY", {"qpSchemaTestText"}},
        };
        for (const auto& e : expected) {
            SCOPED_TRACE(std::string(e.name) + " " + e.field);
            EXPECT_EQ(FieldOf(read, e.type, e.name, e.field), e.values);
        }

        // Reduce: a further optional attribute, then the class's optional list emptied.
        auto writer = Open();
        // The configuration identity set earlier still applies to this new session. The MAY list
        // goes from {qpSchemaTestText} to {qpSchemaTestText, qpSchemaTestNumber}; the first member
        // of the change, 0 here and 1 below, selects adding or removing values.
        char* add_values[] = {const_cast<char*>("qpSchemaTestNumber"), nullptr};
        LDAPSchemaMod add{0, const_cast<char*>("MAY"), add_values};
        LDAPSchemaMod* adds[] = {&add, nullptr};
        ASSERT_EQ(ldap_schema_modify(read, "qpSchemaTestClass", 1, adds), LDAP_SUCCESS);
        ASSERT_EQ(ldap_schema_save(writer->get(), read, 0), LDAP_SUCCESS);
        // Written in capitals on purpose: the removal has to match the value without regard to
        // case. It leaves MAY as {qpSchemaTestNumber}.
        char* remove_values[] = {const_cast<char*>("QPSCHEMATESTTEXT"), nullptr};
        LDAPSchemaMod remove{1, const_cast<char*>("MAY"), remove_values};
        LDAPSchemaMod* removes[] = {&remove, nullptr};
        ASSERT_EQ(ldap_schema_modify(read, "qpSchemaTestClass", 1, removes), LDAP_SUCCESS);
        // An unknown class is reported and must not disturb the pending change, which the save
        // below still writes.
        EXPECT_EQ(ldap_schema_modify(read, "qpNoSuchClass", 1, removes), LDAP_NO_SUCH_OBJECT);
        ASSERT_EQ(ldap_schema_save(writer->get(), read, 0), LDAP_SUCCESS);
    }
    {
        auto restarted = FetchAfterRestart();
        LDAPSchema* read = restarted->schema;
        ASSERT_TRUE(read);
        // Only the added value is left in MAY, and a field that the changes did not name has kept
        // its value.
        EXPECT_EQ(FieldOf(read, 1, "qpSchemaTestClass", "MAY"), std::vector<std::string>{"qpSchemaTestNumber"});
        EXPECT_EQ(FieldOf(read, 1, "qpSchemaTestClass", "X-ARX_NAMING"), std::vector<std::string>{"cn"});
        auto writer = Open();
        ASSERT_EQ(ldap_schema_delete(read, 1, "qpSchemaTestClass"), LDAP_SUCCESS);
        ASSERT_EQ(ldap_schema_delete(read, 0, "qpSchemaTestText"), LDAP_SUCCESS);
        // The first deletion already took effect in the client's copy, so the second finds
        // nothing, although the server has not been told yet.
        EXPECT_EQ(ldap_schema_delete(read, 0, "qpSchemaTestText"), LDAP_NO_SUCH_OBJECT);
        ASSERT_EQ(ldap_schema_save(writer->get(), read, 0), LDAP_SUCCESS);
    }
    auto restarted = FetchAfterRestart();
    ASSERT_TRUE(restarted->schema);
    EXPECT_EQ(FieldOf(restarted->schema, 1, "qpSchemaTestClass", "NAME"), std::vector<std::string>{"<no element>"});
    EXPECT_EQ(FieldOf(restarted->schema, 0, "qpSchemaTestText", "NAME"), std::vector<std::string>{"<no element>"});
    // The number type was not deleted and must still be there, which shows that the save removed
    // only the two named definitions.
    EXPECT_EQ(FieldOf(restarted->schema, 0, "qpSchemaTestNumber", "NAME"),
              std::vector<std::string>{"qpSchemaTestNumber"});
}

}  // namespace
