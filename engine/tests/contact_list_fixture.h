// The base of the Windows tests of the contact list: a fixture user's folders and contacts found and read
// back as text (display names in order), over the user-objects test base.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/QP.h"
#include "engine/tests/engine_session_fixture.h"

namespace qpenvtest {

class ContactListTest : public UserObjectsTest {
  protected:
    static std::string Name(QPContactHandle contact)
    {
        char text[200] = {};
        const QPResultCode rc = QPGetContactDisplayName(contact, text, sizeof text);
        return rc == 0 ? std::string(text) : "rc " + std::to_string(rc);
    }
    static std::string FolderName(QPFolderHandle folder)
    {
        char text[200] = {};
        EXPECT_EQ(QPGetFolderName(folder, text, sizeof text), 0u);
        return text;
    }
    static uint32_t ContactCount(QPFolderHandle folder)
    {
        uint32_t count = 999;
        EXPECT_EQ(QPGetFolderContactsCount(folder, 0, &count), 0u);
        return count;
    }
    // The display names of a folder's contacts in order.
    static std::string Contents(QPFolderHandle folder)
    {
        std::string names;
        const uint32_t n = ContactCount(folder);
        for (uint32_t i = 0; i < n; ++i) {
            QPContactHandle contact = nullptr;
            EXPECT_EQ(QPGetFolderContact(folder, i, &contact), 0u);
            names += (i ? "," : "") + Name(contact);
            QPReleaseContact(&contact);
        }
        return names;
    }
    QPFolderHandle Folder(QPUserHandle user, const char* name)
    {
        QPFolderHandle folder = nullptr;
        EXPECT_EQ(QPFindFolder(user, name, &folder), 0u) << name;
        return folder;
    }
    QPContactHandle Contact(QPUserHandle user, const char* name)
    {
        QPContactHandle contact = nullptr;
        EXPECT_EQ(QPFindContactByName(user, name, &contact), 0u) << name;
        return contact;
    }
};

}  // namespace qpenvtest
