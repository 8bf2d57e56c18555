// Comparisons of the rasteriser's counters that go over every field of
// RasterCounters through its one field list (forEachCounter), so that a
// counter added to the record is compared, and must be given a value where
// a fixture fills every counter, without a line of its own in each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "report/frame_stats.h"

namespace pexal::test {

// EXPECT_EQ of every count and maximum of two records (the clock times
// differ from run to run and are left out), each failure naming its field.
inline void expectSameCounts(const RasterCounters& a, const RasterCounters& b) {
    forEachCounter([&](auto field) {
        if constexpr (decltype(field)::kind != CounterKind::Time)
            EXPECT_EQ(a.*field.member, b.*field.member) << field.name;
    });
}

// Whether every counter of two records, the times included, is equal: for
// records copied from one another.
inline bool sameCounters(const RasterCounters& a, const RasterCounters& b) {
    bool same = true;
    forEachCounter([&](auto field) { same = same && a.*field.member == b.*field.member; });
    return same;
}

// The counts and maxima of a record in the record's order (no clock time).
inline std::vector<std::uint64_t> countsOf(const RasterCounters& r) {
    std::vector<std::uint64_t> v;
    forEachCounter([&](auto field) {
        if constexpr (decltype(field)::kind != CounterKind::Time)
            v.push_back(static_cast<std::uint64_t>(r.*field.member));
    });
    return v;
}

// The names of the counters that are 0 in a record: none for a fixture
// meant to set every counter.
inline std::vector<const char*> zeroCounters(const RasterCounters& r) {
    std::vector<const char*> names;
    forEachCounter([&](auto field) {
        if (r.*field.member == 0) names.push_back(field.name);
    });
    return names;
}

}  // namespace pexal::test
