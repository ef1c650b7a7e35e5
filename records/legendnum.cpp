#include "records/legendnum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/connection.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "host/missing.h"

namespace qel {

namespace {

// Whether the general form of `value` in up to 12 characters reads closer to it than `text`.
bool closer_in_general_form(double value, const char* text)
{
    char general[legend_number_width + 1];
    const int n = general_number(value, general, -8, -12);
    if (n <= 0 || n > legend_number_width) return false;
    general[n] = '\0';
    return std::fabs(std::strtod(general, nullptr) - value) < std::fabs(std::strtod(text, nullptr) - value);
}

}  // namespace

// A parameter as a legend text: every legend and axis label of the device and
// statistical graphics and of the listing writes it this way. Short: "%-6g" (its exponent
// in the host's form, 5E+8) when that fits 8 characters, else the best fit in 8. Full: as
// many digits as 8 characters hold, rounded (the first 8 characters of every digit would
// cut the value, or drop its exponent). Where 8 characters can only give E notation with
// fewer digits, up to 12 are used: two means 466000 apart near 1.234E+9 must read apart.
void stat_parameter_text(double value, bool full, char* field)
{
    std::memset(field, ' ', legend_number_width);
    if (!full) {
        char buffer[32];
        int n = std::snprintf(buffer, sizeof buffer, "%-6g", value);
        // an exponent as the host writes it: 5e+08 is 5E+8
        if (char* e = n > 0 ? std::strchr(buffer, 'e') : nullptr) {
            char* digits = e + 2;
            while (*digits == '0' && digits[1] >= '0' && digits[1] <= '9') ++digits;
            *e = 'E';
            std::memmove(e + 2, digits, std::strlen(digits) + 1);
            n = static_cast<int>(std::strlen(buffer));
            while (n > 0 && buffer[n - 1] == ' ') --n;
        }
        // an exponent that rounds the value away (1E+9 for a mean of 999999993.92) gives way
        // to the digits the general form keeps in up to 12 characters; a small value keeps
        // its six digits in E notation (1.36751E-9), as it has them in a unit where it is near 1
        const char* e = n > 0 ? std::strchr(buffer, 'E') : nullptr;
        const bool small = e != nullptr && e[1] == '-';
        // a fraction keeps its six digits past its leading zeros too (0.0728352, 0.00162059)
        const bool fraction = e == nullptr && std::fabs(value) < 1.0 && n <= (value < 0 ? 11 : 10);
        if (n > 0 && (n <= 8 || fraction || (small && n <= legend_number_width)) &&
            (e == nullptr || small || !closer_in_general_form(value, buffer))) {
            std::memcpy(field, buffer, static_cast<std::size_t>(n));
            return;
        }
    }
    general_number(value, field, -8, -12);  // left-justified
}

namespace {

// The decimal place of the last digit a legend number shows (-3 for 1.234, -12 for 1.5E-11).
int last_place(const char* field)
{
    char text[legend_number_width + 1];
    std::memcpy(text, field, legend_number_width);
    text[legend_number_width] = '\0';
    const char* e = std::strchr(text, 'E');
    const char* point = std::strchr(text, '.');
    int fraction = 0;
    if (point != nullptr)
        for (const char* c = point + 1; *c >= '0' && *c <= '9'; ++c) ++fraction;
    return (e != nullptr ? std::atoi(e + 1) : 0) - fraction;
}

}  // namespace

void stat_curve_parameter_text(const CurveRecord& curve, int i, bool full, char* field)
{
    stat_parameter_text(curve.parameters[i], full, field);
    if (curve.code != code_normal || i != 0) return;
    const double mu = curve.parameters[0], sigma = curve.parameters[1];
    if (is_missing(mu) || is_missing(sigma) || !std::isfinite(mu) || !(sigma > 0.0) || !std::isfinite(sigma)) return;
    char scale[legend_number_width];
    stat_parameter_text(sigma, full, scale);
    const int lead = static_cast<int>(std::floor(std::log10(sigma)));
    const int last = last_place(scale);
    if (last_place(field) <= lead || last >= 0) return;
    // as many of those decimals as the field holds, down to the standard deviation's
    // leading place; E notation where even that does not fit
    char text[64];
    int n = 0;
    for (int decimals = -last; decimals >= std::max(-lead, 0); --decimals) {
        n = std::snprintf(text, sizeof text, "%.*f", decimals, mu);
        if (n > 0 && n <= legend_number_width) break;
    }
    if (n > legend_number_width) {
        const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(mu))));
        for (int digits = std::clamp(exponent - last, 0, 14); digits >= std::clamp(exponent - lead, 0, 14); --digits) {
            char raw[64];
            std::snprintf(raw, sizeof raw, "%.*E", digits, mu);
            char* e = std::strchr(raw, 'E');
            *e = '\0';
            n = std::snprintf(text, sizeof text, "%sE%d", raw, std::atoi(e + 1));
            if (n > 0 && n <= legend_number_width) break;
        }
    }
    if (n <= 0 || n > legend_number_width) return;
    // the zeros that close the decimals say nothing
    if (std::strchr(text, '.') != nullptr && std::strchr(text, 'E') == nullptr) {
        while (n > 0 && text[n - 1] == '0') --n;
        if (n > 0 && text[n - 1] == '.') --n;
    }
    std::memset(field, ' ', legend_number_width);
    std::memcpy(field, text, static_cast<std::size_t>(n));
}

