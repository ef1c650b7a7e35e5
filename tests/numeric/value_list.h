// Test support for the univariate statistics routines: ascending lists of distinct-value
// nodes built from samples, the sums the data reader accumulates, simple moments, and a
// reader of the univ_*.csv oracle fixtures.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine.h"
#include "host/missing.h"
#include "numeric/statistics.h"
#include "records/records.h"
#include "tests/support/test_paths.h"
#include "tests/support/weighted_node.h"

namespace univtest {

struct Observation {
    double value;
    int frequency = 1;
    double weight = 1.0;
};

// The distinct values of a sample as an ascending list in one block, as the reader leaves
// it, plus the missing list.
struct ValueList {
    std::vector<qel::ValueNode> nodes;            // without weights
    std::vector<qeltest::WeightedNode> weighted;  // with weights
    std::vector<qel::ValueNode> missing;

    std::size_t size() const { return weighted.empty() ? nodes.size() : weighted.size(); }
    qel::ValueNode* at(std::size_t i) { return weighted.empty() ? &nodes[i] : &weighted[i].node; }
    qel::ValueNode* head() { return size() == 0 ? nullptr : at(0); }
    qel::ValueNode* last() { return size() == 0 ? nullptr : at(size() - 1); }

    void link()
    {
        if (size() > 0) qel::mark_list(head(), size(), qel::value_node_bytes(!weighted.empty()));
        if (!missing.empty()) qel::mark_list(missing.data(), missing.size(), sizeof(qel::ValueNode));
    }
};

inline ValueList make_list(const std::vector<Observation>& sample, bool weighted = false)
{
    std::map<double, std::pair<int, qel::ValueWeights>> distinct;
    std::map<int, int> missing_kinds;
    for (const auto& o : sample) {
        if (std::isnan(o.value)) {
            missing_kinds[qel::missing_code(o.value)] += o.frequency;
            continue;
        }
        auto& entry = distinct[o.value];
        entry.first += o.frequency;
        entry.second.sum_fw += o.frequency * o.weight;
        entry.second.sum_fw_sqrtw += o.frequency * o.weight * std::sqrt(o.weight);
        entry.second.sum_fw2 += o.frequency * o.weight * o.weight;
    }
    ValueList list;
    for (const auto& [value, entry] : distinct) {
        qel::ValueNode node{};
        qel::value_count(&node) = entry.first;
        node.key.value = value;
        if (weighted) {
            list.weighted.push_back({node, {}});
            *qel::start_weights(&list.weighted.back().node) = entry.second;
        } else {
            list.nodes.push_back(node);
        }
    }
    for (const auto& [kind, count] : missing_kinds) {
        qel::ValueNode node{};
        qel::value_count(&node) = count;
        node.key.missing.kind = kind;
        list.missing.push_back(node);
    }
    list.link();
    return list;
}

inline std::vector<Observation> plain(const std::vector<double>& values)
{
    std::vector<Observation> sample;
    for (double v : values) sample.push_back({v});
    return sample;
}

// The sums the data reader accumulates observation by observation: the weight sum, the
// weighted sum, the uncorrected sum of squares and the corrected sum of squares by the
// updating rule CSS += (W'/W) w (x - m')^2, m' the new mean.
inline qel::VariableWorkRecord read_sums(const std::vector<Observation>& sample, ValueList* list, bool weighted)
{
    qel::VariableWorkRecord r{};
    for (const auto& o : sample) {
        if (std::isnan(o.value)) {
            r.nmiss += o.frequency;
            continue;
        }
        r.n += o.frequency;
        const double w = o.weight * o.frequency;
        if (!(w > 0.0)) continue;
        const double x = o.value;
        const double w_new = w + r.weight_sum;
        const double p = w * x;
        r.weighted_sum = r.weighted_sum + p;
        double f = r.weight_sum;
        if (r.weight_sum > 1000.0 * 1.491668147e-154) f = w_new / r.weight_sum * w;
        const double m = r.weighted_sum / w_new;
        double d = x - m;
        if (std::fabs(d) <= 1000.0 * qel::unit_roundoff * std::max(std::fabs(x), std::fabs(m))) d = 0.0;
        r.corrected_sum_of_squares += f * d * d;
        r.weighted_sum_of_squares += x * p;
        r.weight_sum = w_new;
    }
    r.nobs = r.n + r.nmiss;
    r.observation_count = r.n + r.nmiss;
    r.value_tree = list->head();
    r.missing_tree = list->missing.empty() ? nullptr : list->missing.data();
    r.distinct_values = static_cast<std::int32_t>(list->nodes.size());
    r.weighted = weighted ? 1 : 0;
    return r;
}

// Moments by two passes, VARDEF=DF, for routines that take a MomentsBlock.
inline qel::MomentsBlock simple_moments(const std::vector<double>& x)
{
    qel::MomentsBlock m{};
    std::memcpy(m.vardef, "DF      ", 8);
    const double n = static_cast<double>(x.size());
    double sum = 0.0;
    for (double v : x) sum += v;
    const double mean = sum / n;
    double css = 0.0, uss = 0.0;
    for (double v : x) {
        css += (v - mean) * (v - mean);
        uss += v * v;
    }
    m.n = n;
    m.sum_weights = n;
    m.sum = sum;
    m.mean = mean;
    m.css = css;
    m.uss = uss;
    m.variance = n > 1 ? css / (n - 1) : qel::missing_value;
    m.standard_deviation = std::sqrt(m.variance);
    return m;
}

// A CSV fixture: the header names the columns; cells are text, numbers read with strtod
// ("nan" for missing).
struct Fixture {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    explicit Fixture(const std::string& name)
    {
        std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
        std::string line;
        if (std::getline(in, line)) header = split(line);
        while (std::getline(in, line))
            if (!line.empty()) rows.push_back(split(line));
    }
    static std::vector<std::string> split(const std::string& line)
    {
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) cells.push_back(cell);
        return cells;
    }
    int column(const std::string& name) const
    {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        std::abort();
    }
    std::string text(std::size_t row, const std::string& name) const { return rows[row][column(name)]; }
    double number(std::size_t row, const std::string& name) const { return std::strtod(rows[row][column(name)].c_str(), nullptr); }
};

// The named data sets of univ_data.csv.
inline const std::map<std::string, std::vector<double>>& data_sets()
{
    static const auto sets = [] {
        std::map<std::string, std::vector<double>> s;
        const Fixture f("univ_data.csv");
        for (std::size_t i = 0; i < f.rows.size(); ++i) s[f.text(i, "set")].push_back(f.number(i, "value"));
        return s;
    }();
    return sets;
}

inline double relative_error(double got, double want)
{
    if (got == want) return 0.0;
    return std::fabs(got - want) / std::fabs(want);
}

inline bool missing_bits(double x) { return std::bit_cast<std::uint64_t>(x) == qel::missing_value_bits; }

}  // namespace univtest
