// Login request bodies for the agent process tests: the enciphered credentials group, the user agent
// and a transaction ID, and the hexadecimal form of a decimal result code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/ma/tests/protocol_client.h"

namespace matest {

// The login group: "user:dn:password" enciphered with the credentials key.
inline std::string Credentials(const std::string& user, const std::string& password)
{
    char* sealed = nullptr;
    EXPECT_EQ(EncryptEncodeAttribute(1, (user + "::" + password).c_str(), &sealed), 0);
    std::string text = sealed != nullptr ? sealed : "";
    MemFree_t(&sealed);
    return Group("QP_A_PARM1", text);
}

inline std::string LoginBody(const std::string& user, const std::string& password, const std::string& transaction = "7")
{
    return Credentials(user, password) + Group("QP_A_SZ_USER_AGENT", "VHBMX (Linux; test)") +
           Group("QP_A_SZ_TRANSACTION_ID", transaction);
}

inline std::string Hex(const std::string& decimal)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", unsigned(std::strtoul(decimal.c_str(), nullptr, 10)));
    return text;
}

}  // namespace matest
