// Texts the contact tests compare: a fixture name as wide text and a contact's DN through IQPContact.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/win32/IMProvider/provider_types.h"
#include "platform/com/com_ptr.h"

namespace qpcptest {

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::wstring DnOf(IQPContact* contact)
{
    qpcom::Bstr dn;
    EXPECT_EQ(contact->GetUserDN(dn.Out()), S_OK);
    return dn.Text();
}

}  // namespace qpcptest
