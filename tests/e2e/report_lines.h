// Readers of the files a render with statistics writes: the value texts of
// the summary report's lines and the numbers of a csv map.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pexal_test {

// The value text of every report line whose label is `label` (the label is
// padded with blanks up to "= ").
inline std::vector<std::string> values(const std::string& report, const std::string& label) {
    std::vector<std::string> r;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(label, 0) != 0) continue;
        const std::size_t eq = line.find("= ");
        if (eq == std::string::npos) continue;
        bool padded = true;
        for (std::size_t i = label.size(); i < eq; ++i) padded = padded && line[i] == ' ';
        if (padded) r.push_back(line.substr(eq + 2));
    }
    return r;
}

// The nanoseconds of a report's time text in milliseconds with six
// decimals ("1.234567 ms" -> 1234567), read digit by digit so that sums and
// comparisons of them are exact; -1 for any other text.
inline long long nanosecondsOf(const std::string& ms) {
    const std::size_t dot = ms.find('.');
    if (dot == std::string::npos || dot == 0 || ms.size() != dot + 7 + 3 ||
        ms.compare(dot + 7, 3, " ms") != 0)
        return -1;
    long long ns = 0;
    for (std::size_t i = 0; i < dot + 7; ++i) {
        if (i == dot) continue;
        if (ms[i] < '0' || ms[i] > '9') return -1;
        ns = ns * 10 + (ms[i] - '0');
    }
    return ns;
}

// The numbers of a csv map file, row after row.
inline std::vector<double> csvValues(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<double> v;
    for (std::string line; std::getline(in, line);) {
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            v.push_back(std::strtod(cell.c_str(), nullptr));
    }
    return v;
}

}  // namespace pexal_test
