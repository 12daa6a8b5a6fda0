// An LDIF applied to a private directory server: adds and modifies with plain, base64, continued and
// file values, failed records reported to the application callback, and the apply's result.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"
#include "server/directory/ldap_ldif.h"
#include "server/directory/tests/directory_test_env.h"

namespace {

using namespace dirtest;

// Applies LDIF files to a directory server and checks the outcome three ways: the return code, the
// failures handed to a callback, and the entries read back afterwards. The recorder keeps those
// failures and gives the callback's answer, which can end a run early. The fixture opens a handle
// and a connection before a test body starts, then writes each LDIF into a temporary folder and
// applies it over that connection. Recorded failures add up across runs, so a test clears them
// before counting again.
struct Failures {
    std::vector<std::tuple<uint16_t, uint32_t, std::string>> calls;  // code, directory code, DN
    uint32_t answer = 0;
    static uint32_t Record(uintptr_t value, uint16_t code, void* data)
    {
        auto* self = reinterpret_cast<Failures*>(value);
        const auto* failure = static_cast<const DirLdifFailure*>(data);
        self->calls.emplace_back(code, failure->code, failure->dn);
        return self->answer;
    }
};

class DirectoryLdifTest : public DirectorySuite {
  protected:
    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.get(), 0, nullptr, 0, &dir_.handle),
                  0);
        ASSERT_EQ(DirGetConnection(dir_.handle, &conn_.conn), 0);
    }
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is returned. Binary mode keeps line endings exactly as
    // given.
    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = files_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    RESULT Apply(const std::string& path, int continueFlag)
    {
        return DirLDAPApplyLdif(conn_.conn->request, Failures::Record, reinterpret_cast<uintptr_t>(&failures_),
                                path.c_str(), continueFlag);
    }
    std::vector<std::string> Read(const std::string& dn, const char* attribute)
    {
        Fields fields;
        fields.Want(attribute);
        Objects objects;
        if (DirReadEntry(conn_.conn, dn.c_str(), fields.get(), &objects.list) != 0 || !objects.list) return {"<none>"};
        return Values(objects.list->fields, attribute);
    }

    TempFolder files_;
    Dir dir_;
    // Declared after dir_, so it is destroyed first: the connection goes before the handle it was
    // taken from.
    Connection conn_;
    Failures failures_;
};

