// Shared set-up of the directory tests that run against the private directory server: the QP_ROOT folder
// with the directory libraries, settings arrays for a pool, and small field helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/fields.h"
#include "server/base/tests/temp_folder.h"
#include "server/directory/directory.h"
#include "server/directory/directory_operations.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace dirtest {

// A field array that frees itself (the base library's owner), with builders for test input.
struct Fields : qpfields::FieldArray {
    using qpfields::FieldArray::FieldArray;

    Fields& Text(const char* tag, const std::string& text, uint8_t flags = 0, uint8_t method = FM_PLAIN)
    {
        char* copy = nullptr;
        EXPECT_EQ(CopyValue(&copy, text.c_str(), 0), 0);
        EXPECT_EQ(AddField(out(), tag, static_cast<uint16_t>(text.size() + 1), method, flags,
                           reinterpret_cast<uintptr_t>(copy), FT_SZ), 0);
        return *this;
    }
    // A setting whose type comes from the settings type table.
    Fields& Number(const char* tag, uint32_t value, uint8_t flags = 0)
    {
        EXPECT_EQ(F_AddField(out(), tag, 0, flags, value), 0);
        return *this;
    }
    // Only the tag: names an attribute to read.
    Fields& Want(const char* tag, uint8_t type = FT_SZ)
    {
        EXPECT_EQ(AddField(out(), tag, 0, FM_PLAIN, 0, 0, type), 0);
        return *this;
    }
    Fields& Multi(const char* tag, const std::vector<std::string>& values, uint8_t method)
    {
        Fields nested;
        for (const std::string& value : values) nested.Text(tag, value);
        EXPECT_EQ(qpfields::AddNestedField(out(), tag, nested, FT_MULTI, static_cast<uint16_t>(values.size()),
                                           method), 0);
        return *this;
    }
};

// An object list that frees itself.
struct Objects {
    FIELD_OBJECT* list = nullptr;
    ~Objects() { FreeObjects(&list); }
};

// Values of a field as texts (one for a single value, each element of a multi-valued one).
inline std::vector<std::string> Values(FIELD* fields, const char* tag)
{
    std::vector<std::string> out;
    FIELD* field = LocateFieldExact(tag, fields);
    if (!field || field->method == FM_IGNORE) return out;
    if (field->type == FT_MULTI) {
        for (FIELD* element = reinterpret_cast<FIELD*>(field->value); element && element->tag; ++element)
            out.emplace_back(reinterpret_cast<const char*>(element->value));
    } else {
        out.emplace_back(reinterpret_cast<const char*>(field->value));
    }
    return out;
}

// Relocates the fixed paths under a temporary root that holds the directory libraries.
class DirectoryRoot {
  public:
    DirectoryRoot()
    {
        qptest::InstallDirectoryLibraries(folder_.path());
        const char* old = std::getenv("QP_ROOT");
        if (old) previous_ = old;
        hadPrevious_ = old != nullptr;
        setenv("QP_ROOT", folder_.path().c_str(), 1);
    }
    ~DirectoryRoot()
    {
        if (hadPrevious_) setenv("QP_ROOT", previous_.c_str(), 1);
        else unsetenv("QP_ROOT");
    }
    const std::string& path() const { return folder_.path(); }

  private:
    TempFolder folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A suite that shares one QP_ROOT folder (with the directory libraries) and one directory server between
// its tests. A suite that seeds entries of its own hides SetUpTestSuite, calls this one first and adds them.
class DirectorySuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        root_ = std::make_unique<DirectoryRoot>();
        slapd_ = qptest::SlapdServer::Start();
        ASSERT_NE(slapd_, nullptr);
    }
    static void TearDownTestSuite()
    {
        slapd_.reset();
        root_.reset();
    }
    static inline std::unique_ptr<DirectoryRoot> root_;
    static inline std::unique_ptr<qptest::SlapdServer> slapd_;
};

// Settings of one server entry (number `server`) pointing at `slapd`, plus quick pool numbers.
inline void AddServer(Fields& settings, const qptest::SlapdServer& slapd, uint8_t server, uint8_t weight,
                      bool ssl = false)
{
    settings.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1", server)
        .Number("F_UW_SERVER_PORT", ssl ? slapd.ldaps_port() : slapd.ldap_port(), server)
        .Number("F_UB_SERVER_WEIGHT", weight, server);
    if (ssl) {
        settings.Number("F_B_SERVER_USES_SSL", 1, server);
        settings.Text("F_SZ_SERVER_SSL_KEYFILE", slapd.ca_file(), server);
    }
}

inline void AddPoolDefaults(Fields& settings, const qptest::SlapdServer& slapd)
{
    settings.Text("F_SZ_DEFAULT_USER", slapd.admin_dn())
        .Text("F_SZ_DEFAULT_PASSWORD", slapd.admin_password())
        .Text("F_SZ_DEFAULT_BASE", slapd.suffix())
        .Number("F_UW_DEFAULT_CONNECTIONS", 2)
        .Number("F_UW_MAX_CONNECTIONS", 8)
        .Number("F_UW_ATTEMPT_WAIT", 50)
        .Number("F_UW_SERVER_INIT_TIMEOUT", 5)
        .Number("F_UW_SERVER_TIMEOUT", 10);
}

// Records the application callback's codes.
struct CallbackLog {
    std::vector<std::pair<uint16_t, std::string>> calls;
    static uint32_t Record(uintptr_t value, uint16_t code, void* data)
    {
        auto* log = reinterpret_cast<CallbackLog*>(value);
        std::string text;
        if (data && ((code >= 4 && code <= 6) || (code >= 24 && code <= 26))) text = static_cast<const char*>(data);
        if (code != DIR_CB_POOL_STATS) log->calls.emplace_back(code, text);
        return 0;
    }
    int Count(uint16_t code) const
    {
        int n = 0;
        for (const auto& call : calls) n += call.first == code;
        return n;
    }
};

// A handle that destroys itself.
struct Dir {
    DirHandle* handle = nullptr;
    ~Dir() { DirDestroy(&handle); }
};

// A pooled connection that goes back to the pool by itself.
struct Connection {
    DirConnection* conn = nullptr;
    ~Connection() { DirReleaseConnection(&conn); }
};

// Writes the direct-access back-end's host configuration under `root`, naming the server at `address`;
// returns the file's path (the caller removes it).
inline std::string WriteHostConfiguration(const std::string& root, const qptest::SlapdServer& slapd,
                                          const std::string& address)
{
    const std::string etc = root + "/etc";
    std::filesystem::create_directories(etc);
    std::ofstream out(etc + "/arx.conf");
    out << "tqv.base.tree-name=" << slapd.tree_name() << "\n"
        << "tqv.arx.server-name=" << slapd.server_name() << "\n"
        << "tqv.arx.server-context=" << slapd.suffix() << "\n"
        << "tqv.arx.server-address=" << address << "\n";
    return etc + "/arx.conf";
}

}  // namespace dirtest
