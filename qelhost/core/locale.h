// The host's locale and calendar services: locale items by number (three built-in
// locales), calendar arithmetic on day numbers counted from 1 January 1960, and the
// multibyte move rule of the current locale.
#pragma once
#include <cstdint>

#include "host/host.h"

namespace qelhost {

// ---- calendar (calendar.cpp) ----
// Days from 1 January 1960 of a proleptic Gregorian date (no range check).
std::int64_t calendar_days(std::int64_t year, int month, int day);
// The Gregorian year, month and day of a day number.
void calendar_civil(std::int64_t days, std::int64_t* year, int* month, int* day);
// A valid calendar date (month 1-12, day within the month).
bool calendar_valid(std::int64_t year, int month, int day);

int host_zwekday(double date);
double host_zjuldat(double date);
int host_zymdjul(double julian, int* year, int* month, int* day);
double host_zmdy(double month, double day, double year);
double host_zhour(double time);
double host_zminute(double time);
double host_zsecond(double time);
double host_zdatprt(double datetime);
double host_wzdttme();
// Fixes what wzdttme gives (a date-time); a NaN returns it to the clock.
void calendar_fix_now(double datetime);

// ---- locale items (locale.cpp) ----
enum class LocaleKind { english = 0, comma_decimal = 1, double_byte = 2 };
// Makes a built-in locale current, dropping every item set since.
void locale_select(LocaleKind kind);
// The handle of a built-in locale, for routines that take one.
const void* locale_handle(LocaleKind kind);

int host_wzsxglc(const void* locale, int item, const qel::LocaleItem** record);
int host_wzsxplc(const void* locale, int item, const char* text, int length);
int host_wzifmn(qel::InformatRecord* record);
int host_wzsxmov(const char* source, int source_length, char* destination, int destination_length);
// Bytes of the character at `position` (2 at a lead byte of the double-byte locale, else 1).
int host_wzsxoff(const char* text, int length, int position);

}  // namespace qelhost