TEST_F(DirectoryLdifTest, FileValuesAndChanges)
{
    const std::string s = slapd_->suffix();
    const std::string note = File("note.txt", "from a file\nwith two lines");
    const std::string path = File("apply.ldif",
        "version: 1\n\n"
        "dn: ou=files," + s + "\nobjectClass: organizationalUnit\nou: files\n"
        "description:< file://" + note + "\n\n"
        "1\ndn: cn=erin,ou=files," + s + "\nobjectClass: inetOrgPerson\ncn: erin\ncn: erin two\nsn: E\n"
        "description:: AGJpbg==\nmail: erin@exam\n ple.com\n\n"
        "dn: cn=erin,ou=files," + s + "\nchangetype: modify\nadd: telephoneNumber\ntelephoneNumber: 1\n"
        "telephoneNumber: 2\n-\nreplace: sn\nsn: Erin\n-\ndelete: mail\n-\n\n"
        "dn: ou=files," + s + "\nchangetype: modify\nreplace: description\ndescription: last record");
    ASSERT_EQ(Apply(path, 0), 0);
    EXPECT_TRUE(failures_.calls.empty());
    const std::string erin = "cn=erin,ou=files," + s;
    EXPECT_EQ(Read("ou=files," + s, "description"), std::vector<std::string>{"last record"});
    EXPECT_EQ(Read(erin, "cn"), (std::vector<std::string>{"erin", "erin two"}));
    EXPECT_EQ(Read(erin, "telephoneNumber"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Read(erin, "sn"), std::vector<std::string>{"Erin"});
    EXPECT_EQ(Read(erin, "mail"), std::vector<std::string>{});

    // Applied again: the adds fail with "already exists" and are reported; with the continue flag the
    // modify records still run; the result tells of the failure.
    EXPECT_EQ(Apply(path, 1), DIRLDAP_ERR_NAMING);
    // Two adds and the change to erin fail, which makes three. The fourth record only replaces a
    // value, so it succeeds again and isn't reported.
    ASSERT_EQ(failures_.calls.size(), 3u);
    EXPECT_EQ(failures_.calls[0], std::make_tuple(DIR_CB_LDIF_ADD_FAILED, uint32_t{DIRLDAP_ERR_NAMING}, "ou=files," + s));
    EXPECT_EQ(std::get<2>(failures_.calls[1]), erin);
    // The change fails because telephone numbers 1 and 2 are already there. The apply still
    // returned the code of the failed adds, not this later one.
    EXPECT_EQ(failures_.calls[2], std::make_tuple(DIR_CB_LDIF_MODIFY_FAILED, uint32_t{DIRLDAP_ERR_EXISTS}, erin));
    // Without it the apply stops at the first failure.
    failures_.calls.clear();
    EXPECT_EQ(Apply(path, 0), DIRLDAP_ERR_NAMING);
    EXPECT_EQ(failures_.calls.size(), 1u);
}

TEST_F(DirectoryLdifTest, FailuresThatStopTheApply)
{
    const std::string s = slapd_->suffix();
    // `reported` is the number of callback calls expected. It is 0 where the run ends with a
    // return code alone.
    struct Case {
        std::string ldif;
        RESULT rc;
        size_t reported;
    };
    const Case cases[] = {
        // A missing parent (32) stops even with the continue flag; the next record is not applied.
        {"dn: ou=x,ou=nowhere," + s + "\nobjectClass: organizationalUnit\nou: x\n\n"
         "dn: ou=after," + s + "\nobjectClass: organizationalUnit\nou: after\n", DIRLDAP_ERR_NAME, 1},
        {"dn: ou=bad," + s + "\ndescription:< file://" + files_.path() + "/missing\n", 0xAD13, 0},
        {"dn: ou=bad," + s + "\nchangetype: modrdn\n", DIRLDAP_ERR_OPERATION, 0},
        {"dn: ou=" + std::string(300, 'a') + "\nou: a\n", 0xAD13, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        failures_.calls.clear();
        // The continue flag is set for each case, so a stop here comes from the kind of failure
        // and not from the flag.
        EXPECT_EQ(Apply(File("case" + std::to_string(i) + ".ldif", cases[i].ldif), 1), cases[i].rc);
        EXPECT_EQ(failures_.calls.size(), cases[i].reported);
    }
    EXPECT_EQ(Read("ou=after," + s, "ou"), std::vector<std::string>{"<none>"});
    // The callback's non-zero answer stops the apply as well.
    failures_.answer = 1;
    failures_.calls.clear();
    // ou=users already exists, a failure that the continue flag would normally pass over. Only the
    // callback's answer of 1 can keep ou=after from being added.
    const std::string twice = "dn: ou=users," + s + "\nobjectClass: organizationalUnit\nou: users\n\n"
                              "dn: ou=after," + s + "\nobjectClass: organizationalUnit\nou: after\n";
    EXPECT_EQ(Apply(File("twice.ldif", twice), 1), DIRLDAP_ERR_NAMING);
    EXPECT_EQ(failures_.calls.size(), 1u);
    EXPECT_EQ(Read("ou=after," + s, "ou"), std::vector<std::string>{"<none>"});
    // An LDIF that can't be opened has its own code, different from the 0xAD13 for a missing value
    // file inside a record.
    EXPECT_EQ(Apply(files_.path() + "/absent.ldif", 1), 0x8209);
    EXPECT_EQ(DirLDAPApplyLdif(nullptr, nullptr, 0, "x", 1), DIR_ERR_MISSING_ARGUMENT);
}

}  // namespace
