// The directory and files an archive agent process test needs: the search library's character table
// under the suite's root (the month indexes read it) and the system entries with the archive passphrase,
// extra lines of the system entry and the archive agent `cn=aa` beside the messaging agent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "tests/fixtures/agents/agent_directory_setup.h"

namespace aatest {

inline void InstallCharTables(const std::string& root)
{
    std::filesystem::create_directories(root + "/opt/varden/lib");
    std::filesystem::copy_file(QPAA_CHAR_TABLES, root + "/opt/varden/lib/kschr215.dat",
                               std::filesystem::copy_options::overwrite_existing);
}

// `passphrase` is stored enciphered with the servers' key, as the schema tool stores it.
inline std::string ArchiveSystemLdif(const std::string& suffix, const std::string& passphrase,
                                     const std::string& systemLines = "")
{
    char* sealed = nullptr;
    EXPECT_EQ(EncryptEncodeAttribute(0, passphrase.c_str(), &sealed), 0);
    std::string ldif = matest::AgentSystemLdif(suffix, "vqpServices: 1\n");
    ldif.replace(ldif.find("vqpVersion: 1\n"), 14,
                 "vqpVersion: 1\nvqpArchivePassphrase: " + std::string(sealed != nullptr ? sealed : "") + "\n" +
                     systemLines);
    MemFree_t(&sealed);
    ldif += "dn: cn=aa,ou=srv,ou=system," + suffix + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 1\n\n";
    return ldif;
}

}  // namespace aatest
