/*
 * Tests how an output name format is checked, expanded into a fixed buffer and judged for a whole
 * request. validateNameFormat looks at the text alone, expandNameFormat puts in one set of camera,
 * frame and field numbers, and checkNamesDistinct decides from the number ranges whether two files
 * could get one name. The tables pair formats with the expected name or verdict, and the
 * distinctness test also expands every name to confirm what was accepted.
 */
#include "output/name_format.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pexal {
namespace {

struct Expansion {
    std::string format;
    std::uint32_t camera, frame, field;
    std::string expected;
};

TEST(NameFormat, ExpandsPlaceholdersWithFill) {
    // After the colon may come a 0, a width and an optional d. The width is a minimum, so a longer
    // number stays whole. It may carry a plus sign and underscores between digits: 0+5 pads to 5
    // and 01_0 pads to 10. A minus sign passes only with a width of zero, and 32 is the largest
    // width.
    const Expansion cases[] = {
        {"cam{camera}_frame{frame}_field{field}", 2, 17, 0, "cam2_frame17_field0"},
        {"cam{camera:03}_f{frame:05d}", 7, 123, 0, "cam007_f00123"},
        {"cam{camera:03}_f{frame:05d}", 7, 1234567, 0, "cam007_f1234567"},  // never cut
        {"{frame:00}", 0, 5, 0, "5"},
        {"{frame:01}", 0, 0, 0, "0"},
        {"{frame:032}", 0, 42, 0, std::string(30, '0') + "42"},
        {"{frame}{frame}", 0, 9, 0, "99"},
        {"{frame:}", 0, 12, 0, "12"},
        {"{field:02}", 0, 0, 4294967295u, "4294967295"},
        {"{frame:0+5}", 0, 3, 0, "00003"},
        {"{frame:01_0}", 0, 3, 0, "0000000003"},
        {"{frame:0-0}", 0, 3, 0, "3"},
        {"{frame:0-0_0d}", 0, 3, 0, "3"},
        {"{frame:0+0_3d}", 0, 3, 0, "003"},
        {"plain name", 1, 2, 3, "plain name"},
        {"a.b{camera}", 1, 2, 3, "a.b1"},
        {"x{camera:}y", 4, 0, 6, "x4y"},
        // Near the Windows device names but none of them.
        {"COM{camera:02}", 1, 0, 0, "COM01"},
        {"nul_{frame}", 0, 3, 0, "nul_3"},
        {"com10", 0, 0, 0, "com10"},
        {"conx{frame}.a", 0, 1, 0, "conx1.a"},
    };
    for (const Expansion& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(validateNameFormat(c.format), ErrorCode::Ok);
        NameBuffer name;
        ASSERT_EQ(expandNameFormat(c.format, c.camera, c.frame, c.field, name), ErrorCode::Ok);
        EXPECT_EQ(name.view(), c.expected);
    }
}

TEST(NameFormat, RefusesMalformedAndUnsafeFormats) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length: "a\0b"sv has three bytes, while a plain char pointer
    // would stop at the NUL and leave the valid name "a". Device names are matched without regard
    // to case and up to the first dot, so "con.{frame}" is refused. "COM{camera}" is refused
    // because one digit can complete COM1, while "COM{camera:02}" above always has at least two.
    const std::string_view refused[] = {
        ""sv,
        "{{frame}}"sv,
        "{frame"sv,
        "frame}"sv,
        "a/b{frame}"sv,
        "a\\b"sv,
        "{Frame}"sv,
        "{frame :04}"sv,
        "{frame:4}"sv,
        "{frame:033}"sv,
        "{frame:0}"sv,
        "{frame:0d}"sv,
        "{frame:0dd}"sv,
        "{frame:040}"sv,
        "{frame:04x}"sv,
        "{frame:0_5}"sv,
        "{frame:05_}"sv,
        "{frame:0-5}"sv,
        "{frame:0-}"sv,
        "{frame:0+}"sv,
        "{frame:0+_5}"sv,
        "{frame:099999999999}"sv,
        "{frame:\n}"sv,
        "{frames}"sv,
        "{came}"sv,
        "{}"sv,
        "{:04}"sv,
        // Beyond the grammar: nothing that could leave the directory or name a
        // stream, and no control characters.
        ".."sv,
        "../{frame}"sv,
        "a..b{frame}"sv,
        "c:{frame}"sv,
        "x\ty{frame}"sv,
        "a\0b"sv,
        "a\x7f"sv,
        // Names Windows refuses or takes for a device, refused everywhere.
        "a<b{frame}"sv,
        "a>b{frame}"sv,
        "a\"b{frame}"sv,
        "a|b{frame}"sv,
        "a?b{frame}"sv,
        "a*{frame}"sv,
        "NUL"sv,
        "con.{frame}"sv,
        "Aux"sv,
        "prn.x{camera}"sv,
        "COM{camera}"sv,
        "lpt{frame:01}"sv,
        "com7"sv,
    };
    for (const std::string_view f : refused) {
        SCOPED_TRACE(std::string(f));
        EXPECT_EQ(validateNameFormat(f), ErrorCode::InvalidOutputNameFormat);
        NameBuffer name;
        // Expansion makes the same check itself, so a caller that did not validate first gets the
        // same error code.
        EXPECT_EQ(expandNameFormat(f, 1, 2, 3, name), ErrorCode::InvalidOutputNameFormat);
    }
}

struct DistinctCase {
    const char* format;
    // Each range is a count and a step: {4, 3} stands for the values 0, 3, 6 and 9.
    NameValueRange camera, frame, field;
    bool accepted;
};

