// CRegistryKey on the test prefix's registry: a missing subkey, the root held for an empty subkey, a
// value larger than the buffer, and the predefined root that is never closed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "client/win32/imclient/registry_key.h"

namespace {

using qpcl::CRegistryKey;

// Runs the registry wrapper against real keys under HKEY_CURRENT_USER, so the expected results and
// error codes are those of the registry API itself. The fixture deletes the test subtree around
// each test, so a test starts with no key and creates the one it needs. Where a value has to be
// read through a second handle, the writing wrapper sits in an inner scope and is gone before the
// reading starts.
constexpr wchar_t kTestKey[] = L"SOFTWARE\\Varden\\QuillpostRegistryKeyTest";

class RegistryKeyTest : public testing::Test {
  protected:
    // The result is ignored because the key normally does not exist yet; the call matters when an
    // earlier run ended before TearDown.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
};

TEST_F(RegistryKeyTest, AMissingSubkeyHoldsNoKeyAndKeepsTheOpenError)
{
    CRegistryKey key(HKEY_CURRENT_USER, kTestKey);
    EXPECT_EQ(key.Handle(), nullptr);
    EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
    DWORD type = 0, size = 4;
    wchar_t data[2] = {};
    EXPECT_FALSE(key.QueryValue(L"x", &type, data, &size));
    EXPECT_FALSE(key.SetValue(L"x", REG_SZ, L"1", 4));
    EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);  // untouched by the calls that had no key
}

TEST_F(RegistryKeyTest, CreateHoldsTheNewKeyAndValuesRoundTrip)
{
    CRegistryKey key(nullptr, nullptr);
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kTestKey));
    const DWORD number = 42;
    EXPECT_TRUE(key.SetValue(L"Number", REG_DWORD, &number, sizeof number));
    // size goes in as the capacity of the buffer in bytes and comes back as the size of the data.
    DWORD type = 0, read = 0, size = sizeof read;
    EXPECT_TRUE(key.QueryValue(L"Number", &type, &read, &size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, 42u);
    EXPECT_TRUE(key.DeleteValue(L"Number"));
    // The value is already gone, so this second delete is the call that leaves
    // ERROR_FILE_NOT_FOUND behind.
    EXPECT_FALSE(key.DeleteValue(L"Number"));
    EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeyTest, AnEmptySubkeyHoldsTheRootItself)
{
    {
        CRegistryKey key(nullptr, nullptr);
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kTestKey));
        // Sizes are in bytes: four characters and the terminator at two bytes each make 10.
        key.SetValue(L"Text", REG_SZ, L"root", 10);
    }
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
    {
        // The wrapper takes over the handle here, so the test must not close it as well.
        CRegistryKey key(opened, L"");
        EXPECT_EQ(key.Handle(), opened);
        wchar_t text[8] = {};
        DWORD type = 0, size = sizeof text;
        EXPECT_TRUE(key.QueryValue(L"Text", &type, text, &size));
        EXPECT_STREQ(text, L"root");
    }  // closes the held root
    EXPECT_NE(RegQueryValueExW(opened, L"Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    // HKEY_CLASSES_ROOT held as the root is never closed.
    {
        CRegistryKey classes(HKEY_CLASSES_ROOT, nullptr);
        EXPECT_EQ(classes.Handle(), HKEY_CLASSES_ROOT);
    }
    HKEY clsid = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    RegCloseKey(clsid);
}

TEST_F(RegistryKeyTest, AValueLargerThanTheBufferFailsWithTheSizeItNeeds)
{
    const std::wstring forty(19, L'x');  // 19 characters and the terminator: 40 bytes
    {
        CRegistryKey key(nullptr, nullptr);
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kTestKey));
        key.SetValue(L"Forty", REG_SZ, forty.c_str(), 40);
    }
    CRegistryKey key(HKEY_CURRENT_USER, kTestKey);
    ASSERT_NE(key.Handle(), nullptr);
    unsigned char buffer[48];
    std::memset(buffer, 0xAB, sizeof buffer);
    // Only 20 of the 48 bytes are offered for a value of 40, so a write past the limit would still
    // land inside the array and show as a changed 0xAB.
    DWORD type = 0, size = 20;
    EXPECT_FALSE(key.QueryValue(L"Forty", &type, buffer, &size));
    EXPECT_EQ(key.LastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 40u);
    for (size_t i = 20; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xAB) << "byte " << i << " written past the buffer";

    // A null buffer asks for type and size.
    size = 0;
    EXPECT_TRUE(key.QueryValue(L"Forty", &type, nullptr, &size));
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

}  // namespace
