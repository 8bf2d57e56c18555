/*
 * Checks the full statistics report at three levels: the text of one frame's record, the numbers
 * and names computed for it, and the set of files written to an output directory. The tests fill a
 * FrameStats with known counts and maps, run the writer over a recording or failing sink or a
 * temporary directory, and compare the result exactly. Iteration statistics are also compared with
 * a slow reference that sorts every kept value. Maps come either from vectors the test owns or
 * from allocDiagMaps, and those from allocDiagMaps must be given back with releaseDiagMaps.
 */
#include "report/full_stats.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "report/report_fixtures.h"
#include "report/report_frame.h"
#include "report/test_sinks.h"
#include "support/counters_check.h"

namespace pexal {
namespace {

using testing::FailingSink;
using testing::RecordingSink;
using TempDir = test::OpenTempDir;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Expected texts, written out from the report format.
constexpr std::string_view kFullGolden =
    R"TXT(================================================================================
SOFTWARE RASTER REPORT - FRAME 17
================================================================================

--- GEOMETRY PIPELINE ---
Total Elems in Mesh  = 1000
Elems after Crop     = 250
Elems Cropped        = 750 (75.00%)

--- SOLVER & TESSELLATION STATS ---
Total Solver Calls      = 40
Avg Iters / Solver Call = 3.25
Conv %             = 92.50%
Diverged/Failed %       = 7.50%
Solver Diverged/Failed  = 3
Solver Coverage %       = 83.33%
Tessellation Checks     = 24
Tessellation Coverage % = 50.00%
Tessellation Pass %     = 75.00%
--------------------------------------------------------------------------------
Min Iterations          = 1
Max Iterations          = 10
Median Iterations       = 2.50
Lower Quartile (Q1)     = 1.50
Upper Quartile (Q3)     = 6.50
Median Abs. Dev (MAD)   = 1.00

--- TILING & RASTERIZATION ---
Total Shaded Pixels     = 30
Max Elems in a Tile  = 7
Total Depth Tests       = 20
Depth Tests Failed      = 5 (25.00%)
--------------------------------------------------------------------------------
Vis Elems               = 250
Total Elems             = 1000
Vis %                   = 25.00%
Total SubPx             = 48
Shaded SubPx            = 30
Shaded %                = 62.50%

--- PIPELINE TIMINGS (User Summary) ---
Setup Frame Buff      = 0.001500 ms
Prep Frame              = 2.000000 ms
Geometry Preparation    = 3.000000 ms
  Coord Ops             = 1.000000 ms
  Cull Ops              = 0.500000 ms
  Prep Hulls Shaders    = 0.250000 ms
  Remap Inds            = 0.000125 ms
Elem/Tile Overlap       = 1.000000 ms
Cam Invert Time         = 0.000000 ms
Elem Loop Time          = 2.500000 ms
Scratch Resolve Time    = 0.750000 ms
Raster loop time        = 0.000040 ms
Save Time               = 1.234567 ms
--------------------------------------------------------------------------------
ACTIVE FRAME TIME       = 8.000 ms
FRAME LATENCY           = 1.235 ms
--------------------------------------------------------------------------------
MElem/second            = 0.25
MPx/second              = 300.00
MsubPx/second           = 1200.00
MOps/second             = 0.02
================================================================================
)TXT";

// The same record without an iteration map: the six quartile lines give way to one notice and
// everything else stays equal to kFullGolden. A change to the report's wording therefore has to be
// made in both texts. The printed ratios can be checked by hand from the printed counts, such as 3
// failed of 40 calls giving 7.50% and 30 shaded of 48 sub-pixels giving 62.50%.
constexpr std::string_view kFullNoItersGolden =
    R"TXT(================================================================================
SOFTWARE RASTER REPORT - FRAME 17
================================================================================

--- GEOMETRY PIPELINE ---
Total Elems in Mesh  = 1000
Elems after Crop     = 250
Elems Cropped        = 750 (75.00%)

--- SOLVER & TESSELLATION STATS ---
Total Solver Calls      = 40
Avg Iters / Solver Call = 3.25
Conv %             = 92.50%
Diverged/Failed %       = 7.50%
Solver Diverged/Failed  = 3
Solver Coverage %       = 83.33%
Tessellation Checks     = 24
Tessellation Coverage % = 50.00%
Tessellation Pass %     = 75.00%
--------------------------------------------------------------------------------
No iter map data available.

--- TILING & RASTERIZATION ---
Total Shaded Pixels     = 30
Max Elems in a Tile  = 7
Total Depth Tests       = 20
Depth Tests Failed      = 5 (25.00%)
--------------------------------------------------------------------------------
Vis Elems               = 250
Total Elems             = 1000
Vis %                   = 25.00%
Total SubPx             = 48
Shaded SubPx            = 30
Shaded %                = 62.50%

--- PIPELINE TIMINGS (User Summary) ---
Setup Frame Buff      = 0.001500 ms
Prep Frame              = 2.000000 ms
Geometry Preparation    = 3.000000 ms
  Coord Ops             = 1.000000 ms
  Cull Ops              = 0.500000 ms
  Prep Hulls Shaders    = 0.250000 ms
  Remap Inds            = 0.000125 ms
Elem/Tile Overlap       = 1.000000 ms
Cam Invert Time         = 0.000000 ms
Elem Loop Time          = 2.500000 ms
Scratch Resolve Time    = 0.750000 ms
Raster loop time        = 0.000040 ms
Save Time               = 1.234567 ms
--------------------------------------------------------------------------------
ACTIVE FRAME TIME       = 8.000 ms
FRAME LATENCY           = 1.235 ms
--------------------------------------------------------------------------------
MElem/second            = 0.25
MPx/second              = 300.00
MsubPx/second           = 1200.00
MOps/second             = 0.02
================================================================================
)TXT";

