// Oracle fixtures of the form "group,value,value,...": a header row, then one case a row.
#pragma once
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/test_paths.h"

namespace qeltest {

struct FixtureRow {
    std::string group;  // the first field: the kind of case (it picks the tolerance) or the routine
    std::vector<double> v;
};

inline std::vector<FixtureRow> read_fixture_rows(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    std::vector<FixtureRow> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream s(line);
        FixtureRow r;
        std::getline(s, r.group, ',');
        std::string cell;
        while (std::getline(s, cell, ',')) r.v.push_back(std::strtod(cell.c_str(), nullptr));
        rows.push_back(r);
    }
    return rows;
}

// The rows of a fixture as text fields, header row left out.
inline std::vector<std::vector<std::string>> read_fixture_fields(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

inline double relative_error(double got, double want) { return got == want ? 0.0 : std::fabs(got - want) / std::fabs(want); }

}  // namespace qeltest