int legend_parameter_count(int code)
{
    switch (code) {
    case 0:
    case 2: return 2;
    case 1:
    case 3:
    case 4: return 3;
    default: return 4;
    }
}

bool stat_full_parameters(int code, bool cdf) { return cdf ? legend_parameter_count(code) == 4 : code != 0; }
ShownNumber stat_shown_number(double value, bool full)
{
    ShownNumber shown{};
    stat_parameter_text(value, full, shown.text);
    int start = 0;
    while (start < legend_number_width && shown.text[start] == ' ') ++start;
    shown.length = wzstrip(shown.text, legend_number_width) - start;
    if (shown.length < 0) shown.length = 0;
    if (start > 0) std::memmove(shown.text, shown.text + start, static_cast<std::size_t>(shown.length));
    return shown;
}
void stat_legend_texts(const CurveRecord& curve, bool cdf, ShownNumber shown[4])
{
    const bool full = stat_full_parameters(curve.code, cdf);
    for (int i = 0; i < 4; ++i) {
        stat_curve_parameter_text(curve, i, full, shown[i].text);
        int start = 0;
        while (start < legend_number_width && shown[i].text[start] == ' ') ++start;
        shown[i].length = wzstrip(shown[i].text, legend_number_width) - start;
        if (shown[i].length < 0) shown[i].length = 0;
        if (start > 0) std::memmove(shown[i].text, shown[i].text + start, static_cast<std::size_t>(shown[i].length));
    }
}
int stat_line_texts(int code, double intercept, double slope, ShownNumber shown[2], bool* complete)
{
    double first = intercept, second = slope;
    int number = 384;
    switch (code) {
    case 0: number = 383; break;
    case 1: second = slope > 0 ? std::log(slope) : missing_value; break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: break;
    case 7: number = 1261; break;
    case 8:
        number = 496;
        first = slope != 0 ? 1 / slope : missing_value;
        second = std::exp(intercept);
        break;
    default: return 0;
    }
    const bool full = stat_full_parameters(code, false);
    shown[0] = stat_shown_number(first, full);
    shown[1] = stat_shown_number(second, full);
    if (complete != nullptr) *complete = std::isfinite(first) && std::isfinite(second) && !is_missing(first) && !is_missing(second);
    return number;
}

int class_curve_legend_text(const CurveRecord& curve, char* text, int capacity)
{
    if (capacity <= 0) return 0;
    std::memset(text, ' ', static_cast<std::size_t>(capacity));
    const int count = legend_parameter_count(curve.code);
    char p[4][legend_number_width];
    bool all_estimated = true;
    for (int i = 0; i < count; ++i) {
        std::memset(p[i], ' ', legend_number_width);
        if (curve.estimated[i]) std::memcpy(p[i], "EST", 3);
        else {
            stat_curve_parameter_text(curve, i, stat_full_parameters(curve.code, false), p[i]);
            all_estimated = false;
        }
    }
    auto t = [&](int i) { return MessageText{p[i], wzstrip(p[i], legend_number_width)}; };
    static constexpr MessageNumber<308> names[8] = {msg::capability::normal_legend_name,      msg::capability::lognormal_legend_name,
                                                    msg::capability::exponential_legend_name, msg::capability::weibull_legend_name,
                                                    msg::capability::gamma_legend_name,       msg::capability::beta_legend_name,
                                                    msg::capability::johnson_sb_legend_name,  msg::capability::johnson_su_legend_name};
    int length = 0;
    if (all_estimated && curve.code >= code_normal && curve.code <= code_johnson_su) length = xpmstra(text, capacity, names[curve.code]);
    else {
        switch (curve.code) {
        case code_normal: length = xpmstra(text, capacity, msg::capability::normal_mu_sigma_legend, t(0), t(1)); break;
        case code_lognormal: length = xpmstra(text, capacity, msg::capability::lognormal_theta_sigma_zeta_legend, t(0), t(2), t(1)); break;
        case code_exponential: length = xpmstra(text, capacity, msg::capability::exponential_theta_sigma_legend, t(0), t(1)); break;
        case code_weibull: length = xpmstra(text, capacity, msg::capability::weibull_theta_c_sigma_legend, t(0), t(2), t(1)); break;
        case code_gamma: length = xpmstra(text, capacity, msg::capability::gamma_theta_alpha_sigma_legend, t(0), t(2), t(1)); break;
        case code_beta: length = xpmstra(text, capacity, msg::capability::beta_theta_sigma_alpha_beta, t(0), t(1), t(2), t(3)); break;
        case code_johnson_sb:
            length = xpmstra(text, capacity, msg::capability::johnson_sb_theta_sigma_delta_gamma, t(0), t(1), t(2), t(3));
            break;
        case code_johnson_su:
            length = xpmstra(text, capacity, msg::capability::johnson_su_theta_sigma_delta_gamma, t(0), t(1), t(2), t(3));
            break;
        default: return 0;
        }
    }
    return length < 0 ? 0 : length > capacity ? capacity : length;
}

