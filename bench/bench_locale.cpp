// Date formatting and reading by percent patterns, beside the C library's strftime and
// strptime on the same days: 1e6 dates from 1960 on, "%Y-%m-%d" each way.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/locale.h"
#include "qelhost/core/locale.h"
#include "qelhost/core/session.h"
#include "records/connection.h"

namespace {

constexpr int day_count = 1000000;
constexpr char pattern[] = "%Y-%m-%d";
// The terminating NUL is left out, 9 bytes less 1 giving 8: zkfdate and zkpdate are handed this
// length, while strftime and strptime stop at the NUL.
constexpr int pattern_length = sizeof pattern - 1;

// The streams come before the session because it is built from their addresses: members are
// initialised in this order and destroyed in reverse, so both outlive it.
struct BenchHost {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    BenchHost()
    {
        qel::connect_anchors(session.gcb(), nullptr);
        qelhost::locale_select(qelhost::LocaleKind::english);
    }
};

// The same days as broken-down times for the C library (day 0 is 1 January 1960).
std::vector<std::tm> civil_days()
{
    std::vector<std::tm> days(day_count);
    for (int i = 0; i < day_count; ++i) {
        std::int64_t y = 0;
        int m = 0, d = 0;
        qelhost::calendar_civil(i, &y, &m, &d);
        std::tm t{};
        // tm counts years from 1900 and months from 0, so day 0 is stored as 60, 0, 1.
        t.tm_year = static_cast<int>(y) - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
        days[static_cast<std::size_t>(i)] = t;
    }
    return days;
}

void BM_FormatDates(benchmark::State& state)
{
    BenchHost host;
    char field[16];
    for (auto _ : state)
        for (int i = 0; i < day_count; ++i) {
            // Passed by address, so it is set back to 16 for each date and nothing a call leaves
            // in it reaches the next.
            int length = sizeof field;
            benchmark::DoNotOptimize(qel::zkfdate(field, &length, pattern, pattern_length, i));
        }
    state.SetItemsProcessed(state.iterations() * day_count);
}
BENCHMARK(BM_FormatDates)->Unit(benchmark::kMillisecond);

void BM_FormatDatesStrftime(benchmark::State& state)
{
    // Built before the timing starts, so strftime gets ready calendar fields, whereas
    // BM_FormatDates passes plain day numbers.
    const auto days = civil_days();
    // The last day, 999999, falls in the year 4697, so ten characters and the NUL are enough
    // throughout.
    char field[16];
    for (auto _ : state)
        for (const auto& t : days) benchmark::DoNotOptimize(std::strftime(field, sizeof field, pattern, &t));
    state.SetItemsProcessed(state.iterations() * day_count);
}
BENCHMARK(BM_FormatDatesStrftime)->Unit(benchmark::kMillisecond);

std::vector<std::string> day_texts()
{
    const auto days = civil_days();
    std::vector<std::string> texts;
    texts.reserve(days.size());
    char field[16];
    // strftime returns the length, 10 for 1960-01-01. Both arguments are evaluated before the
    // string is built, so field is already filled.
    for (const auto& t : days) texts.emplace_back(field, std::strftime(field, sizeof field, pattern, &t));
    return texts;
}

void BM_ReadDates(benchmark::State& state)
{
    BenchHost host;
    const auto texts = day_texts();
    double date = 0;
    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize(qel::zkpdate(text.data(), static_cast<int>(text.size()), pattern, pattern_length, &date));
    state.SetItemsProcessed(state.iterations() * day_count);
}
BENCHMARK(BM_ReadDates)->Unit(benchmark::kMillisecond);

void BM_ReadDatesStrptime(benchmark::State& state)
{
    const auto texts = day_texts();
    for (auto _ : state)
        for (const auto& text : texts) {
            // strptime sets just the fields its pattern names, so each text starts from a zeroed
            // tm; the clearing is timed too.
            std::tm t{};
            benchmark::DoNotOptimize(strptime(text.c_str(), pattern, &t));
        }
    state.SetItemsProcessed(state.iterations() * day_count);
}
BENCHMARK(BM_ReadDatesStrptime)->Unit(benchmark::kMillisecond);

}  // namespace
