/*
 * Checks a name predicate and a path predicate against fixed accepted and refused examples, with
 * no platform conditionals, so every system must give the same verdicts.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pexal {
namespace {

using namespace std::string_view_literals;

TEST(FileNames, OneRuleForEverySystem) {
    // Near misses pass: com10 and COM0 are not device names, and ".", ".." and the empty name are
    // accepted here although "..." is refused below.
    const std::string_view portable[] = {
        "a.csv"sv,   "console"sv, "nul_1"sv, "com10.txt"sv, "COM0"sv, "lpt"sv,      "cam.0.fimg"sv,
        ".hidden"sv, "a b.csv"sv, "."sv,     ".."sv,        ""sv,     "\xc3\xa9"sv,
    };
    for (const std::string_view name : portable) EXPECT_TRUE(isPortableNameComponent(name)) << name;
    // Device names match in any letter case and up to the first dot, so aux.tar.gz is refused as
    // aux.
    const std::string_view refused[] = {
        "CON"sv,  "con"sv,    "Prn.txt"sv, "aux.tar.gz"sv, "NUL"sv, "com1"sv, "COM9.csv"sv,
        "lpt1"sv, "LpT5.x"sv, "x."sv,      "x "sv,         "..."sv, "a<b"sv,  "a>b"sv,
        "a:b"sv,  "a\"b"sv,   "a|b"sv,     "a?b"sv,        "a*b"sv, "a\\b"sv, "a\tb"sv,
    };
    for (const std::string_view name : refused) EXPECT_FALSE(isPortableNameComponent(name)) << name;

    EXPECT_TRUE(isPortableRelativePath("sub/dir/a.csv"));
    // A bad directory component refuses the whole path, even when the last name is fine.
    EXPECT_FALSE(isPortableRelativePath("sub/nul/a.csv"));
    EXPECT_FALSE(isPortableRelativePath("sub./a.csv"));
    EXPECT_FALSE(isPortableRelativePath("sub/a.csv "));
}

}  // namespace
}  // namespace pexal
