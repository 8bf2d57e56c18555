/*
 * Checks the key,value line format in both directions: writers that turn numbers, words and
 * polynomial maps into lines, and parsers that turn text or a file back into a KeyValueMap. Writer
 * tests collect their output in a string through written. Parser tests compare values and exact
 * error codes, because the order in which faults are met decides which code comes out. Round trips
 * join the two halves, and the KeyValueFile fixture repeats the parsing on real files, where the
 * line buffer limits the length of a line.
 */
#include "camerafiles/key_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace pexal {
namespace {

using pexal::test::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a line writer puts into a file.
template <class F>
std::string written(F&& f) {
    std::string s;
    StringSink sink(s);
    OutBuffer out(sink);
    EXPECT_EQ(f(out), ErrorCode::Ok);
    // Output may still sit in the buffer until this flush, so s must not be read earlier.
    EXPECT_EQ(out.flush(), ErrorCode::Ok);
    return s;
}

// Writes v under the key k and cuts the number out again: the two bytes of "k," in front and the
// LF at the end go, hence size - 3.
std::string numberText(double v) {
    std::string line = written([&](OutBuffer& o) { return writeCsvField(o, "k", v); });
    EXPECT_EQ(line.substr(0, 2), "k,");
    EXPECT_EQ(line.back(), '\n');
    return line.substr(2, line.size() - 3);
}

// Rounding works on the shortest digits that identify the double. 5e-13 is exactly half a unit of
// the twelfth decimal and goes up, 4.9e-13 goes down, and 9.9999999999996 carries through all its
// nines to 10. The sign survives even when the digits round to zero, as for -1e-15. 1e23 has no
// exact double, yet prints as 1 and 23 zeros because its shortest form is 1e23.
TEST(NumberText, TwelveDecimalsFromTheShortestDigits) {
    const std::string big = "1" + std::string(23, '0') + ".000000000000";
    const struct {
        double v;
        std::string text;
    } cases[] = {
        {0.0, "0.000000000000"},
        {-0.0, "-0.000000000000"},
        {-1e-15, "-0.000000000000"},
        {1.5, "1.500000000000"},
        {-2.0, "-2.000000000000"},
        // The decimal digits decide, not the binary value below them.
        {0.1234567890125, "0.123456789013"},
        {5e-13, "0.000000000001"},
        {4.9e-13, "0.000000000000"},
        {9.9999999999996, "10.000000000000"},
        {1e23, big},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
        {-kNaN, "-nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(numberText(c.v), c.text) << c.v;
    const std::string max = numberText(std::numeric_limits<double>::max());
    // The largest double is about 1.8e308, so it has 309 digits before the point, then the point
    // and 12 decimals. A fixed buffer for a number has to hold all 322 bytes.
    EXPECT_EQ(max.size(), 309u + 1 + 12);
    EXPECT_EQ(max.substr(0, 17), "17976931348623157");
}

// A written zero has the same twelve decimals as any other number, while integers and words go out
// unchanged.
TEST(LineWriters, ZeroTextIntegersAndWords) {
    EXPECT_EQ(written([](OutBuffer& o) { return writeCsvZero(o, "k4"); }), "k4,0.000000000000\n");
    EXPECT_EQ(written([](OutBuffer& o) { return writeCsvUint(o, "camera_idx", 4294967295u); }),
              "camera_idx,4294967295\n");
    EXPECT_EQ(written([](OutBuffer& o) { return writeCsvText(o, "coord_sys", "opencv"); }),
              "coord_sys,opencv\n");
    EXPECT_EQ(written([](OutBuffer& o) { return writeCsvHeader(o); }), "key,value\n");
}

// The text is judged from left to right and the first fault wins: with a maximum of 255, "2_5_6x"
// overflows before the x is seen, while "12a" under the larger limit fails on the letter.
// Underscores may stand between digits, even doubled, but not first, last or right after a sign. A
// minus is accepted as long as the digits stay zero; the 1 in "-01" falls below the range and
// counts as overflow.
TEST(UnsignedText, SignsUnderscoresAndTheFirstOffendingByte) {
    const struct {
        const char* text;
        std::uint32_t max;
        std::optional<std::uint32_t> value;
        ErrorCode error;
    } cases[] = {
        {"0", 255, 0, ErrorCode::Ok},
        {"255", 255, 255, ErrorCode::Ok},
        {"+7", 255, 7, ErrorCode::Ok},
        {"007", 255, 7, ErrorCode::Ok},
        {"1_0", 255, 10, ErrorCode::Ok},
        {"1__0", 255, 10, ErrorCode::Ok},
        {"-0", 255, 0, ErrorCode::Ok},
        {"-00", 255, 0, ErrorCode::Ok},
        {"-0_0", 255, 0, ErrorCode::Ok},
        {"256", 255, {}, ErrorCode::Overflow},
        {"-1", 255, {}, ErrorCode::Overflow},
        {"-01", 255, {}, ErrorCode::Overflow},
        {"2_5_6x", 255, {}, ErrorCode::Overflow},  // 256 arises before the letter
        {"", 255, {}, ErrorCode::InvalidCharacter},
        {"+", 255, {}, ErrorCode::InvalidCharacter},
        {"-", 255, {}, ErrorCode::InvalidCharacter},
        {"_1", 255, {}, ErrorCode::InvalidCharacter},
        {"1_", 255, {}, ErrorCode::InvalidCharacter},
        {"+_1", 255, {}, ErrorCode::InvalidCharacter},
        {"-_0", 255, {}, ErrorCode::InvalidCharacter},
        {"0x1", 255, {}, ErrorCode::InvalidCharacter},
        {"1.0", 255, {}, ErrorCode::InvalidCharacter},
        {"x999", 255, {}, ErrorCode::InvalidCharacter},
        {"-0x", 255, {}, ErrorCode::InvalidCharacter},
        {"1 2", 255, {}, ErrorCode::InvalidCharacter},
        {"4294967295", UINT32_MAX, 4294967295u, ErrorCode::Ok},
        {"4294967296", UINT32_MAX, {}, ErrorCode::Overflow},
        {"99999999999999999999999", UINT32_MAX, {}, ErrorCode::Overflow},
        {"12a", UINT32_MAX, {}, ErrorCode::InvalidCharacter},
    };
    for (const auto& c : cases) {
        const Result<std::uint32_t> r = parseUnsignedText(c.text, c.max);
        EXPECT_EQ(r.code, c.error) << '"' << c.text << '"';
        // Error rows carry no value, so only the code is compared for them.
        if (c.value) EXPECT_EQ(r.value, *c.value) << c.text;
    }
}

// Too large or too small is not an error here: 1e400 becomes infinity and 1e-400 becomes zero.
// 4e-324 rounds up to the smallest subnormal, about 4.94e-324, whereas 0.000001e-320 is 1e-326,
// below half of that, and gives 0.
TEST(DecimalText, DecimalNotationOnlyToTheNearestDouble) {
    const struct {
        const char* text;
        double value;
    } good[] = {
        {"1.5", 1.5},
        {"-2", -2.0},
        {"+3", 3.0},
        {"0.1", 0.1},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"2.5e+2", 250.0},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"0.000001e-320", 0.0},
        {"4e-324", 4.9406564584124654e-324},
        {"0.1234567890125", 0.1234567890125},
    };
    for (const auto& c : good) {
        const Result<double> r = parseDecimalText(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
    // -0.0 == 0.0 holds, so a plain comparison would miss a lost sign; signbit sees it.
    EXPECT_TRUE(std::signbit(parseDecimalText("-0").value));
    EXPECT_TRUE(std::signbit(parseDecimalText("-1e-400").value));
    // The writer's words for the special values read back.
    EXPECT_EQ(parseDecimalText("inf").value, kInf);
    EXPECT_EQ(parseDecimalText("-inf").value, -kInf);
    EXPECT_EQ(parseDecimalText("Infinity").value, kInf);
    EXPECT_TRUE(std::isnan(parseDecimalText("nan").value));
    EXPECT_FALSE(std::signbit(parseDecimalText("nan").value));
    EXPECT_TRUE(std::signbit(parseDecimalText("-nan").value));
    // Blanks are not trimmed at this level and, unlike in integers, underscores are refused. Both
    // the mantissa and a started exponent need at least one digit, and only one sign may lead.
    for (const char* bad : {"", "abc", "1.0.0", "infin", "nan(1)", "+-inf", "0x10", " 1", "1 ",
                            "1e", "e5", "+-1", ".", "-.", "1,5", "1e+", "1_0"}) {
        EXPECT_EQ(parseDecimalText(bad).code, ErrorCode::InvalidCharacter) << '"' << bad << '"';
    }
}

// Collects the listed keys that m holds. An absent key is left out instead of being stored empty,
// so a test can tell "k," (present, empty value) from no entry at all.
std::map<std::string, std::string> entries(const KeyValueMap& m,
                                           std::initializer_list<const char*> keys) {
    std::map<std::string, std::string> out;
    for (const char* k : keys)
        if (const std::string* v = m.find(k)) out[k] = *v;
    return out;
}

// A line needs exactly one comma; blanks, tabs and CR around key and value are dropped, but a CR
// inside a value stays. The header is skipped only as the first non-blank line and in exactly this
// spelling, otherwise it is an ordinary entry. A repeated key keeps its last value and counts
// once.
TEST(KeyValueText, Syntax) {
    using Map = std::map<std::string, std::string>;
    const struct {
        std::string text;
        // Compared apart from the map, since entries under keys that are not listed would
        // otherwise go unnoticed.
        std::size_t size;
        Map expected;
        std::initializer_list<const char*> keys;
    } cases[] = {
        {"", 0, {}, {}},
        {"\n \n\t\r\n", 0, {}, {}},
        {"key,value\n", 0, {}, {}},
        {"key,value", 0, {}, {}},
        // Blank lines do not use up the header's place.
        {" \n\t key,value \r\na,1\n", 1, {{"a", "1"}}, {"a"}},
        {"a,1\nkey,value\n", 2, {{"a", "1"}, {"key", "value"}}, {"a", "key"}},
        {"Key,Value\n", 1, {{"Key", "Value"}}, {"Key"}},
        {"a,1\r\nb, 2 \r\n", 2, {{"a", "1"}, {"b", "2"}}, {"a", "b"}},
        {"a,x\ry\n", 1, {{"a", "x\ry"}}, {"a"}},
        {" two words \t, v w \n", 1, {{"two words", "v w"}}, {"two words"}},
        {",v\n", 1, {{"", "v"}}, {""}},
        {"k,\n", 1, {{"k", ""}}, {"k"}},
        {"k,1\nk,2\n", 1, {{"k", "2"}}, {"k"}},
        {"last,line", 1, {{"last", "line"}}, {"last"}},
        // A byte-order mark is part of the first key.
        {"\xEF\xBB\xBFkey,value\n", 1, {{"\xEF\xBB\xBFkey", "value"}}, {"\xEF\xBB\xBFkey", "key"}},
    };
    for (const auto& c : cases) {
        const Result<KeyValueMap> r = parseKeyValueText(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r.value.size(), c.size) << c.text;
        EXPECT_EQ(entries(r.value, c.keys), c.expected) << c.text;
    }
    for (const char* bad : {"k\n", "k1,0,5\n", "a,b,c\n", "a,1\nb\nc,3", "key,value\nkey\n"}) {
        EXPECT_EQ(parseKeyValueText(bad).code, ErrorCode::InvalidCameraCsv) << bad;
    }
}

// Gives each test a fresh temporary directory and an open handle to it. Members are destroyed in
// reverse order, so dir_ goes before tmp_ and the handle does not outlive the directory object it
// came from.
class KeyValueFile : public ::testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs with an unopened dir_.
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        Result<Directory> d = Directory::open(tmp_.str());
        ASSERT_TRUE(d.ok());
        dir_ = std::move(d.value);
    }
    Result<KeyValueMap> read(const std::string& text) {
        tmp_.write("f.csv", text);
        return readKeyValueCsv(dir_, "f.csv");
    }
    TempDir tmp_;
    Directory dir_;
};

// The longest line holds one byte less than the buffer, not counting the LF: "k," plus buffer - 3
// bytes makes buffer - 1. One more v is refused, with or without an LF after it.
TEST_F(KeyValueFile, LineLengthLimit) {
    const std::string fits = "k," + std::string(kKeyValueLineBuffer - 3, 'v');  // 131071 bytes
    const std::string tooLong = fits + "v";
    Result<KeyValueMap> r = read("key,value\n" + fits + "\nz,1\n");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.find("k")->size(), kKeyValueLineBuffer - 3);
    EXPECT_EQ(*r.value.find("z"), "1");
    EXPECT_TRUE(read(fits).ok());  // as the last line without LF
    EXPECT_EQ(read(tooLong + "\n").code, ErrorCode::StreamTooLong);
    EXPECT_EQ(read("a,1\n" + tooLong).code, ErrorCode::StreamTooLong);
    // The limit applies to the raw line before trimming, so a line of blanks that would otherwise
    // be skipped fails too.
    EXPECT_EQ(read("a,1\n" + std::string(300000, ' ') + "\n").code, ErrorCode::StreamTooLong);
}

