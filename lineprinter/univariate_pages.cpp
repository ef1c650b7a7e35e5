// The univariate character page of one variable: a stem-and-leaf display (or a bar chart
// when a line would hold too many leaves), a box plot and a normal probability plot set
// side by side on the listing. No statement asks for these pages yet; they are built on
// a variable's statistics and its ascending distinct values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/machine.h"
#include "lineprinter/lineprinter.h"
#include "numeric/normal.h"
#include "records/connection.h"
#include "records/outcall.h"
#include "records/textnum.h"

namespace qel {

namespace {

constexpr double row_tolerance = 100000 * unit_roundoff;
constexpr int most_leaves = 48;
constexpr double most_line_index = 1e9;
constexpr const char box_inside[9] = " |     |";
constexpr const char box_median[9] = " *-----*";
constexpr const char box_quartile[9] = " +-----+";
constexpr const char box_whisker[9] = "    |   ";
constexpr const char probability_ruler[52] = "+----+----+----+----+----+----+----+----+----+----+";
constexpr const char probability_axis[52] = "    -2        -1         0        +1        +2     ";

// A value in leaf units (not rounded).
double leaf_position(const UnivariatePage* page, double value) { return std::clamp(value * page->scale, -1e15, 1e15); }

// The whole leaf of a leaf position: halves go to the even digit, and a position within the
// line tolerance of a half counts as that half (0.95 times 10 is a half, not 9.4999...), so
// a leaf always agrees with the line unirow puts its value on.
double whole_leaf(double x)
{
    const double half = std::floor(x) + 0.5;
    return std::nearbyint(std::fabs(x - half) <= row_tolerance ? half : x);
}

// Upper bound, in leaf units, of line index k: the half below the first leaf of the next
// line up. The "-0" line ends at -0.5, below the 0 line's first leaf.
double line_bound(int k, int span)
{
    if (k >= 0) return (k + 1.0) * span - 0.5;
    if (k == -1) return -0.5;
    return (k + 1.0) * span + 0.5;
}

// The stem shown on line index l.
double stem_of(int l, int span)
{
    const double stems = span == 20 ? 2.0 : span == 5 ? 0.5 : 1.0;
    if (l >= 0) return std::floor(l * stems + 1e-9);
    return -std::floor((-l - 1) * stems + 1e-9) - 0.0;
}

void* pool_block(UnivariatePage* page, std::size_t bytes)
{
    void* block = vmalcp_handler(page->pool, bytes, module_request | pool_bit_4 | pool_zero_fill);
    if (block == nullptr) xmemmsg(bytes);
    return block;
}

int text_length(const char* text, int length)
{
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

// Catalog-189 text into `field` (blank-filled first); its length.
template <class M, typename... A>
int page_text(char* field, int capacity, M message, A... args)
{
    std::memset(field, ' ', static_cast<std::size_t>(capacity));
    return std::clamp(xpmstra(field, capacity, message, args...), 0, capacity);
}

char* panel_line(UnivariatePanel* panel, int line)
{
    return panel->text + static_cast<std::size_t>(line) * static_cast<std::size_t>(panel->width);
}

bool new_panel(UnivariatePage* page, int width, int lines)
{
    if (page->panel_count >= 3) return false;
    UnivariatePanel& panel = page->panels[page->panel_count];
    panel.width = width;
    panel.lines = lines;
    panel.text = static_cast<char*>(pool_block(page, static_cast<std::size_t>(width) * static_cast<std::size_t>(lines)));
    if (panel.text == nullptr) return false;
    std::memset(panel.text, ' ', static_cast<std::size_t>(width) * static_cast<std::size_t>(lines));
    ++page->panel_count;
    return true;
}

void put_text(UnivariatePanel* panel, int line, int column, const char* text, int length)
{
    if (line < 0 || line >= panel->lines) return;
    for (int i = 0; i < length; ++i)
        if (column + i >= 0 && column + i < panel->width) panel_line(panel, line)[column + i] = text[i];
}

// A number right-aligned in `width` characters ending at `end`.
void put_number(UnivariatePanel* panel, int line, int end, double value, int width)
{
    char field[40];
    std::memset(field, ' ', sizeof field);
    if (std::fabs(value) < 999999.5 && value == std::floor(value)) xpils(static_cast<std::int64_t>(value), field, width);
    else xfxpn(value, width, 99, 0, field);
    put_text(panel, line, end - width + 1, field, width);
}

}  // namespace

bool bar_stem_line(int index, int width_code)
{
    // with width code 5 two lines share a stem: the lower one carries it
    if (width_code != 5) return true;
    return index % 2 == 0;
}

int unirow(const UnivariatePage* page, double value, double bound)
{
    if (value < bound - row_tolerance) return 1;
    if (value > bound + row_tolerance) return 0;
    // within the tolerance of the bound: only a stem-and-leaf line keeps it
    if (!page->leaves) return 0;
    if (page->width_code == 5) {
        const double r = std::fmod(bound, 10.0);
        if (bound >= 0) return r > 4 && r < 5 ? 1 : 0;
        return r > -5 && r < -4 ? 0 : 1;
    }
    return bound < 0 ? 1 : 0;
}

void univariate_leaf_unit(double range, double lines, double* scale, int* width_code)
{
    if (!(range > 0) || !std::isfinite(range) || !(lines > 0)) {
        *scale = 10;
        *width_code = 10;
        return;
    }
    const double d = range / lines;
    double s = std::pow(10.0, 21 - std::trunc(std::log10(d) + 20));
    const double K = std::ceil(d * s / 10 - 1e-9);
    int code = 10;
    if (K >= 6) {
        s *= 0.1;
    } else if (K >= 3) {
        s *= 0.1;
        code = 5;
    } else if (K == 2) {
        code = 20;
    }
    *scale = s;
    *width_code = code;
}

namespace {

// The line index of a whole leaf: lines of `span` leaf units, mirrored at 0 so that the
// negative leaves from -span + 1 to -1 have a line of their own (the "-0" stem); told by
// the sign (-1 for a negative leaf, else 1), as a leaf of -0 is not negative.
int stem_line(int sign, double leaf, int span)
{
    // (a display that far from zero cannot be laid out; the index stays an int)
    const int k = static_cast<int>(std::min(std::floor(std::fabs(leaf) / span), most_line_index));
    return sign > 0 ? k : -k - 1;
}

// The line, counted from the lowest line, that unirow puts `value` on (outside 0 ..
// line_count - 1 when the value lies beyond the display). The rounded leaf's line is at
// most one line out.
int line_of_value(const UnivariatePage* page, double value)
{
    const int span = page->width_code;
    const double x = leaf_position(page, value);
    const double leaf = whole_leaf(x);
    int k = stem_line(leaf < 0 ? -1 : 1, leaf, span);
    for (int step = 0; step < 2 && unirow(page, x, line_bound(k - 1, span)); ++step) --k;
    for (int step = 0; step < 2 && !unirow(page, x, line_bound(k, span)); ++step) ++k;
    return k - page->first_index;
}

// A new empty line on top of the display: false when the page holds no more.
bool add_line(UnivariatePage* page)
{
    if (page->line_count >= page->line_capacity || page->lines == nullptr) return false;
    const int span = page->width_code;
    const int index = page->first_index + page->line_count;
    StemLine& line = page->lines[page->line_count++];
    line = StemLine{};
    line.stem = stem_of(index, span);
    line.negative = index < 0 ? 1 : 0;
    line.bound = line_bound(index, span);
    return true;
}

// The display's first line: the stem of the smallest value, lowered one step when the value
// lies on the line below (lowfun), raised when it lies above (bar charts only).
bool start_lines(UnivariatePage* page, const ValueNode* first)
{
    page->line_count = 0;
    page->longest = 0;
    page->total = 0;
    if (first == nullptr) return false;
    const double x = leaf_position(page, first->key.value);
    const double leaf = whole_leaf(x);
    const int sign = leaf < 0 ? -1 : 1;
    int k = stem_line(sign, leaf, page->width_code) - lowfun(page, sign, x);
    // a bar chart keeps no value on a line's bound: a negative half goes up, not down
    for (int step = 0; step < 2 && !unirow(page, x, line_bound(k, page->width_code)); ++step) ++k;
    page->first_index = k;
    return add_line(page);
}

// The line of the display that holds the leaf position x, from line *at up: lines are added
// while x lies above the top line. False when the page holds no more lines.
bool walk_to(UnivariatePage* page, double x, int* at)
{
    while (!unirow(page, x, page->lines[*at].bound)) {
        if (*at + 1 >= page->line_count && !add_line(page)) return false;
        ++*at;
    }
    return true;
}

// A node's weight: the sum of its frequency-weighted weights (its count without WEIGHT).
double node_weight(const ValueNode* n)
{
    const ValueWeights* weights = value_weights(n);
    return weights ? weights->sum_fw : value_count(n);
}

// The weight unit as the bar chart's note shows it: `xfxpn` in 8 characters, trimmed.
int weight_unit_text(double unit, char* text)
{
    char field[8];
    std::memset(field, ' ', sizeof field);
    xfxpn(unit, 8, 99, 0, field);
    int from = 0;
    while (from < 8 && field[from] == ' ') ++from;
    const int n = text_length(field + from, 8 - from);
    std::memcpy(text, field + from, static_cast<std::size_t>(n));
    return n;
}

}  // namespace

int lowfun(const UnivariatePage* page, int sign, double value)
{
    const int span = page->width_code;
    return unirow(page, value, line_bound(stem_line(sign, whole_leaf(value), span) - 1, span));
}

int unistem(UnivariatePage* page, const ValueNode* first)
{
    if (!start_lines(page, first)) return 2;
    int at = 0;
    for (const ValueNode* n = first; n; n = next_node(n)) {
        const double x = leaf_position(page, n->key.value);
        if (!walk_to(page, x, &at)) return 2;
        StemLine& line = page->lines[at];
        line.count += value_count(n);
        page->total += value_count(n);
        if (!page->leaves) continue;
        if (line.length + value_count(n) > most_leaves) return 1;
        const char digit = static_cast<char>('0' + static_cast<int>(std::fmod(std::fabs(whole_leaf(x)), 10.0)));
        for (int k = 0; k < value_count(n); ++k) line.text[line.length++] = digit;
        page->longest = std::max(page->longest, line.length);
    }
    return 0;
}

int uniwbar(UnivariatePage* page, const ValueNode* first)
{
    page->leaves = 0;
    if (!start_lines(page, first)) return 2;
    int at = 0;
    for (const ValueNode* n = first; n; n = next_node(n)) {
        if (!walk_to(page, leaf_position(page, n->key.value), &at)) return 2;
        const double w = node_weight(n);
        page->lines[at].count += w;
        page->total += w;
    }
    return 0;
}

double univariate_weight_unit(double largest)
{
    const double H = largest / 45;
    if (!(H > 0) || !std::isfinite(H)) return 1;
    if (H > 10) {
        const double power = std::pow(10.0, std::trunc(std::log10(H)));
        for (double m : {1.0, 2.0, 5.0})
            if (m * power >= H) return m * power;
        return 10 * power;
    }
    if (H > 0.5) return std::ceil(H);
    const double power = std::pow(10.0, -std::trunc(-std::log10(H)));
    for (double m : {0.2, 0.5})
        if (m * power >= H) return m * power;
    return power;
}

int uniform(UnivariatePage* page, const UnivariateStatistics* statistics, int lines_available)
{
    const double n = statistics->n;
    int L = std::min(lines_available, page->plot_size > 0 ? page->plot_size : lines_available) - 3;
    if (!page->plot_size_given) {
        const double half = n > 2000 ? 1000 : std::floor(n / 2);
        L = std::min(L, static_cast<int>(std::max(10.0, half)));
    }
    if (L < 2 || statistics->values == nullptr) return 0;
    page->line_capacity = L;
    page->lines = static_cast<StemLine*>(pool_block(page, sizeof(StemLine) * static_cast<std::size_t>(L)));
    if (page->lines == nullptr) return 0;
    const double range = statistics->maximum - statistics->minimum;
    page->leaves = page->weighted ? 0 : 1;
    int status = 2;
    for (double divisor = L - 1; divisor > 0.5; divisor -= 1) {
        univariate_leaf_unit(range, divisor, &page->scale, &page->width_code);
        if (page->weighted) {
            status = uniwbar(page, statistics->values);
            if (status == 0) break;
            continue;
        }
        status = unistem(page, statistics->values);
        if (status == 1) {
            // too many leaves on a line: a bar chart of the counts
            page->leaves = 0;
            status = unistem(page, statistics->values);
        }
        if (status == 0) break;
    }
    if (status != 0) return 0;
    page->exponent = static_cast<int>(std::lround(std::log10(10.0 / page->scale)));
    int longest = page->longest;
    if (!page->leaves) {
        double largest = 0;
        for (int l = 0; l < page->line_count; ++l) largest = std::max(largest, page->lines[l].count);
        page->bar_unit = page->weighted ? univariate_weight_unit(largest) : std::max(1.0, std::ceil(largest / most_leaves));
        longest = std::min(most_leaves, static_cast<int>(std::ceil(largest / page->bar_unit)));
        for (int l = 0; l < page->line_count; ++l) {
            StemLine& line = page->lines[l];
            line.length = std::min(most_leaves, static_cast<int>(std::ceil(line.count / page->bar_unit)));
            std::memset(line.text, '*', static_cast<std::size_t>(line.length));
        }
        page->longest = longest;
    }
    const int B = std::max(20, longest);
    page->stem_width = B + 14;
    if (page->weighted) {
        char unit[8];
        page->stem_width = std::max(B + 16, weight_unit_text(page->bar_unit, unit) + 50);
    } else if (!page->leaves) {
        char digits[24];
        const int unit_digits = std::snprintf(digits, sizeof digits, "%.0f", page->bar_unit);
        page->stem_width = std::max(B + 14, unit_digits + 37);
    }
    unibox(page, statistics);
    page->probability_plot = 0;
    if (statistics->distinct >= 2 && std::isfinite(statistics->mean) && std::isfinite(statistics->std_dev)) {
        if (page->weighted) uniwprb(page, statistics);
        else uniprb(page, statistics);
        page->probability_plot = page->probability ? 1 : 0;
    }
    unifmed(page, 0);
    return page->line_count;
}

void unibox(UnivariatePage* page, const UnivariateStatistics* s)
{
    page->box = static_cast<char(*)[8]>(pool_block(page, 8 * static_cast<std::size_t>(page->line_count)));
    if (page->box == nullptr) return;
    for (int l = 0; l < page->line_count; ++l) std::memset(page->box[l], ' ', 8);
    const double iqr = s->q3 - s->q1;
    double low = s->q1, high = s->q3;
    for (const ValueNode* n = s->values; n; n = next_node(n)) {
        const double v = n->key.value;
        if (v >= s->q1 - 1.5 * iqr && v < low) low = v;
        if (v <= s->q3 + 1.5 * iqr && v > high) high = v;
    }
    auto fill = [&](int from, int to, const char* piece) {
        for (int l = std::max(from, 0); l <= to && l < page->line_count; ++l) std::memcpy(page->box[l], piece, 8);
    };
    const int q1 = line_of_value(page, s->q1), q3 = line_of_value(page, s->q3);
    fill(line_of_value(page, low), q1, box_whisker);
    fill(q3, line_of_value(page, high), box_whisker);
    fill(q1, q3, box_inside);
    fill(q1, q1, box_quartile);
    fill(q3, q3, box_quartile);
    const int median = line_of_value(page, s->median);
    fill(median, median, box_median);
    const int mean = line_of_value(page, s->mean);
    if (mean >= 0 && mean < page->line_count) page->box[mean][4] = '+';
    for (const ValueNode* n = s->values; n; n = next_node(n)) {
        const double v = n->key.value;
        const int l = line_of_value(page, v);
        if (l < 0 || l >= page->line_count) continue;
        if (v < s->q1 - 3 * iqr || v > s->q3 + 3 * iqr) page->box[l][4] = '*';
        else if (v < s->q1 - 1.5 * iqr || v > s->q3 + 1.5 * iqr) page->box[l][4] = '0';
    }
}

int normal_plot_column(double probability)
{
    if (probability < 0.005) return 1;
    if (probability >= 0.995) return 51;
    const double c = std::trunc(10 * zprobit(probability) + 26.5);
    return static_cast<int>(std::clamp(c, 1.0, 51.0));
}

void uniprb(UnivariatePage* page, const UnivariateStatistics* s)
{
    page->probability = static_cast<char(*)[51]>(pool_block(page, 51 * static_cast<std::size_t>(page->line_count)));
    if (page->probability == nullptr) return;
    for (int l = 0; l < page->line_count; ++l) std::memset(page->probability[l], ' ', 51);
    for (int i = 0; i <= 50; ++i) {
        const int l = line_of_value(page, s->mean + s->std_dev * (i - 25) * 0.1);
        if (l >= 0 && l < page->line_count) page->probability[l][i] = '+';
    }
    double k = 0;
    for (const ValueNode* n = s->values; n; n = next_node(n)) {
        const int l = line_of_value(page, n->key.value);
        for (int m = 0; m < value_count(n); ++m) {
            k += 1;
            const int c = normal_plot_column((k - 0.375) / (s->n + 0.25));
            if (l >= 0 && l < page->line_count) page->probability[l][c - 1] = '*';
        }
    }
}

namespace {

// Phi at the upper edge of plot column c (1 .. 50): the probability from which on the
// next column starts; through the error function, as the column's edge is a fixed score.
double column_edge_probability(int c)
{
    const double z = (c + 1 - 26.5) / 10;
    return 0.5 * (1 + zferf(z / std::sqrt(2.0)));
}

}  // namespace

// Weighted normal plot. An observation of weight w whose cumulative weight (itself
// included) is C stands at (C - 3/8 w) / (W + 1/4 W/n): Blom's position with the weights
// scaled to a mean of 1, so equal weights give the unweighted plot and a common factor on
// all weights changes nothing. The observations of one node share its weight evenly. The
// reference line uses the standard deviation of those scaled weights with divisor n - 1,
// whatever VARDEF= divided the weighted variance by.
void uniwprb(UnivariatePage* page, const UnivariateStatistics* s)
{
    page->probability = static_cast<char(*)[51]>(pool_block(page, 51 * static_cast<std::size_t>(page->line_count)));
    if (page->probability == nullptr) return;
    for (int l = 0; l < page->line_count; ++l) std::memset(page->probability[l], ' ', 51);
    const double W = s->weight_total, n = s->n;
    if (!(W > 0) || !(n > 1) || !(s->variance_divisor > 0)) return;
    const double scaled = s->variance_divisor * n / (W * (n - 1));
    const double sd = s->std_dev * std::sqrt(scaled);
    for (int i = 0; i <= 50; ++i) {
        const int l = line_of_value(page, s->mean + sd * (i - 25) * 0.1);
        if (l >= 0 && l < page->line_count) page->probability[l][i] = '+';
    }
    const double denominator = W + 0.25 * W / n;
    double before = 0;  // weight of the smaller values
    for (const ValueNode* node = s->values; node; node = next_node(node)) {
        const double total = node_weight(node);
        const int m = value_count(node);
        const int l = line_of_value(page, node->key.value);
        if (m > 0 && total > 0 && l >= 0 && l < page->line_count) {
            const double w = total / m;
            auto position = [&](double j) { return (before + j * w - 0.375 * w) / denominator; };
            // one star per column: from each rank on to the first rank of a later column
            double j = 1;
            while (j <= m) {
                const int c = normal_plot_column(position(j));
                page->probability[l][c - 1] = '*';
                if (c >= 51) break;
                const double edge = column_edge_probability(c);
                double next = std::ceil((edge * denominator - before + 0.375 * w) / w);
                // the edge and the quantile may round apart: where the skipped-to rank's
                // predecessor is not in column c, step by one rank instead
                if (!(next > j)) next = j + 1;
                if (next > j + 1 && normal_plot_column(position(next - 1)) != c) next = j + 1;
                j = next;
            }
        }
        before += total;
    }
}

void unifmed(UnivariatePage* page, int)
{
    const int rows = page->line_count;
    // stem-and-leaf or bar chart: a header, the lines from the top, a ruler and a note
    const int W = page->stem_width;
    // a bar chart of counts has a second note under its ruler
    const bool count_bars = !page->leaves && !page->weighted;
    if (!new_panel(page, W, rows + (count_bars ? 4 : 3))) return;
    UnivariatePanel* stem = &page->panels[page->panel_count - 1];
    char text[256];
    const int count_end = W - 1;
    if (page->leaves) {
        int n = page_text(text, sizeof text, msg::univariate::stem);
        put_text(stem, 0, 7 - n, text, n);
        n = page_text(text, sizeof text, msg::univariate::leaf);
        put_text(stem, 0, 8, text, n);
    } else {
        const int n =
            page_text(text, sizeof text, msg::either(page->weighted, msg::univariate::weighted_histogram, msg::univariate::histogram));
        put_text(stem, 0, 8 + std::max(0, (page->longest - n) / 2), text, n);
    }
    put_text(stem, 0, count_end, "#", 1);
    for (int r = 0; r < rows; ++r) {
        const StemLine& line = page->lines[rows - 1 - r];
        char field[16];
        std::memset(field, ' ', sizeof field);
        // a bar chart's stems stand on its axis ("12+***"), with a dot on the lines between
        const bool labelled = page->leaves || bar_stem_line(page->first_index + rows - 1 - r, page->width_code);
        if (labelled && line.stem == 0 && line.negative) std::memcpy(field + 5, "-0", 2);
        else if (labelled && line.stem > -1000000 && line.stem < 10000000) xpils(static_cast<std::int64_t>(line.stem), field, 7);
        else if (labelled) xfxpn(line.stem, 7, 99, 0, field);
        if (!page->leaves) field[7] = labelled ? '+' : '.';
        put_text(stem, r + 1, 0, field, page->leaves ? 7 : 8);
        put_text(stem, r + 1, 8, line.text, line.length);
        if (page->weighted) {
            if (line.count > 0) {
                char weight[8];
                std::memset(weight, ' ', sizeof weight);
                xfxpn(line.count, 8, 99, 0, weight);
                put_text(stem, r + 1, count_end - 7, weight, 8);
            }
        } else if (line.count > 0) {
            put_number(stem, r + 1, count_end, line.count, 6);
        }
    }
    char ruler[64];
    for (int i = 0; i < 60; ++i) ruler[i] = (i + 1) % 5 == 0 ? '+' : '-';
    put_text(stem, rows + 1, 8, ruler, std::min(page->longest, 60));
    if (page->leaves) {
        if (page->exponent != 0) {
            char power[16];
            const int n = std::snprintf(power, sizeof power, page->exponent > 0 ? "+%d" : "%d", page->exponent);
            const int m = page_text(text, sizeof text, msg::univariate::multiply_stem_leaf_10, MessageText{power, n});
            put_text(stem, rows + 2, 0, text, m);
        }
    } else if (page->weighted) {
        char unit[8];
        const int u = weight_unit_text(page->bar_unit, unit);
        const int m = page_text(text, sizeof text, msg::univariate::may_represent_up_weight, MessageText{unit, u});
        put_text(stem, rows + 2, 0, text, m);
    } else {
        const int m = page_text(text, sizeof text, msg::univariate::may_represent_up_counts, static_cast<int>(page->bar_unit));
        put_text(stem, rows + 2, 0, text, m);
        const int e = page_text(text, sizeof text, msg::univariate::each_bar_rounded_up);
        put_text(stem, rows + 3, 0, text, e);
    }

    if (page->box && new_panel(page, 8, rows + 3)) {
        UnivariatePanel* box = &page->panels[page->panel_count - 1];
        const int n = page_text(text, sizeof text, msg::univariate::boxplot);
        put_text(box, 0, 0, text, std::min(n, 8));
        for (int r = 0; r < rows; ++r) put_text(box, r + 1, 0, page->box[rows - 1 - r], 8);
    }
    if (page->probability_plot && new_panel(page, 51, rows + 3)) {
        UnivariatePanel* plot = &page->panels[page->panel_count - 1];
        const int n = page_text(
            text, sizeof text,
            msg::either(page->weighted, msg::univariate::weighted_normal_probability_plot, msg::univariate::normal_probability_plot));
        put_text(plot, 0, std::max(0, (51 - n) / 2), text, std::min(n, 51));
        for (int r = 0; r < rows; ++r) put_text(plot, r + 1, 0, page->probability[rows - 1 - r], 51);
        put_text(plot, rows + 1, 0, probability_ruler, 51);
        put_text(plot, rows + 2, 0, probability_axis, 51);
    }
}

int uniplot(UnivariatePage* page, int panels, int)
{
    ProcedureContext* context = page->context;
    panels = std::min(panels, page->panel_count);
    if (panels <= 0) return 0;
    const int line_size = std::max(1, context->line_size);
    const bool centre = xpopget(1) != 0;
    OutputAttribute attributes[2] = {
        attribute_text(tag_name, qdstxt("Plots", -1)),
        attribute_text(tag_label, qdsmsgs(msg::either(page->weighted, msg::univariate::weighted_plots, msg::univariate::plots))),
    };
    output_call(context->output_manager, method_open_character_plot, attributes);
    int first = 0;
    while (first < panels) {
        // the panels that fit the line one column apart
        int last = first;
        int used = page->panels[first].width;
        while (last + 1 < panels && used + 1 + page->panels[last + 1].width <= line_size) {
            ++last;
            used += 1 + page->panels[last].width;
        }
        const int group = last - first + 1;
        int gap = 1, start = 1;
        if (centre) {
            int widths = 0;
            for (int i = first; i <= last; ++i) widths += page->panels[i].width;
            const int free = std::max(0, line_size - widths);
            gap = group > 1 ? std::min(12, free / (group - 1)) : 0;
            start = std::max(0, line_size - widths - gap * (group - 1)) / 2 + 1;
        }
        int column = start;
        for (int i = first; i <= last; ++i) {
            page->panels[i].start = column;
            column += page->panels[i].width + gap;
        }
        int lines = 0;
        for (int i = first; i <= last; ++i) lines = std::max(lines, page->panels[i].lines);
        std::uint8_t state = 0;
        if (xplleft(&state) < lines + 3) xppage(0);
        for (int l = 0; l < lines; ++l) {
            for (int i = first; i <= last; ++i) {
                const UnivariatePanel& panel = page->panels[i];
                if (l >= panel.lines) continue;
                const char* text = panel.text + static_cast<std::size_t>(l) * static_cast<std::size_t>(panel.width);
                const int n = text_length(text, panel.width);
                if (n > 0) xpfmtc(0, text, n, panel.start);
            }
            xpskip(1);
        }
        xpskip(2);
        first = last + 1;
    }
    output_call(context->output_manager, method_close_character_plot, {});
    return 0;
}

}  // namespace qel
