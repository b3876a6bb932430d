#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

TEST(BaseText, EqualFoldFoldsOnlyAsciiLetters) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"Wow.exe", "wOW.EXE", true},
        {"Wow.exe", "Wow.ex", false},    // a prefix is not equal
        {"Wow.exe ", "Wow.exe", false},  // nor is a longer string
        {"Morvbid\\Data.lua", "MORVBID\\data.LUA", true},
        {"a[b", "A{B", false},  // '[' and '{' differ by the case bit but are not letters
        {"@", "`", false},
        {"\xc3\x80", "\xc3\xa0", false},   // UTF-8 capital and small A grave stay apart
        {"\xc0", "\xe0", false},           // so do the Latin-1 bytes
        {"\xc3\x80x", "\xc3\x80X", true},  // other bytes pass through unchanged
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), std::string("A\0C", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalFold(c.a, c.b), c.equal) << "'" << c.a << "' vs '" << c.b << "'";
        EXPECT_EQ(equalFold(c.b, c.a), c.equal) << "'" << c.b << "' vs '" << c.a << "'";
    }
}