// Every name of the ranges, expanded.
std::set<std::string> allNames(const DistinctCase& c, std::size_t* count) {
    // The set drops repeated names while count goes up for each file, so a set smaller than count
    // means that two files share a name.
    std::set<std::string> names;
    *count = 0;
    for (std::uint32_t cam = 0; cam < c.camera.count; ++cam) {
        for (std::uint32_t fr = 0; fr < c.frame.count; ++fr) {
            for (std::uint32_t fi = 0; fi < c.field.count; ++fi) {
                NameBuffer name;
                // A failed expansion is reported here, so formats in the distinctness table must
                // be well formed.
                EXPECT_EQ(expandNameFormat(c.format, cam * c.camera.step, fr * c.frame.step,
                                           fi * c.field.step, name),
                          ErrorCode::Ok);
                names.insert(std::string(name.view()));
                ++*count;
            }
        }
    }
    return names;
}

TEST(NameFormat, DistinctNamesForEveryFileOfARequest) {
    const NameValueRange one{1, 1};
    // A value that varies needs its placeholder. Where two numbers touch, the verdict depends on
    // the earlier one having a fixed digit count: cameras 0 to 10 are one or two digits under
    // {camera}, but always two under {camera:02}, and then the frame after it may vary in length.
    // Text with a non-digit between the numbers also separates them.
    const DistinctCase cases[] = {
        {"cam{camera}_frame{frame}_field{field}", {3, 1}, {12, 1}, {3, 1}, true},
        {"plain", one, one, one, true},
        {"plain", {2, 1}, one, one, false},
        {"f{frame}", {2, 1}, {3, 1}, one, false},           // two cameras, no {camera}
        {"c{camera}", one, {2, 1}, one, false},             // two frames, no {frame}
        {"c{camera}_f{frame}", one, one, {3, 1}, false},    // three fields, no {field}
        {"c{camera}_f{frame}", one, one, {1, 3}, true},     // one group of three channels
        {"{camera}{frame}", {10, 1}, {10, 1}, one, true},   // one digit each
        {"{camera}{frame}", {11, 1}, {12, 1}, one, false},  // 1|11 and 11|1
        {"{camera:02}{frame}", {11, 1}, {12, 1}, one, true},
        {"{camera:01}{frame}", {11, 1}, {12, 1}, one, false},
        {"{camera}1{frame}", {11, 1}, {12, 1}, one, false},  // a digit is no separator
        {"{camera}x1{frame}", {11, 1}, {12, 1}, one, true},
        {"{camera}_{frame}{field}", {11, 1}, {12, 1}, {2, 3}, false},  // fields 0 and 3: one digit
        {"{camera}_{frame}{field}", {11, 1}, {2, 1}, {4, 3}, true},    // frames 0 and 1: one digit
        {"{field}{frame}", one, {3, 1}, {4, 3}, true},   // fields 0, 3, 6, 9: one digit
        {"{field}{frame}", one, {3, 1}, {5, 3}, false},  // field 12 has two
        {"{frame}{frame}", one, {12, 1}, one, false},    // distinct in fact; refused all the same
        {"{frame:03}{camera:03}{field}", {200, 1}, {999, 1}, {5, 1}, true},
    };
    for (const DistinctCase& c : cases) {
        SCOPED_TRACE(c.format);
        const ErrorCode got = checkNamesDistinct(c.format, c.camera, c.frame, c.field);
        EXPECT_EQ(got, c.accepted ? ErrorCode::Ok : ErrorCode::InvalidOutputNameFormat);
        // An accepted format never gives two files one name.
        std::size_t count = 0;
        const std::set<std::string> names = allNames(c, &count);
        // Only acceptance is compared with the real names. The check may refuse a format whose
        // names happen to differ, so a refusal proves no clash.
        if (got == ErrorCode::Ok) EXPECT_EQ(names.size(), count);
    }
    // Even a single file does not get a malformed format past this check.
    EXPECT_EQ(checkNamesDistinct("a/b{frame}", one, one, one), ErrorCode::InvalidOutputNameFormat);
}

TEST(NameFormat, NameBufferHoldsExactly1024Bytes) {
    // 1020 plain bytes and a four-digit number fill the buffer exactly. The same buffer serves the
    // later calls, so each expansion has to start from its beginning and not append to the
    // previous name.
    const std::string exact(1020, 'n');
    NameBuffer name;
    EXPECT_EQ(expandNameFormat(exact + "{frame:04}", 0, 7, 0, name), ErrorCode::Ok);
    EXPECT_EQ(name.length, 1024u);
    EXPECT_EQ(name.view().substr(1020), "0007");
    // One byte more, by the fill, by the number or by a plain byte.
    EXPECT_EQ(expandNameFormat(exact + "{frame:05}", 0, 7, 0, name), ErrorCode::NoSpaceLeft);
    // No width is given here, but 12345 has five digits: 1020 + 5 = 1025.
    EXPECT_EQ(expandNameFormat(exact + "{frame}", 0, 12345, 0, name), ErrorCode::NoSpaceLeft);
    EXPECT_EQ(expandNameFormat(std::string(1025, 'n'), 0, 0, 0, name), ErrorCode::NoSpaceLeft);
    // The check itself sets no length limit.
    EXPECT_EQ(validateNameFormat(std::string(5000, 'n')), ErrorCode::Ok);
    // A full buffer takes no extension.
    EXPECT_EQ(expandNameFormat(std::string(1024, 'n'), 0, 0, 0, name), ErrorCode::Ok);
    EXPECT_EQ(name.append(".csv"), ErrorCode::NoSpaceLeft);
    // The refused extension leaves the length as it was, with no part of ".csv" added.
    EXPECT_EQ(name.length, 1024u);
}

}  // namespace
}  // namespace pexal