MessageText legend_word_read(char (&field)[16], int length) { return {field, wzstrip(field, length < 0 ? 0 : length > 16 ? 16 : length)}; }

bool kernels_share_type(const CurveRecord* curves, int count)
{
    int type = 0;
    for (int i = 0; curves != nullptr && i < count; ++i) {
        if (curves[i].code != code_kernel) continue;
        if (type != 0 && curves[i].kernel_type != type) return false;
        type = curves[i].kernel_type;
    }
    return true;
}

namespace {

struct CatalogNumber {
    int catalog, number;
};
template <class M>
constexpr CatalogNumber catalog_number(M message)
{
    return {M::catalog, message.number};
}

// The message's text formatted by `format`, which takes it typed: the kernel legends' texts
// come from two catalogs.
template <class F>
int formatted(CatalogNumber m, F format)
{
    if (m.catalog == MessageNumber<308>::catalog) return format(MessageNumber<308>{m.number});
    return format(MessageNumber<431>{m.number});
}

}  // namespace

int kernel_legend_text(const CurveRecord& curve, bool shared, const KernelLegendNumber numbers[2], char* text, int capacity)
{
    if (capacity <= 0) return 0;
    std::memset(text, ' ', static_cast<std::size_t>(capacity));
    // by which of the two numbers are present: none, the first, the second, both
    static constexpr CatalogNumber one_type[4] = {catalog_number(msg::capab::kernel_c), catalog_number(msg::capab::kernel_c_first_number),
                                                  catalog_number(msg::capab::kernel_c_second_number),
                                                  catalog_number(msg::capab::kernel_c_two_numbers)};
    static constexpr CatalogNumber by_type[3][4] = {
        {catalog_number(msg::capability::normal_kernel_c), catalog_number(msg::capab::normal_kernel_c_first_number),
         catalog_number(msg::capab::normal_kernel_c_second_number), catalog_number(msg::capab::normal_kernel_c_two_numbers)},
        {catalog_number(msg::capability::triangular_kernel_c), catalog_number(msg::capab::triangular_kernel_c_first_number),
         catalog_number(msg::capab::triangular_kernel_c_second_number), catalog_number(msg::capab::triangular_kernel_c_two_numbers)},
        {catalog_number(msg::capab::quadratic_kernel_c_5), catalog_number(msg::capab::quadratic_kernel_c_first_number),
         catalog_number(msg::capab::quadratic_kernel_c_second_number), catalog_number(msg::capab::quadratic_kernel_c_two_numbers)}};
    const bool first = !is_missing(numbers[0].value), second = !is_missing(numbers[1].value);
    const int k = (first ? 1 : 0) + (second ? 2 : 0);
    const int type = curve.kernel_type < 1 ? 0 : curve.kernel_type > 3 ? 2 : curve.kernel_type - 1;
    const CatalogNumber m = shared ? one_type[k] : by_type[type][k];
    // six significant digits, as the fitted curves' legends show theirs
    auto shown = [](double v) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.6g", v);
        return std::strtod(digits, nullptr);
    };
    const double c = shown(curve.c), first_value = shown(numbers[0].value), second_value = shown(numbers[1].value);
    const int length = formatted(m, [&](auto message) {
        switch (k) {
        case 0: return xpmstra(text, capacity, message, c);
        case 1: return xpmstra(text, capacity, message, c, numbers[0].name, first_value);
        case 2: return xpmstra(text, capacity, message, c, numbers[1].name, second_value);
        default: return xpmstra(text, capacity, message, c, numbers[0].name, first_value, numbers[1].name, second_value);
        }
    });
    return length < 0 ? 0 : length > capacity ? capacity : length;
}

}  // namespace qel
