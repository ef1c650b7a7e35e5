// Calendar arithmetic on the host's day numbers (days from 1 January 1960, proleptic
// Gregorian) and on seconds of the same epoch. Dates outside what an int64 day count and
// an exact double hold come back missing.
#include <chrono>
#include <cmath>

#include "qelhost/core/locale.h"

namespace qelhost {

namespace {

// Day 0 of the host is 1 January 1960, 3653 days before 1 January 1970.
constexpr std::int64_t epoch_offset = 3653;
// Beyond this many days the day arithmetic is no longer exact in a double.
constexpr double largest_day = 1e13;
double fixed_now = qel::missing_value;

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool day_number(double date, std::int64_t* days)
{
    if (!std::isfinite(date) || std::fabs(date) > largest_day) return false;
    *days = static_cast<std::int64_t>(std::floor(date));
    return true;
}

bool leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int month_length(std::int64_t year, int month)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

}  // namespace

// Howard Hinnant's days_from_civil, shifted to our epoch.
std::int64_t calendar_days(std::int64_t year, int month, int day)
{
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // years 0 to 2e9 take the unsigned path: the same arithmetic without floor division
    std::int64_t era = 0, yoe = 0;
    if (y >= 0 && y < 2000000000) {
        const auto u = static_cast<std::uint32_t>(y);
        era = u / 400u;
        yoe = u - static_cast<std::uint32_t>(era) * 400u;
    } else {
        era = floor_div(y, 400);
        yoe = y - era * 400;
    }
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + epoch_offset;
}

// Hinnant's civil_from_days, its inverse. Days from year 0 to about 5.8 million years on
// take the unsigned 32-bit path, which is the same arithmetic without the floor division.
void calendar_civil(std::int64_t days, std::int64_t* year, int* month, int* day)
{
    const std::int64_t z = days - epoch_offset + 719468;
    std::int64_t era = 0, doe = 0;
    if (z >= 0 && z < 2000000000) {
        const auto u = static_cast<std::uint32_t>(z);
        era = u / 146097u;
        doe = u - static_cast<std::uint32_t>(era) * 146097u;
    } else {
        era = floor_div(z, 146097);
        doe = z - era * 146097;
    }
    const auto e = static_cast<std::uint32_t>(doe);
    const std::uint32_t yoe = (e - e / 1460 + e / 36524 - e / 146096) / 365;
    const std::uint32_t doy = e - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint32_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

bool calendar_valid(std::int64_t year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}

int host_zwekday(double date)
{
    std::int64_t d = 0;
    if (!day_number(date, &d)) return 0;
    // 1 January 1960 was a Friday (6 with Sunday as 1).
    return static_cast<int>(((d + 5) % 7 + 7) % 7) + 1;
}

double host_zjuldat(double date)
{
    std::int64_t d = 0;
    if (!day_number(date, &d)) return qel::missing_value;
    std::int64_t y = 0;
    int m = 0, dd = 0;
    calendar_civil(d, &y, &m, &dd);
    return static_cast<double>(y * 1000 + (d - calendar_days(y, 1, 1) + 1));
}

int host_zymdjul(double julian, int* year, int* month, int* day)
{
    if (!std::isfinite(julian) || std::fabs(julian) > 1e12) return 1;
    const auto j = static_cast<std::int64_t>(std::floor(julian));
    const std::int64_t y = floor_div(j, 1000);
    const std::int64_t doy = j - y * 1000;
    if (doy < 1 || doy > (leap(y) ? 366 : 365)) return 1;
    // Month and day straight from the day of the year.
    int m = 1;
    std::int64_t d = doy;
    while (d > month_length(y, m)) d -= month_length(y, m++);
    *year = static_cast<int>(y);
    *month = m;
    *day = d;
    return 0;
}

double host_zmdy(double month, double day, double year)
{
    if (!std::isfinite(month) || !std::isfinite(day) || !std::isfinite(year)) return qel::missing_value;
    if (std::fabs(year) > 1e9 || std::fabs(month) > 100 || std::fabs(day) > 100) return qel::missing_value;
    auto y = static_cast<std::int64_t>(std::floor(year));
    const int m = static_cast<int>(std::floor(month));
    const int d = static_cast<int>(std::floor(day));
    // Two-digit years: 20-99 are 1920-1999, 0-19 are 2000-2019.
    if (y >= 0 && y < 100) y += y >= 20 ? 1900 : 2000;
    if (!calendar_valid(y, m, d)) return qel::missing_value;
    return static_cast<double>(calendar_days(y, m, d));
}

// Parts of a time or date-time are floor-based, so a date-time before 1960 (negative)
// still has an hour of 0-23 and a minute and second of 0-59.
double host_zhour(double time)
{
    if (!std::isfinite(time)) return qel::missing_value;
    return std::floor((time - 86400.0 * std::floor(time / 86400.0)) / 3600.0);
}
double host_zminute(double time)
{
    if (!std::isfinite(time)) return qel::missing_value;
    return std::floor((time - 3600.0 * std::floor(time / 3600.0)) / 60.0);
}
double host_zsecond(double time)
{
    if (!std::isfinite(time)) return qel::missing_value;
    return time - 60.0 * std::floor(time / 60.0);
}
double host_zdatprt(double datetime)
{
    if (!std::isfinite(datetime)) return qel::missing_value;
    return std::floor(datetime / 86400.0);
}

void calendar_fix_now(double datetime) { fixed_now = datetime; }

double host_wzdttme()
{
    if (!std::isnan(fixed_now)) return fixed_now;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    return seconds + static_cast<double>(epoch_offset) * 86400.0;  // 1970 is day 3653
}

}  // namespace qelhost
