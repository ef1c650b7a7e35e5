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

#include "fitting/fit.h"
#include "host/missing.h"
#include "records/records.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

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
                qel::value_count(&nodes.back()) += 1;
                continue;
            }
            qel::ValueNode node{};
            node.key.value = v;
            qel::value_count(&node) = 1;
            nodes.push_back(node);
        }
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
    }
    qel::ValueNode* head() { return nodes.empty() ? nullptr : nodes.data(); }
};

// A request over `list` as an estimator starts it: every parameter to be estimated, every
// default asked for.
inline void start_request(qel::FitRequest& r, ValueList& list, qel::FitDistributionCode code)
{
    r.operation = 1;
    r.values = list.head();
    r.distribution = code;
    for (double& p : r.parameters) p = qel::missing_value;
    r.percentile_z = r.region_tolerance = r.shape_start = r.tolerance = r.iteration_limit = qel::missing_value;
    r.vertical_scale = 1;
    r.pctldef = 5;
    r.lower_bound = r.upper_bound = qel::missing_value;
    r.bin_width = 1.0;
}

// The sample's summary from the expected values of case "summary_NAME" (no kurtosis).
inline void set_summary(qel::FitRequest& r, double (*expected)(const std::string& c, const std::string& name), const std::string& sample)
{
    const std::string s = "summary_" + sample;
    r.n = expected(s, "n");
    r.minimum = expected(s, "minimum");
    r.maximum = expected(s, "maximum");
    r.mean = expected(s, "mean");
    r.std_dev = expected(s, "std");
    r.skewness = expected(s, "skewness");
}

inline void expect_rel(double actual, double want, double tol, const std::string& what)
{
    EXPECT_NEAR(actual, want, tol * std::fabs(want)) << what;
}

// Messages since `from`, as "cat/num" words; every one must have found its text with
// matching argument kinds.
inline std::string ids_since(const qeltest::TestHost& host, std::size_t from = 0)
{
    std::string ids;
    const auto& all = host.session.messages();
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto& m = all[i];
        EXPECT_EQ(m.text.find("has no text"), std::string::npos) << m.text;
        if (!ids.empty()) ids += ' ';
        ids += std::to_string(m.catalog) + "/" + std::to_string(m.number);
    }
    EXPECT_FALSE(host.session.host_error_written());
    return ids;
}

}  // namespace fittest
