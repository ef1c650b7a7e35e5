// Locale items of the host's three built-in locales: English (the default), a
// comma-decimal locale and a double-byte test locale whose bytes 0x80-0xFF lead a
// two-byte character. Items set through wzsxplc live until the next locale_select.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "qelhost/core/locale.h"

namespace qelhost {

namespace {

using Entries = std::vector<qel::LocaleItem>;

// The address of one of these is the handle callers pass, so the objects stay in place and only
// their contents change. A single text is kept as a vector of one.
struct LocaleData {
    LocaleKind kind;
    std::map<int, Entries> items;
};

// A text longer than the field is cut, and one that fills it has no null after it, so readers must
// go by length.
qel::LocaleItem entry(const char* text)
{
    qel::LocaleItem item{};
    const std::size_t n = std::min(std::strlen(text), sizeof item.text);
    std::memcpy(item.text, text, n);
    item.length = static_cast<std::int32_t>(n);
    return item;
}

Entries list(std::initializer_list<const char*> texts)
{
    Entries e;
    for (const char* t : texts) e.push_back(entry(t));
    return e;
}

Entries conventions(const char* currency, char decimal_point, char grouping, char positive, char negative, int positive_position,
                    int negative_position)
{
    qel::NumericConventions c{};
    const std::size_t n = std::min(std::strlen(currency), sizeof c.currency);
    std::memcpy(c.currency, currency, n);
    c.currency_length = static_cast<std::int32_t>(n);
    c.decimal_point = decimal_point;
    c.grouping = grouping;
    c.positive_sign = positive;
    c.negative_sign = negative;
    c.positive_position = positive_position;
    c.negative_position = negative_position;
    // The conventions travel as raw bytes inside the item's text, with the struct's size as
    // length; this needs NumericConventions to be plain data no larger than the text field.
    qel::LocaleItem item{};
    std::memcpy(item.text, &c, sizeof c);
    item.length = static_cast<std::int32_t>(sizeof c);
    return Entries{item};
}

// Only comma_decimal has items of its own: double_byte takes the English ones and differs by its
// kind, which host_wzsxoff tests.
LocaleData build(LocaleKind kind)
{
    LocaleData l{kind, {}};
    if (kind == LocaleKind::comma_decimal) {
        l.items[50] = list({"jan", "feb", "mar", "apr", "mai", "jun", "jul", "aug", "sep", "okt", "nov", "des"});
        l.items[62] =
            list({"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "desember"});
        l.items[74] = list({"sø", "ma", "ti", "on", "to", "fr", "lø"});
        l.items[81] = list({"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag"});
        l.items[88] = list({"a.m."});
        l.items[89] = list({"p.m."});
        l.items[90] = list({"K1", "K2", "K3", "K4"});
        l.items[94] = list({"1. kvartal", "2. kvartal", "3. kvartal", "4. kvartal"});
        l.items[113] = conventions("kr", ',', '.', 0, '-', 1, 1);
        l.items[114] = conventions("NOK ", ',', '.', 0, '-', 1, 1);
        l.items[qel::locale_number_conventions] = conventions("", ',', '.', 0, '-', 1, 1);
    } else {
        l.items[50] = list({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"});
        l.items[62] = list(
            {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"});
        l.items[74] = list({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});
        l.items[81] = list({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
        l.items[88] = list({"AM"});
        l.items[89] = list({"PM"});
        l.items[90] = list({"Q1", "Q2", "Q3", "Q4"});
        l.items[94] = list({"1st quarter", "2nd quarter", "3rd quarter", "4th quarter"});
        l.items[113] = conventions("$", '.', ',', 0, '-', 1, 0);
        l.items[114] = conventions("USD ", '.', ',', 0, '-', 1, 0);
        l.items[qel::locale_number_conventions] = conventions("", '.', ',', '+', '-', 1, 1);
    }
    l.items[35] = list({""});
    l.items[36] = list({""});
    return l;
}

LocaleData english = build(LocaleKind::english);
LocaleData comma_decimal = build(LocaleKind::comma_decimal);
LocaleData double_byte = build(LocaleKind::double_byte);
LocaleData* current = &english;

// Null means the current locale. Other handles are only compared with the three addresses, so a
// foreign pointer gives null without being read.
LocaleData* resolve(const void* handle)
{
    if (handle == nullptr) return current;
    for (LocaleData* l : {&english, &comma_decimal, &double_byte})
        if (handle == l) return l;
    return nullptr;
}

}  // namespace

void locale_select(LocaleKind kind)
{
    // All three are rebuilt, not just the chosen one, so items set in another locale go too.
    // Assigning in place keeps handles valid, but records handed out by host_wzsxglc before this
    // must not be used again.
    english = build(LocaleKind::english);
    comma_decimal = build(LocaleKind::comma_decimal);
    double_byte = build(LocaleKind::double_byte);
    current = kind == LocaleKind::comma_decimal ? &comma_decimal : kind == LocaleKind::double_byte ? &double_byte : &english;
}

const void* locale_handle(LocaleKind kind)
{
    return kind == LocaleKind::comma_decimal ? &comma_decimal : kind == LocaleKind::double_byte ? &double_byte : &english;
}

int host_wzsxglc(const void* locale, int item, const qel::LocaleItem** record)
{
    if (record) *record = nullptr;
    LocaleData* l = resolve(locale);
    if (l == nullptr || record == nullptr) return 1;
    auto it = l->items.find(item);
    // The caller gets the first entry of the list and no count, so it must know how many the item
    // has; the pointer holds until the item is set again or a locale is selected.
    if (it == l->items.end() || it->second.empty()) return 1;
    *record = it->second.data();
    return 0;
}

// Sets a single-text item; a text longer than an entry holds is refused.
int host_wzsxplc(const void* locale, int item, const char* text, int length)
{
    LocaleData* l = resolve(locale);
    if (l == nullptr || item < 0 || length < 0 || (length > 0 && text == nullptr)) return 1;
    if (length > static_cast<int>(sizeof(qel::LocaleItem::text))) return 2;
    qel::LocaleItem e{};
    if (length > 0) std::memcpy(e.text, text, static_cast<std::size_t>(length));
    e.length = length;
    // A list item keeps its count of entries (the rest blank): readers index a month or a
    // weekday into it.
    auto it = l->items.find(item);
    // Item 50 with twelve months still has twelve after a set: index 0 holds the new text, 1 to 11
    // have length 0. An unknown number starts with one entry.
    Entries entries(it == l->items.end() || it->second.empty() ? 1 : it->second.size(), qel::LocaleItem{});
    entries[0] = e;
    l->items[item] = std::move(entries);
    return 0;
}

// Reads a number from a text field, and writes the result only on a return of 0. A comma is
// refused even under comma_decimal, so "1,5" fails. With decimals 2, "1234" gives 12.34 and
// "12.34" stays as it is.
int host_wzifmn(qel::InformatRecord* record)
{
    if (record == nullptr || record->result == nullptr) return 1;
    int n = record->width;
    if (n > record->text_length) n = record->text_length;
    if (n < 0 || (n > 0 && record->text == nullptr)) return 1;
    char copy[64];
    // Blanks count toward this limit: 63 bytes are the most, leaving room for the null.
    if (n >= static_cast<int>(sizeof copy)) return 1;
    int used = 0;
    for (int i = 0; i < n; ++i)
        if (record->text[i] != ' ') copy[used++] = record->text[i];
    copy[used] = '\0';
    if (used == 0) {
        *record->result = qel::missing_value;
        return 0;
    }
    for (int i = 0; i < used; ++i) {
        const char c = copy[i];
        // This filter keeps out forms strtod would take, such as "inf", "nan" and "0x1F". A sign
        // may stand first or after the exponent letter: "-1e-3" passes, "1-2" does not.
        const bool sign = (c == '-' || c == '+') && (i == 0 || copy[i - 1] == 'e' || copy[i - 1] == 'E');
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || sign)) return 1;
    }
    char* end = nullptr;
    double v = std::strtod(copy, &end);
    // "1.2.3" and "1e" pass the filter but stop strtod early; "1e999" overflows to infinity.
    if (end != copy + used || !std::isfinite(v)) return 1;
    // Implied decimals: a number written without a point has `decimals` of its digits after it.
    if (std::strchr(copy, '.') == nullptr && record->decimals > 0 && record->decimals < 32) v /= std::pow(10.0, record->decimals);
    *record->result = v;
    return 0;
}

int host_wzsxoff(const char* text, int length, int position)
{
    // A lead byte in the last position counts as one byte, so a caller does not step past the end.
    if (current->kind != LocaleKind::double_byte || text == nullptr || position < 0 || position + 1 >= length) return 1;
    return static_cast<unsigned char>(text[position]) >= 0x80 ? 2 : 1;
}

// Moves what fits without splitting a double-byte character; gives the bytes moved.
int host_wzsxmov(const char* source, int source_length, char* destination, int destination_length)
{
    if (source == nullptr || destination == nullptr || source_length <= 0 || destination_length <= 0) return 0;
    int i = 0;
    while (i < source_length) {
        // Walking from the start is needed, since a second byte may itself be 0x80 or more. With
        // hex bytes 41 81 40 and room for 2, one byte moves: the pair would end at 3.
        const int n = host_wzsxoff(source, source_length, i);
        if (i + n > destination_length) break;
        std::memcpy(destination + i, source + i, static_cast<std::size_t>(n));
        i += n;
    }
    return i;
}

}  // namespace qelhost
