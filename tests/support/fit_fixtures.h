// Fixtures of the fit tests: CSV rows, samples by name, expected values by case and name,
// and the ascending value list the estimators hand to the fitting driver.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/records.h"

namespace fittest {

inline std::vector<std::vector<std::string>> read_csv(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string f;
        while (std::getline(s, f, ',')) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// Rows "sample,value" gathered by sample.
inline std::map<std::string, std::vector<double>> read_samples(const std::string& file)
{
    std::map<std::string, std::vector<double>> m;
    for (const auto& row : read_csv(file)) m[row[0]].push_back(std::stod(row[1]));
    return m;
}

// Rows "case,name,value" keyed "case/name".
inline std::map<std::string, double> read_expected(const std::string& file)
{
    std::map<std::string, double> m;
    for (const auto& row : read_csv(file)) m[row[0] + "/" + row[1]] = std::stod(row[2]);
    return m;
}

inline double lookup(const std::map<std::string, double>& values, const std::string& c, const std::string& name)
{
    const auto it = values.find(c + "/" + name);
    EXPECT_NE(it, values.end()) << c << "/" << name;
    return it == values.end() ? NAN : it->second;
}

// The distinct values of a sample as the ascending value list the estimators hand over.
struct ValueList {
    std::vector<qel::ValueNode> nodes;
    explicit ValueList(std::vector<double> x)
    {
        std::sort(x.begin(), x.end());
        for (double v : x) {
            if (!nodes.empty() && nodes.back().key.value == v) {
                nodes.back().count += 1;
                continue;
            }
            qel::ValueNode node{};
            node.key.value = v;
            node.count = 1;
            nodes.push_back(node);
        }
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].links.left = &nodes[i + 1];
    }
    qel::ValueNode* head() { return nodes.empty() ? nullptr : nodes.data(); }
};

}  // namespace fittest