// The text is about 573,000 bytes, more than four times kKeyValueLineBuffer, so a reader that
// loses or repeats bytes at a refill would damage some key or value.
TEST_F(KeyValueFile, LinesAcrossManyBufferFills) {
    std::string text = "key,value\r\n";
    for (int i = 0; i < 30000; ++i) {
        text += "key_" + std::to_string(i) + " , " + std::to_string(i * 7) + "\r\n";
    }
    text += "tail,end";
    Result<KeyValueMap> r = read(text);
    ASSERT_TRUE(r.ok());
    // 30000 numbered keys plus tail; the header is not counted.
    EXPECT_EQ(r.value.size(), 30001u);
    for (int i = 0; i < 30000; i += 997) {
        const std::string* v = r.value.find("key_" + std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, std::to_string(i * 7));
    }
    EXPECT_EQ(*r.value.find("tail"), "end");
}

TEST_F(KeyValueFile, ErrorsOfOpeningAndOfLines) {
    EXPECT_EQ(readKeyValueCsv(dir_, "missing.csv").code, ErrorCode::FileNotFound);
    EXPECT_EQ(readKeyValueCsv(dir_, "../f.csv").code, ErrorCode::BadPathName);
    EXPECT_EQ(readKeyValueCsv(dir_, ".").code, ErrorCode::IsDir);
    // The line after a malformed one is never read.
    EXPECT_EQ(read("a,1\nbad\n" + std::string(200000, 'x')).code, ErrorCode::InvalidCameraCsv);
}