// A map over test-owned values.
void setMap(FrameStats& st, DiagMapIndex i, std::vector<double>& values,
            std::initializer_list<std::uint32_t> shape) {
    // The view points into the vector, so the vector must outlive its use in st and must not be
    // resized. Changing its elements in place changes what the next report or table prints, which
    // the solver table test relies on. The product of shape must equal the number of values.
    st.map(i).array = makeContiguousView(values.data(), shape);
    st.map(i).present = true;
}

// With sinkOut given, the report goes there and the returned string is empty, since the local sink
// receives nothing.
std::string fullReport(const FrameStats& st, ByteSink* sinkOut = nullptr) {
    RecordingSink sink;
    testing::BufferedWriter b(sinkOut ? *sinkOut : sink, ReportWriter::kFileBuffer);
    // The text is copied out of the sink while the writer b still exists, so the report has to be
    // flushed before this call returns; a flush left to a destructor would come too late.
    EXPECT_EQ(writeFullStatsReport(b.w, st, 3.5, 17, testing::goldenCamera()), ErrorCode::Ok);
    return sink.text;
}

// One record gives both texts: first with no iteration map set, then with one added, so the two
// reports differ by the map alone.
TEST(FullStatsReport, GoldenTexts) {
    testing::BorrowedMapsStats st;
    testing::fillGoldenStats(st);
    EXPECT_EQ(fullReport(st), kFullNoItersGolden);

    // 10, 3, 1, 2 among zeros, negative values and NaNs.
    std::vector<double> iters(48, 0.0);
    // The kept values sort to 1, 2, 3, 10. Their median is (2 + 3) / 2 = 2.5, the halves {1, 2}
    // and {3, 10} give the quartiles 1.5 and 6.5, and the deviations 0.5, 0.5, 1.5, 7.5 have the
    // median 1. Counting a zero, the -4 or the NaN would shift these figures. The 6 x 8 map
    // matches the 48 sub-pixels of the report.
    iters[3] = 10;
    iters[7] = -4;
    iters[11] = 3;
    iters[12] = kNan;
    iters[20] = 1;
    iters[47] = 2;
    setMap(st, DiagMapIndex::Iters, iters, {6, 8});
    EXPECT_EQ(fullReport(st), kFullGolden);
}

// A counter added to RasterCounters needs its value here, and its line in
// the golden texts where the report prints it.
TEST(FullStatsReport, GoldenRecordSetsEveryCounter) {
    FrameStatsHead st;
    testing::fillGoldenStats(st);
    // An empty list means that no counter was left at zero. A counter left at zero could be
    // missing from the report, or be printed from the wrong field, without the golden texts
    // showing it.
    EXPECT_EQ(test::zeroCounters(st), std::vector<const char*>{});
}

