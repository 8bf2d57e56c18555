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