// The default stands in for a missing key only; a present but unusable value such as 300 is
// reported and not replaced.
TEST(U8Field, DefaultWhenAbsent) {
    const KeyValueMap m = parseKeyValueText("a,7\nb,300\n").value;
    EXPECT_EQ(readOptionalU8Field(m, "x", 2).value, 2);
    EXPECT_EQ(readOptionalU8Field(m, "a", 2).value, 7);
    EXPECT_EQ(readOptionalU8Field(m, "b", 2).code, ErrorCode::Overflow);
}

// The suffix "_u_9" takes 4 bytes, so a prefix of 60 fills the 64 exactly. A prefix of 61, or 60
// with the two-digit index 10, needs 65 and fails.
TEST(PolyKeys, SixtyFourBytesFit) {
    char buf[kPolyKeyBuffer];
    EXPECT_EQ(formatPolyKeyU(buf, "poly_forward", 0).value, "poly_forward_u_0");
    EXPECT_EQ(formatPolyKeyV(buf, "poly_inv", 9).value, "poly_inv_v_9");
    const std::string p60(60, 'p'), p61(61, 'p');
    const Result<std::string_view> k64 = formatPolyKeyU(buf, p60, 9);
    ASSERT_TRUE(k64.ok());
    EXPECT_EQ(k64.value.size(), 64u);
    EXPECT_EQ(formatPolyKeyU(buf, p61, 0).code, ErrorCode::NoSpaceLeft);
    EXPECT_EQ(formatPolyKeyV(buf, p60, 10).code, ErrorCode::NoSpaceLeft);
}

