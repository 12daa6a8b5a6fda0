/*
 * Loads the built engine library at run time and calls its two text conversions through their
 * exported names, so a missing or renamed export fails the test.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace {

TEST(EngineTextExports, ConversionsByTheirOwnNames)
{
    HMODULE dll = LoadLibraryA("qpenv1.dll");
    ASSERT_NE(dll, nullptr);
    using ToUtf8 = size_t (*)(const uint16_t*, char*);
    using ToWide = size_t (*)(const char*, uint16_t*);
    auto toUtf8 = reinterpret_cast<ToUtf8>(reinterpret_cast<void*>(GetProcAddress(dll, "UnicodeToUTF8")));
    auto toWide = reinterpret_cast<ToWide>(reinterpret_cast<void*>(GetProcAddress(dll, "UTF8ToUnicode")));
    ASSERT_NE(toUtf8, nullptr);
    ASSERT_NE(toWide, nullptr);
    const uint16_t smile[] = {0xD83D, 0xDE00, 0};
    char bytes[8] = {};
    ASSERT_EQ(toUtf8(smile, bytes), 4u);
    // Comparing five bytes takes in the terminating zero after the four bytes of U+1F600.
    EXPECT_EQ(std::memcmp(bytes, "\xF0\x9F\x98\x80", 5), 0);
    uint16_t back[4] = {};
    ASSERT_EQ(toWide(bytes, back), 2u);
    EXPECT_EQ(back[0], 0xD83D);
    EXPECT_EQ(back[1], 0xDE00);
    FreeLibrary(dll);
}

}  // namespace
