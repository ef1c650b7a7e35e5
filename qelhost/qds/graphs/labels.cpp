// Tick texts, label spacing and texts fitted to their room, for the statistical graphs.
#include "qelhost/qds/graphs/labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qelhost/gfx/scene.h"

namespace qelhost {

namespace {

constexpr int most_decimals = 10;
const std::string ellipsis = "\xE2\x80\xA6";

// The fewest decimals (up to the most) that write v without losing what it holds.
int decimals_of(double v)
{
    double scaled = v;
    for (int d = 0; d < most_decimals; ++d, scaled *= 10)
        if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::fabs(scaled)) return d;
    return most_decimals;
}

std::string fixed(double v, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    std::string s = buffer;
    // "-0.00" is zero
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

}  // namespace

namespace {

// Whether the texts of the finite values all differ.
bool all_distinct(const std::vector<std::string>& texts)
{
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j)
            if (!texts[i].empty() && texts[i] == texts[j]) return false;
    return true;
}

std::size_t widest(const std::vector<std::string>& texts)
{
    std::size_t w = 0;
    for (const std::string& t : texts) w = std::max(w, t.size());
    return w;
}

// The values in E notation with `mantissa_decimals` decimals in every mantissa.
std::vector<std::string> exponent_texts(const std::vector<double>& values, int mantissa_decimals)
{
    std::vector<std::string> out;
    for (double v : values) {
        if (!std::isfinite(v)) {
            out.emplace_back();
            continue;
        }
        if (v == 0) {
            out.push_back("0");
            continue;
        }
        int e = static_cast<int>(std::floor(std::log10(std::fabs(v))));
        double m = v / std::pow(10.0, e);
        // rounding can carry the mantissa to 10
        if (std::fabs(std::stod(fixed(m, mantissa_decimals))) >= 10) {
            ++e;
            m /= 10;
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%sE%+d", fixed(m, mantissa_decimals).c_str(), e);
        out.push_back(buffer);
    }
    return out;
}

}  // namespace

std::vector<std::string> tick_texts(const std::vector<double>& values)
{
    double largest = 0;
    for (double v : values)
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    int decimals = 0;
    for (double v : values)
        if (std::isfinite(v)) decimals = std::max(decimals, decimals_of(v));
    std::vector<std::string> plain;
    for (double v : values) plain.push_back(std::isfinite(v) ? fixed(v, decimals) : std::string());
    // fixed notation while it needs at most eight digits
    const int integer_digits = largest >= 1 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 1;
    if (largest == 0 || integer_digits + decimals <= 8) return plain;
    // E notation: the mantissa decimals that every value needs, at most six, and more where
    // that many do not tell the ticks apart (999999980 and 999999990 are not both 1.000000E+9)
    int mantissa_decimals = 0;
    for (double v : values) {
        if (!std::isfinite(v) || v == 0) continue;
        const int e = static_cast<int>(std::floor(std::log10(std::fabs(v))));
        mantissa_decimals = std::max(mantissa_decimals, std::min(6, decimals_of(v / std::pow(10.0, e))));
    }
    std::vector<std::string> exponent = exponent_texts(values, mantissa_decimals);
    while (!all_distinct(exponent) && mantissa_decimals < 15) exponent = exponent_texts(values, ++mantissa_decimals);
    // fixed digits that hold every value exactly stay when they are no wider (999999980)
    const bool plain_exact = decimals < most_decimals && integer_digits + decimals <= 15 && all_distinct(plain);
    if (plain_exact && widest(plain) <= widest(exponent)) return plain;
    return exponent;
}

std::vector<bool> spaced_labels(const std::vector<double>& centres, const std::vector<double>& half_extents, double gap, bool evenly)
{
    const std::size_t n = centres.size();
    std::vector<bool> shown(n, false);
    if (n == 0) return shown;
    auto apart = [&](std::size_t a, std::size_t b) { return centres[b] - half_extents[b] - (centres[a] + half_extents[a]) >= gap; };
    if (evenly) {
        for (std::size_t k = 1; k <= n; ++k) {
            bool fits = true;
            for (std::size_t i = k; i < n && fits; i += k) fits = apart(i - k, i);
            if (!fits) continue;
            for (std::size_t i = 0; i < n; i += k) shown[i] = true;
            return shown;
        }
        shown[0] = true;
        return shown;
    }
    std::size_t last = 0;
    shown[0] = true;
    for (std::size_t i = 1; i < n; ++i)
        if (apart(last, i)) {
            shown[i] = true;
            last = i;
        }
    return shown;
}

std::vector<bool> spaced_labels_in_rows(const std::vector<double>& centres, const std::vector<double>& half_extents, double gap, int rows)
{
    const std::size_t n = centres.size();
    std::vector<bool> shown(n, false);
    if (n == 0) return shown;
    auto apart = [&](std::size_t a, std::size_t b) { return centres[b] - half_extents[b] - (centres[a] + half_extents[a]) >= gap; };
    for (std::size_t k = 1; k <= n; ++k) {
        bool fits = true;
        const std::size_t apart_by = k * static_cast<std::size_t>(std::max(rows, 1));
        for (std::size_t i = apart_by; i < n && fits; i += k) fits = apart(i - apart_by, i);
        if (!fits) continue;
        for (std::size_t i = 0; i < n; i += k) shown[i] = true;
        return shown;
    }
    shown[0] = true;
    return shown;
}

FittedText fit_text(const std::string& text, double size, double least, double width, bool bold)
{
    if (text.empty()) return {text, size};
    for (double s = size; s >= least - 1e-9; s -= 0.5)
        if (scene_text_width(text, s, bold) <= width) return {text, s};
    // at the least size: as many characters as fit before "…"
    return {longest_cut(text, ellipsis, false, true, [&](const std::string& cut) { return scene_text_width(cut, least, bold) <= width; }),
            least};
}

// The text broken at blanks into a first line as long as fits `width` and the rest; the
// first line is cut by characters when even its first word is too wide.
static std::pair<std::string, std::string> break_line(const std::string& text, double size, double width, bool bold)
{
    // the last blank before which the text fits, by halving (a longer head is never narrower)
    std::vector<std::size_t> blanks;
    for (std::size_t i = text.find(' '); i != std::string::npos; i = text.find(' ', i + 1)) blanks.push_back(i);
    std::size_t low = 0, high = blanks.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (scene_text_width(text.substr(0, blanks[middle]), size, bold) <= width) low = middle + 1;
        else high = middle;
    }
    const std::size_t best = low > 0 ? blanks[low - 1] : std::string::npos;
    if (best == std::string::npos) {
        const FittedText first = fit_text(text, size, size, width, bold);
        std::string head = first.text;
        if (head.size() >= ellipsis.size() && head.compare(head.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
            head.erase(head.size() - ellipsis.size());
        return {head, head.size() < text.size() ? text.substr(head.size()) : std::string()};
    }
    std::size_t rest = best;
    while (rest < text.size() && text[rest] == ' ') ++rest;
    std::string head = text.substr(0, best);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return {head, text.substr(rest)};
}

FittedLines fit_lines(const std::string& text, double size, double least, double width, bool bold)
{
    if (text.empty()) return {{}, size};
    const double one_line_least = std::max(least, size - 2);
    for (double s = size; s >= one_line_least - 1e-9; s -= 0.5)
        if (scene_text_width(text, s, bold) <= width) return {{text}, s};
    for (double s = size; s >= least - 1e-9; s -= 0.5) {
        auto [first, second] = break_line(text, s, width, bold);
        if (first.empty()) continue;
        if (scene_text_width(second, s, bold) <= width) return {{first, second}, s};
    }
    auto [first, second] = break_line(text, least, width, bold);
    if (first.empty()) return {{}, least};
    std::vector<std::string> lines{first};
    if (!second.empty()) {
        const FittedText cut = fit_text(second, least, least, width, bold);
        if (!cut.text.empty()) lines.push_back(cut.text);
    }
    return {lines, least};
}

}  // namespace qelhost