// A map of order n has (n + 1)(n + 2) / 2 coefficients per axis: 3 for order 1, 6 for order 2.
// Order 1 therefore stops at index 2 and the junk under index 3 does no harm.
TEST(PolynomialMap, ReadsExactlyTheKeysOfItsOrderUBeforeV) {
    const KeyValueMap m = parseKeyValueText(
                              "p_u_0,1\np_v_0,2\np_u_1,3\np_v_1,4\np_u_2,5\np_v_2,6\n"
                              "p_u_3,junk\np_v_3,junk\n")
                              .value;
    const Result<PolyMap> r = readPolynomialMap(m, "p", 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.order, 1);
    EXPECT_EQ(r.value.u[2], 5.0);
    EXPECT_EQ(r.value.v[2], 6.0);
    // Coefficients beyond the order stay zero.
    for (int i = 3; i < 10; ++i) EXPECT_EQ(r.value.u[i] + r.value.v[i], 0.0);
    // Order 2 reaches the junk at u 3 before it can miss u 4, so the answer is a bad character and
    // not a missing field.
    EXPECT_EQ(readPolynomialMap(m, "p", 2).code, ErrorCode::InvalidCharacter);  // u 3 first

    // u 0 malformed is met before v 2 is missed.
    const KeyValueMap bad =
        parseKeyValueText("p_u_0,x\np_v_0,1\np_u_1,1\np_v_1,1\np_u_2,1\n").value;
    EXPECT_EQ(readPolynomialMap(bad, "p", 1).code, ErrorCode::InvalidCharacter);
    const KeyValueMap gap =
        parseKeyValueText("p_u_0,1\np_v_0,1\np_u_1,1\np_v_1,1\np_u_2,1\n").value;
    EXPECT_EQ(readPolynomialMap(gap, "p", 1).code, ErrorCode::MissingCameraField);
}