// Returns the text from the first occurrence of label up to the end of that line, or an empty
// string when the label is missing. A label that also occurs earlier finds the earlier place:
// "Total Elems" would stop at "Total Elems in Mesh".
std::string lineOf(const std::string& text, std::string_view label) {
    const std::size_t at = text.find(std::string(label));
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// Ratios and rates whose divisor is zero, negative or NaN must print as plain 0.00.
TEST(FullStatsReport, GuardedValues) {
    FrameStats st;  // every count 0, every time 0
    // A plain comparison with zero would let both of these times through. Dividing a zero count by
    // them gives NaN and negative zero, which would show up in the text as something other than
    // 0.00.
    st.run.rasterLoopNs = kNan;
    st.run.activeFrameNs = -1;
    const std::string text = fullReport(st);
    for (std::string_view label :
         {"Avg Iters / Solver Call = 0.00", "Conv %             = 0.00%",
          "Diverged/Failed %       = 0.00%", "Elems Cropped        = 0 (0.00%)",
          "Vis %                   = 0.00%", "Depth Tests Failed      = 0 (0.00%)",
          "MElem/second            = 0.00", "MPx/second              = 0.00",
          "MsubPx/second           = 0.00", "MOps/second             = 0.00"}) {
        // The newline is part of the search, so the value has to end there; without it, 0.00 would
        // also match the start of a longer number.
        EXPECT_NE(text.find(std::string(label) + "\n"), std::string::npos) << label;
    }
    // Inconsistent counts never print a wrapped 32- or 64-bit difference.
    st.elementCount = 5;
    // More visible elements than elements, and below more failures than calls. Unsigned, 5 - 9
    // would wrap to 4294967292 in 32 bits, so the report has to hold such differences at zero.
    st.visibleElementCount = 9;
    st.solverCalls = 2;
    st.solverFailed = 3;
    const std::string odd = fullReport(st);
    EXPECT_EQ(lineOf(odd, "Elems Cropped"), "Elems Cropped        = 0 (0.00%)");
    EXPECT_EQ(lineOf(odd, "Conv %"), "Conv %             = 0.00%");
}

// The sink gives out after 100 bytes, which is not a multiple of the 64-byte buffer, so the limit
// falls inside a block and not between two. The error must come back to the caller, and the sink
// must hold exactly the first 100 bytes of the report, with nothing from later lines.
TEST(FullStatsReport, FailedWriteStops) {
    FrameStats st;
    testing::fillGoldenStats(st);
    FailingSink sink(100);
    testing::BufferedWriter b(sink, 64);
    EXPECT_EQ(writeFullStatsReport(b.w, st, 3.5, 17, testing::goldenCamera()),
              ErrorCode::WriteFailed);
    EXPECT_EQ(sink.text, std::string(kFullNoItersGolden.substr(0, 100)));
}

// The statistics the report defines, from sorted lists of every value.
IterationStats referenceStats(const std::vector<double>& values) {
    // The test x > 0 is false for NaN, so NaNs are dropped along with zeros and negative values.
    // That must happen before the sort, because std::sort needs a consistent ordering and NaN has
    // none.
    std::vector<double> v;
    for (double x : values)
        if (x > 0) v.push_back(x);
    IterationStats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // Needs m of at least 1: for m = 0 the index m / 2 - 1 would wrap around. An even count takes
    // the mean of the two middle values.
    const auto median = [](const double* r, std::size_t m) {
        return m % 2 == 1 ? r[m / 2] : (r[m / 2 - 1] + r[m / 2]) * 0.5;
    };
    const std::size_t n = v.size();
    const std::size_t h = n / 2;
    s.min = v[0];
    s.max = v[n - 1];
    s.median = median(v.data(), n);
    // A single value has an empty lower half, so the first quartile is defined as 0 and the median
    // is not asked for. The upper half then holds that value, which makes q3 equal to it: {7}
    // gives q1 = 0 and q3 = 7.
    s.q1 = n == 1 ? 0.0 : median(v.data(), h);
    // For an odd count the middle value belongs to the upper half. With 1, 2, 3, h is 1, so q1
    // comes from {1} and is 1, while q3 comes from {2, 3} and is 2.5.
    s.q3 = median(v.data() + h, n - h);
    std::vector<double> dev;
    for (double x : v) dev.push_back(std::fabs(x - s.median));
    std::sort(dev.begin(), dev.end());
    // The deviations need a sort of their own, since the distance from the median falls and then
    // rises along v. For 1, 2, 3 they are 1, 0, 1, sorted 0, 1, 1, with the median 1.
    s.mad = median(dev.data(), n);
    return s;
}

// Compares without a tolerance, so both sides must round alike, for instance in the mean of two
// middle values. A NaN in any field fails too, because NaN is not equal to itself.
void expectStats(const IterationStats& got, const IterationStats& want, const std::string& what) {
    EXPECT_EQ(got.min, want.min) << what;
    EXPECT_EQ(got.max, want.max) << what;
    EXPECT_EQ(got.median, want.median) << what;
    EXPECT_EQ(got.q1, want.q1) << what;
    EXPECT_EQ(got.q3, want.q3) << what;
    EXPECT_EQ(got.mad, want.mad) << what;
}

TEST(IterationStatistics, WorkedCases) {
    struct Case {
        std::vector<double> values;
        IterationStats expected;
    };
    // The expected values stand in the order min, max, median, q1, q3, mad. In the last case only
    // 2 and 4 are kept: median 3, one value in each half, and both deviations 1.
    const Case cases[] = {
        {{}, {0, 0, 0, 0, 0, 0}},
        {{0, -1, kNan, -kNan, 0}, {0, 0, 0, 0, 0, 0}},
        {{7}, {7, 7, 7, 0, 7, 0}},
        {{1, 2, 3}, {1, 3, 2, 1, 2.5, 1}},
        {{10, 3, 1, 2}, {1, 10, 2.5, 1.5, 6.5, 1}},
        {{0, 2, -3, kNan, 4, 0}, {2, 4, 3, 2, 4, 1}},
    };
    for (const Case& c : cases) {
        // For the empty case data() may be null, so a count of 0 has to be accepted without
        // reading through the pointer.
        const Result<IterationStats> r = computeIterationStats(c.values.data(), c.values.size());
        ASSERT_TRUE(r.ok());
        // The sizes of the cases all differ, so the size is enough to tell which case failed.
        expectStats(r.value, c.expected, "case of " + std::to_string(c.values.size()));
    }
}

TEST(IterationStatistics, EqualsSortedListsOnBothPaths) {
    // The fixed seed makes a failure repeatable with the same standard library. Another library
    // may map the engine's output to other values, which does no harm, as the expected statistics
    // are computed from the values themselves.
    std::mt19937_64 rng(7);
    // Few distinct values (the histogram) and more than 65536 (the radix
    // selection), odd and even counts, with values to skip mixed in.
    struct Gen {
        std::size_t count;
        bool manyDistinct;
    };
    // The second entry has more than 65536 values but at most 81 distinct ones, so it separates a
    // choice made by distinct values from one made by the count.
    for (const Gen g :
         {Gen{1001, false}, Gen{100000, false}, Gen{150001, true}, Gen{150000, true}}) {
        std::vector<double> v(g.count);
        std::uniform_int_distribution<int> iters(0, 80);
        std::uniform_real_distribution<double> real(-1.0, 1e6);
        for (double& x : v) {
            // About one value in fifty becomes NaN. The zeros of the integer range and the few
            // reals at or below zero are skipped as well, so the number of values kept is smaller
            // than count.
            x = g.manyDistinct ? real(rng) : iters(rng);
            if (rng() % 50 == 0) x = kNan;
        }
        // The smallest positive double must still count as greater than zero, and so become the
        // minimum. It is set after the loop so that no NaN can replace it.
        if (g.manyDistinct) v[5] = std::numeric_limits<double>::denorm_min();
        const Result<IterationStats> r = computeIterationStats(v.data(), v.size());
        ASSERT_TRUE(r.ok());
        expectStats(r.value, referenceStats(v), "count " + std::to_string(g.count));
    }
}

TEST(SolverStatus, Names) {
    struct Case {
        double status;
        const char* name;
    };
    // The fraction is cut off towards zero, so 2.9 reads as 2, 8.99 as 8 and -0.5 as 0, while -1
    // and 9 are the first whole values outside the range. Converting NaN, infinity or -1e300 to an
    // integer is undefined in C++, so the range has to be checked before any conversion.
    const Case cases[] = {
        {0, "conv_resid"},
        {-0.5, "conv_resid"},
        {1, "conv_step"},
        {2.0, "conv_stagnated"},
        {2.9, "conv_stagnated"},
        {3, "conv_two_cycle"},
        {4, "fail_dom"},
        {5, "fail_iter_lim"},
        {6, "fail_near_singular"},
        {7, "fail_invalid_state"},
        {8.99, "fail_invalid_step"},
        {9, "unknown"},
        {-1, "unknown"},
        {kNan, "unknown"},
        {std::numeric_limits<double>::infinity(), "unknown"},
        {-1e300, "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(solverStatusName(c.status), c.name) << c.status;
}

// A 3 x 2 sub-pixel frame; xi, norm_resid_mag, depth and pre_dom_conv absent.
struct SolverMaps {
    // Each map is stored row by row, with index y * 3 + x. Index 1 is chosen for the table by its
    // iterations and conv, index 2 by its NaN in conv, and index 4 by its earlyout of 2.
    std::vector<double> iters{0, 3, 0, 0, 0, 0};
    std::vector<double> conv{0, 1, kNan, 0, 0, 0};
    std::vector<double> earlyout{0, 0, 0, 0, 2, 0};
    std::vector<double> status{5, 0, 2.9, 5, -0.5, 5};
    // A set limit flag does not choose a row by itself: it stays 1 in the second half of the table
    // test, where the table is expected to be empty.
    std::vector<double> hitLim{0, 0, 1, 0, 0, 0};
    std::vector<double> residX{0, 1e-9, 2e-9, 3e-9, 4e-9, 5e-9};
    // Negative zero has to keep its sign in the table and print as -0.
    std::vector<double> residY = std::vector<double>(6, -0.0);
    std::vector<double> w{1, 2, 3, 4, 5, 6};
    std::vector<double> residMag{0, 0.5, 1, 1.5, 2, 2.5};
    std::vector<double> jdet{0, -0.25, -0.5, -0.75, -1, -1.25};
    // Present but NaN throughout, whereas xi is absent; the two columns must print the same nan.
    std::vector<double> eta = std::vector<double>(6, kNan);
    std::vector<double> dom = std::vector<double>(6, 0.0);
    // Declared after the vectors so that it is destroyed before them, as its maps point into their
    // memory.
    testing::BorrowedMapsStats st;

    SolverMaps() {
        setMap(st, DiagMapIndex::Iters, iters, {2, 3});
        setMap(st, DiagMapIndex::Conv, conv, {2, 3});
        setMap(st, DiagMapIndex::Earlyout, earlyout, {2, 3});
        setMap(st, DiagMapIndex::SolverStatus, status, {2, 3});
        setMap(st, DiagMapIndex::HitIterLim, hitLim, {2, 3});
        setMap(st, DiagMapIndex::ResidX, residX, {2, 3});
        setMap(st, DiagMapIndex::ResidY, residY, {2, 3});
        setMap(st, DiagMapIndex::W, w, {2, 3});
        setMap(st, DiagMapIndex::ResidMag, residMag, {2, 3});
        setMap(st, DiagMapIndex::Jdet, jdet, {2, 3});
        setMap(st, DiagMapIndex::Eta, eta, {2, 3});
        setMap(st, DiagMapIndex::DomViolation, dom, {2, 3});
    }
};

// The columns are the same whether or not a map is present. An absent pre_dom_conv prints 0, while
// absent xi, norm_resid_mag and depth print nan, depth under the heading inv_z.
constexpr std::string_view kSolverHeader =
    "subpx_x,subpx_y,iters,conv,solver_status,pre_dom_conv,hit_iter_lim,resid_x,resid_y,"
    "interp_w,resid_mag,norm_resid_mag,jac_det,xi,eta,dom_violation,earlyout,inv_z\n";

TEST(SolverTable, RowsAndColumns) {
    SolverMaps m;
    RecordingSink sink;
    testing::BufferedWriter b(sink, ReportWriter::kFileBuffer);
    EXPECT_EQ(writeSolverTable(b.w, m.st, 3, 2), ErrorCode::Ok);
    // Rows come in storage order, with x before y in each. The third row is index 4, thus x = 1
    // and y = 1, and its status of -0.5 prints as conv_resid. Small residuals are written out in
    // full, as 0.000000001, without an exponent.
    EXPECT_EQ(sink.text,
              std::string(kSolverHeader) +
                  "1,0,3,1,conv_resid,0,0,0.000000001,-0,2,0.5,nan,-0.25,nan,nan,0,0,nan\n"
                  "2,0,0,nan,conv_stagnated,0,1,0.000000002,-0,3,1,nan,-0.5,nan,nan,0,0,"
                  "nan\n"
                  "1,1,0,0,conv_resid,0,0,0.000000004,-0,5,2,nan,-1,nan,nan,0,2,nan\n");

    // Nothing selected: the header alone; an absent status map prints unknown.
    std::fill(m.iters.begin(), m.iters.end(), 0.0);
    std::fill(m.conv.begin(), m.conv.end(), 0.0);
    // A negative earlyout must not choose a row, so the test on this map is for a value above zero
    // and not merely for one other than zero.
    std::fill(m.earlyout.begin(), m.earlyout.end(), -1.0);
    RecordingSink empty;
    testing::BufferedWriter b2(empty, ReportWriter::kFileBuffer);
    EXPECT_EQ(writeSolverTable(b2.w, m.st, 3, 2), ErrorCode::Ok);
    EXPECT_EQ(empty.text, kSolverHeader);
    // Chooses sub-pixel 0,0, whose status of 5 would print as fail_iter_lim if the map were still
    // marked present.
    m.earlyout[0] = 1;
    m.st.map(DiagMapIndex::SolverStatus).present = false;
    RecordingSink one;
    testing::BufferedWriter b3(one, ReportWriter::kFileBuffer);
    EXPECT_EQ(writeSolverTable(b3.w, m.st, 3, 2), ErrorCode::Ok);
    // The 21 characters run from subpx_x up to and including resid_x, which is enough to show the
    // status name and its neighbours.
    EXPECT_EQ(one.text.substr(kSolverHeader.size(), 21), "0,0,0,0,unknown,0,0,0");
}

// ---------------------------------------------------------------------------
// Files.

std::vector<std::vector<double>> readCsv(const std::string& text) {
    // Reads each cell with std::stod, which accepts nan but throws on a cell that does not start
    // with a number, so a csv with a header row cannot be read this way.
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

// Grey levels of an image decoded by ImageMagick, [y][x]; empty when the
// decoder is not there.
std::vector<std::vector<int>> decodeWithImageMagick(const std::string& path) {
    std::vector<std::vector<int>> px;
    // popen starts a shell, so p is normally valid even when convert is not installed. The output
    // is then empty, and so is the result, which the caller takes as a reason to skip.
    FILE* p = ::popen(("convert '" + path + "' -depth 8 txt:- 2>/dev/null").c_str(), "r");
    if (p == nullptr) return px;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        unsigned x = 0, y = 0;
        int v = 0;
        // Lines that do not have the form x,y: (value are passed over, among them the heading that
        // ImageMagick prints first.
        if (std::sscanf(line, "%u,%u: (%d", &x, &y, &v) != 3) continue;
        if (px.size() <= y) px.resize(y + 1);
        // Pixels that are never listed stay at -1, which no 8-bit grey level can equal.
        if (px[y].size() <= x) px[y].resize(x + 1, -1);
        px[y][x] = v;
    }
    ::pclose(p);
    return px;
}

// Holds a complete job with its own temporary directory, so that each fixture starts from an empty
// directory and two in one test do not mix their files.
struct FilesFixture {
    TempDir tmp;
    FrameStats st;
    FullStatsJob job;
    RecordingSink err;
    // The standard-error copy's buffer, sized as the render call sizes it.
    std::vector<char> copy = std::vector<char>(longestFrameReport(fullOptions(), "dir"));

    static RenderOptions fullOptions() {
        RenderOptions o;
        o.reportMode = ReportMode::Full;
        return o;
    }

    // W = 10, H = 5, S = 1, T = 4: 3 x 2 tiles; every map present.
    FilesFixture() {
        testing::fillGoldenStats(st);
        DiagFlags all;
        all.solverTable = all.iters = all.xi = all.eta = all.conv = all.jdet = true;
        all.tileTiming = all.tileDensity = all.tileOccupancy = true;
        all.depth = all.earlyout = all.occupancy = all.normals = true;
        EXPECT_EQ(allocDiagMaps(st, all, {10, 5, 1, 4}), ErrorCode::Ok);
        double* iters = st.map(DiagMapIndex::Iters).values();
        for (int i = 0; i < 50; ++i) iters[i] = (i * 5) % 256;
        // The values before this run from 0 to at most 245. Setting the last one to 255 makes the
        // map's range exactly 0 to 255, so scaling to 8 bits leaves each value as it is and the
        // image can be compared with the map directly.
        iters[49] = 255;
        double* timing = st.map(DiagMapIndex::TileTiming).values();
        // Each of the six tiles gets a value of its own, 10 to 60, so a pixel that takes its value
        // from the wrong tile is noticed.
        for (int t = 0; t < 6; ++t) timing[t] = 10.0 * (t + 1);
        job.camera = ReportCamera{10, 5, 1, DistortionModel::None, PsfType::PixelBox, 0};
        job.cameraIndex = 2;
        job.frameIndex = 17;
        job.tileSize = 4;
        job.meanNodesPerElement = 3.5;
        job.saveOptions = testing::kMapFormats;
        job.saveOptionCount = 2;
        job.solverTable = true;
        job.copyBuffer = copy;
    }
    // The maps come from allocDiagMaps, so a test that changes a view's present or count puts it
    // back before this runs.
    ~FilesFixture() { releaseDiagMaps(st); }

    ErrorCode write() { return writeFullStatsFiles(st, job, &tmp.dir(), err); }
};

// Each suffix stands for two files, one per format in the job. The numbers in the names are the
// job's cameraIndex and frameIndex.
std::set<std::string> mapFileNames(std::initializer_list<const char*> suffixes) {
    std::set<std::string> names;
    for (const char* s : suffixes) {
        names.insert(std::string("diag_cam2_frame17_") + s + ".bmp");
        names.insert(std::string("diag_cam2_frame17_") + s + ".csv");
    }
    return names;
}

TEST(FullStatsFiles, WritesEveryFileUnderItsName) {
    FilesFixture f;
    ASSERT_EQ(f.write(), ErrorCode::Ok);
    std::set<std::string> expected =
        mapFileNames({"iters", "xi", "eta", "conv", "pre_dom_conv", "hit_iter_lim", "Jdet",
                      "resid_mag", "W", "norm_resid_mag", "dom_violation", "occupancy", "depth",
                      "normals", "earlyout", "tile_timing", "tile_density", "tile_occupancy"});
    // The 18 maps above give 36 files, and these two make 38. The solver status and the x and y
    // residual maps are present as well but get no files of their own; their values appear in the
    // solver table.
    expected.insert("report_stats_cam2_frame17.txt");
    expected.insert("diag_cam2_frame17_solver.csv");
    EXPECT_EQ(f.tmp.names(), expected);

    // The report file and the standard-error copy carry the same text.
    const std::string report = f.tmp.read("report_stats_cam2_frame17.txt");
    EXPECT_EQ(report, f.err.text);
    EXPECT_NE(report.find("Median Iterations       = "), std::string::npos);
    // The copy must reach standard error as one write, not in pieces.
    ASSERT_EQ(f.err.writes.size(), 1u);

    // The csv of a map holds its values; the bmp, read by an independent
    // decoder, its values scaled by the map's own minimum and maximum.
    const auto csv = readCsv(f.tmp.read("diag_cam2_frame17_iters.csv"));
    ASSERT_EQ(csv.size(), 5u);
    const double* iters = f.st.map(DiagMapIndex::Iters).values();
    for (int y = 0; y < 5; ++y) {
        ASSERT_EQ(csv[y].size(), 10u);
        for (int x = 0; x < 10; ++x) EXPECT_EQ(csv[y][x], iters[y * 10 + x]);
    }
    const auto bmp = decodeWithImageMagick(f.tmp.file("diag_cam2_frame17_iters.bmp"));
    // The names, the report and the csv have been checked by this point, so without the decoder
    // the image comparison alone is left out.
    if (bmp.empty()) GTEST_SKIP() << "ImageMagick convert not available";
    ASSERT_EQ(bmp.size(), 5u);
    for (int y = 0; y < 5; ++y) {
        ASSERT_EQ(bmp[y].size(), 10u);
        for (int x = 0; x < 10; ++x) EXPECT_EQ(bmp[y][x], iters[y * 10 + x]) << x << "," << y;
    }
}

TEST(FullStatsFiles, TileMapsExpandToPixels) {
    FilesFixture f;
    ASSERT_EQ(f.write(), ErrorCode::Ok);
    const auto timing = readCsv(f.tmp.read("diag_cam2_frame17_tile_timing.csv"));
    ASSERT_EQ(timing.size(), 5u);
    for (int y = 0; y < 5; ++y) {
        ASSERT_EQ(timing[y].size(), 10u);
        // Whole-number division finds the tile: pixel x = 9, y = 4 gives 1 * 3 + 2 = 5, whose
        // value is 60. The last column of tiles covers just two pixels and the last row just one,
        // because 10 and 5 are not multiples of 4.
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(timing[y][x], 10.0 * ((y / 4) * 3 + x / 4 + 1)) << x << "," << y;
    }
    EXPECT_EQ(timing[4][9], 60.0);  // tile 5
    EXPECT_EQ(timing[3][3], 10.0);  // tile 0
    // Tiles nobody wrote read 0, never leftover memory.
    for (const auto& row : readCsv(f.tmp.read("diag_cam2_frame17_tile_density.csv")))
        for (double v : row) EXPECT_EQ(v, 0.0);
    // The normals: all three channels in one file per format.
    const std::string normals = f.tmp.read("diag_cam2_frame17_normals.csv");
    // A cell of the normals csv joins its three channels with colons; they are still at their
    // initial zeros here.
    EXPECT_EQ(normals.substr(0, normals.find(',')), "0:0:0");

    // A tile side of 0 is refused because the tile counts are found by dividing by it. The call
    // after it passes 5 values where 10 x 5 pixels in tiles of 4 need 3 x 2 = 6.
    EXPECT_EQ(writeTileMap(f.tmp.dir(), 10, 5, 0, f.st.map(DiagMapIndex::TileTiming).values(), 6,
                           "t", testing::kMapFormats, 2),
              ErrorCode::DivisionByZero);
    EXPECT_EQ(writeTileMap(f.tmp.dir(), 10, 5, 4, f.st.map(DiagMapIndex::TileTiming).values(), 5,
                           "t", testing::kMapFormats, 2),
              ErrorCode::Unexpected);
}

// A null directory and one that was never opened both mean that no files are wanted. That counts
// as success, and standard error gets no copy either.
TEST(FullStatsFiles, NothingWithoutAnOutputDirectory) {
    FilesFixture f;
    EXPECT_EQ(writeFullStatsFiles(f.st, f.job, nullptr, f.err), ErrorCode::Ok);
    Directory closed;
    EXPECT_EQ(writeFullStatsFiles(f.st, f.job, &closed, f.err), ErrorCode::Ok);
    EXPECT_TRUE(f.err.text.empty());
    EXPECT_TRUE(f.tmp.names().empty());
}

TEST(FullStatsFiles, SolverTableNeedsItsFlagAndMaps) {
    FilesFixture f;
    f.st.map(DiagMapIndex::Earlyout).present = false;  // still owned: released below
    // A missing input map leaves out the solver table alone: the call still succeeds and the other
    // files are written.
    ASSERT_EQ(f.write(), ErrorCode::Ok);
    EXPECT_EQ(f.tmp.names().count("diag_cam2_frame17_solver.csv"), 0u);
    EXPECT_EQ(f.tmp.names().count("diag_cam2_frame17_iters.bmp"), 1u);
    // Marked present again so that the fixture's destructor releases it with the others.
    f.st.map(DiagMapIndex::Earlyout).present = true;

    FilesFixture g;
    g.job.solverTable = false;
    ASSERT_EQ(g.write(), ErrorCode::Ok);
    EXPECT_EQ(g.tmp.names().count("diag_cam2_frame17_solver.csv"), 0u);
}

TEST(FullStatsFiles, StopsAtTheFirstFailureInOrder) {
    {
        // Standard error refuses the copy: the report file is complete, nothing after it.
        FilesFixture f;
        // Refuses from the first byte, so the failure comes after the report file and before the
        // solver table and the maps.
        FailingSink err(0);
        EXPECT_EQ(writeFullStatsFiles(f.st, f.job, &f.tmp.dir(), err), ErrorCode::WriteFailed);
        EXPECT_EQ(f.tmp.names(), std::set<std::string>{"report_stats_cam2_frame17.txt"});
        RecordingSink mem;
        testing::BufferedWriter b(mem, ReportWriter::kFileBuffer);
        ASSERT_EQ(writeFullStatsReport(b.w, f.st, 3.5, 17, f.job.camera), ErrorCode::Ok);
        EXPECT_EQ(f.tmp.read("report_stats_cam2_frame17.txt"), mem.text);
    }
    {
        // The conv csv cannot be created: the files before it in the map
        // order exist (each bmp before its csv), none after it.
        FilesFixture f;
        // A directory under the file's name makes creating the file fail even for a user whom
        // permission bits would not stop.
        std::filesystem::create_directory(f.tmp.file("diag_cam2_frame17_conv.csv"));
        // The kind of error is left open, as the test is about which files exist afterwards.
        EXPECT_NE(f.write(), ErrorCode::Ok);
        std::set<std::string> expected = mapFileNames({"iters", "xi", "eta"});
        expected.insert("diag_cam2_frame17_conv.bmp");
        expected.insert("diag_cam2_frame17_conv.csv");  // the directory placed there
        expected.insert("report_stats_cam2_frame17.txt");
        // The solver table is there although a map failed, so it is written before the conv map's
        // csv.
        expected.insert("diag_cam2_frame17_solver.csv");
        EXPECT_EQ(f.tmp.names(), expected);
    }
}

TEST(FullStatsFiles, RefusesMapsSmallerThanTheirShape) {
    FilesFixture f;
    // One value short of the 10 x 5 the map needs. The sizes must be checked before the first file
    // is created, so not even the report or its copy may appear.
    f.st.map(DiagMapIndex::Xi).array.count = 49;
    EXPECT_EQ(f.write(), ErrorCode::Unexpected);
    f.st.map(DiagMapIndex::Xi).array.count = 50;
    EXPECT_TRUE(f.tmp.names().empty());
    EXPECT_TRUE(f.err.text.empty());
}

}  // namespace
}  // namespace pexal
