// Locale items, and locale-aware formatting of dates, times and date-times by a pattern
// of percent directives, with Sunday-based, Monday-based and ISO 8601 week numbers.
#pragma once

namespace qel {

struct InformatRecord;

// Locale item `item` into buffer (capacity in *length on entry, length stored on exit);
// the fallback when the locale lacks the item. -1 for a negative item, else 0.
int zkgetloc(int item, char* buffer, int* length, const char* fallback, int fallback_length);
int zksetloc(int item, const char* text, int length);

// Formatting: 0 done; 1 cut to the field; -1 pattern item missing; -2 invalid directive;
// -3 value missing or out of range; with a null field, the length of the text.
// A null pattern with a positive length names the locale item that holds the pattern.
// A negative *length asks for right alignment.
int zkfdate(char* field, int* length, const char* pattern, int pattern_length, double date);
int zkfdttm(char* field, int* length, const char* pattern, int pattern_length, double datetime);
int zkrfdttm(const void* locale, char* field, int* length, const char* pattern, int pattern_length, double datetime);
int zkftime(char* field, int* length, const char* pattern, int pattern_length, double time);

// Week number of a date by mode 'U' (Sunday), 'W' (Monday) or 'V' (ISO 8601).
int zkweek(double* week, int unused1, const char* mode, int unused2, double date);
// The week text of a date by the field width; '*' characters when it cannot be written.
int zkfweek(char* field, int* width, const char* mode, int unused, double date);

// Reading texts of fixed length by the same patterns: 0 read; -1 pattern item missing;
// -3 no valid value to give. The output is written only when a value is given.
int zkpdate(const char* text, int text_length, const char* pattern, int pattern_length, double* date);
int zkpdttm(const char* text, int text_length, const char* pattern, int pattern_length, double* datetime);
int zkptime(const char* text, int text_length, const char* pattern, int pattern_length, double* time);

// Reads a week text (year, 'W', week, weekday; '-' and blanks skipped) back into a date
// by mode. *date on entry: the cutoff of two-digit years (0 for 1900). 0 read; 1 values
// out of range; -1 not digits; 0x80000000 no 'W'.
int zkifweek(const char* text, int text_length, const char* mode, int unused, double* date);

// Comma-style and percent informats on the host's informat record: 0 read (the result may
// be missing); 0x80002027-2a width or decimals out of range (option bit 2);
// 0x8001d823 a '(' inside the number; 0x8001d828 nothing but dashes; else the status of
// the host's number reader.
int zifmcma(InformatRecord* r);
int zifmpct(InformatRecord* r);
// The same through a locale's conventions item (signs, grouping, decimal point; money:
// items 113 and 114 with their currency symbol); -1 when there is no such item.
int zkifnum(int unused1, int unused2, const void* pointer, int item, InformatRecord* r);
int zkifpct(int unused1, int unused2, const void* pointer, int item, InformatRecord* r);
int zkifmny(int unused1, int unused2, const void* pointer, int item, InformatRecord* r);

// Moves what fits of the source into the destination without splitting a double-byte
// character, and blank-fills the rest. Both lengths are taken as 16-bit values.
void zkmove(const char* source, int source_length, char* destination, int destination_length);

}  // namespace qel