// All ten slots are filled although order 2 uses six, so a writer that ignored the order would
// produce a line for index 6. Six pairs make 12 lines. The first v is -0.25 * 0, a negative zero,
// which explains its sign in the text.
TEST(PolynomialMap, WrittenInterleavedAndReadBack) {
    PolyMap map;
    map.order = 2;
    for (int i = 0; i < 10; ++i) {
        map.u[i] = 0.5 * i;
        map.v[i] = -0.25 * i;
    }
    const std::string text =
        written([&](OutBuffer& o) { return writePolynomialMap(o, "poly_forward", map); });
    EXPECT_TRUE(
        text.starts_with("poly_forward_u_0,0.000000000000\npoly_forward_v_0,-0.000000000000\n"
                         "poly_forward_u_1,0.500000000000\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_NE(text.find("poly_forward_v_5,-1.250000000000\n"), std::string::npos);
    EXPECT_EQ(text.find("_6,"), std::string::npos);

    const Result<PolyMap> back =
        readPolynomialMap(parseKeyValueText(text).value, "poly_forward", 2);
    ASSERT_TRUE(back.ok());
    // Steps of 0.25 are exact both in binary and in twelve decimals, so the values must return
    // without any tolerance.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(back.value.u[i], map.u[i]);
        EXPECT_EQ(back.value.v[i], map.v[i]);
    }
}

// Values are written as they are, without quoting. The comma in the file name makes a second one
// on the line, and the parser accepts just one.
TEST(LineWriters, AValueWithACommaCannotBeReadBack) {
    const std::string text = written([](OutBuffer& o) {
        writeCsvHeader(o);
        return writeCsvText(o, "cam0_file", "cam0_data_a,b.csv");
    });
    EXPECT_EQ(parseKeyValueText(text).code, ErrorCode::InvalidCameraCsv);
}

}  // namespace
}  // namespace pexal
