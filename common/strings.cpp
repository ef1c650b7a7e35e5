// Fixed-width text routines: blank-padded fields carried with an explicit length,
// case-blind comparison and translation through the host's tables, integer-to-text and
// the parsed name lists. No state; every routine is re-entrant.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/textnum.h"
#include "host/keys.h"
#include "host/host.h"
#include "host/missing.h"

namespace qel {

namespace {

// Result of wztxxlt for a table number it does not have.
constexpr int bad_table = static_cast<int>(0x8000200Au);

// Encoding whose upper-casing the host does wholly by itself.
constexpr int host_upper_encoding = 20;

// Gives null while the global block or its locale is not set; callers read null as a single-byte
// encoding.
const EncodingRecord* host_encoding()
{
    const GlobalControlBlock* gcb = v_global_gcb_anchor;
    if (gcb == nullptr || gcb->locale == nullptr) return nullptr;
    return gcb->locale->encoding;
}

bool multibyte_encoding()
{
    const EncodingRecord* encoding = host_encoding();
    return encoding != nullptr && encoding->multibyte != 0;
}

// Blanks the half-open range [from, to). An empty or reversed range writes nothing, so callers
// need not test for a field that is already full.
void blank_fill(char* field, int from, int to)
{
    if (to > from) std::memset(field + from, ' ', static_cast<std::size_t>(to - from));
}

}  // namespace

int wzstlen(const char* text)
{
    if (text == nullptr) return 0;
    return static_cast<int>(std::strlen(text));
}

// Only measures: the text is left as it is, and the result is the length without its trailing
// blanks. A zero or negative length comes back unchanged.
int wzstrip(const char* text, int length)
{
    if (length <= 0) return length;
    int n = length;
    // For "AB" and ten blanks, n goes 12, 8, 4; the last four bytes are then "AB" and two blanks,
    // so the byte loop below finishes at 2.
    if (n > 8) {
        // Long fields are usually mostly blank padding: drop it four bytes at a time.
        static constexpr char four_blanks[4] = {' ', ' ', ' ', ' '};
        while (n >= 4 && std::memcmp(text + n - 4, four_blanks, 4) == 0) n -= 4;
    }
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// Returns 1 when every byte equals the given one, which includes a buffer of length 0 or less.
int vzatl(unsigned char byte, const void* buffer, int length)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (int i = 0; i < length; ++i)
        if (bytes[i] != byte) return 0;
    return 1;
}

void vzfdl(double value, double* array, int count)
{
    for (int i = 0; i < count; ++i) array[i] = value;
}

// A longer source is cut at the field's end, a shorter one is padded, and a null source gives an
// all-blank field.
void vzmp(const char* source, int source_length, char* field, int field_length)
{
    if (field_length <= 0) return;
    int n = source == nullptr ? 0 : std::clamp(source_length, 0, field_length);
    if (n > 0) std::memmove(field, source, static_cast<std::size_t>(n));
    blank_fill(field, n, field_length);
}

// A positive field length means a blank-padded field, a negative one a NUL-terminated buffer of
// that many bytes: -9 holds 8 characters and the NUL. The result counts the characters copied,
// without padding or NUL.
int wzstmov(const char* source, int source_length, char* field, int field_length)
{
    const bool nul_form = field_length < 0;
    // -n leaves room for n - 1 characters and the NUL.
    const int room = nul_form ? -(field_length + 1) : field_length;
    int n = source == nullptr ? 0 : std::clamp(source_length, 0, room);
    if (n > 0) std::memmove(field, source, static_cast<std::size_t>(n));  // overlap-safe
    if (nul_form) field[n] = '\0';
    else blank_fill(field, n, room);
    return n;
}

// Joins the pieces left to right until the room is used up; the field length has the same two
// forms as in wzstmov. A negative separator means none.
int wzstcat(char* field, int field_length, int separator, int piece_count, const TextPiece* pieces)
{
    const bool nul_form = field_length < 0;
    const int room = nul_form ? -(field_length + 1) : field_length;
    int written = 0;
    for (int k = 0; k < piece_count && written < room; ++k) {
        const TextPiece& piece = pieces[k];
        int n = piece.text == nullptr ? 0 : std::clamp(piece.length, 0, room - written);
        if (n > 0) std::memmove(field + written, piece.text, static_cast<std::size_t>(n));
        written += n;
        // The separator depends only on the piece's place, not on its length: "AB", an empty piece
        // and "C" with a comma give "AB,,C". It may also take the last free position, leaving no
        // room for the next piece.
        if (separator >= 0 && k + 1 < piece_count && written < room) field[written++] = static_cast<char>(separator);
    }
    if (nul_form) field[written] = '\0';
    else blank_fill(field, written, room);
    return written;
}

// Deletes in place every character found in the set. A negative length, of the text or of the set,
// means NUL-terminated. "A-B-C" with the set "-" becomes "ABC" and two blanks, and 3 is returned.
int wzstdel(char* text, int length, const char* set, int set_length)
{
    if (text == nullptr) return 0;
    const bool nul_form = length < 0;
    const int n = nul_form ? static_cast<int>(std::strlen(text)) : length;
    if (n == 0) return 0;
    const int m = set == nullptr ? 0 : set_length < 0 ? static_cast<int>(std::strlen(set)) : set_length;
    if (m == 0) return n;

    bool in_set[256] = {};
    for (int i = 0; i < m; ++i) in_set[static_cast<unsigned char>(set[i])] = true;
    int kept = 0;
    // kept never runs ahead of i, so compacting within the same buffer cannot overwrite a
    // character not yet read.
    for (int i = 0; i < n; ++i)
        if (!in_set[static_cast<unsigned char>(text[i])]) text[kept++] = text[i];
    if (nul_form) text[kept] = '\0';
    else blank_fill(text, kept, n);
    return kept;
}

// Each byte is looked up once, from its original value, so tables that swap two characters work.
// When from_table repeats a character, its first entry counts. Bytes not listed stay as they are.
void wzstrns(char* text, int length, const char* to_table, const char* from_table, int table_length)
{
    if (text == nullptr || to_table == nullptr || from_table == nullptr || table_length <= 0) return;
    for (int i = 0; i < length; ++i) {
        const void* hit = std::memchr(from_table, static_cast<unsigned char>(text[i]), static_cast<std::size_t>(table_length));
        if (hit != nullptr) text[i] = to_table[static_cast<const char*>(hit) - from_table];
    }
}

int wzstpos(const char* text, int length, char character)
{
    if (text == nullptr || length <= 0) return -1;
    const void* hit = std::memchr(text, static_cast<unsigned char>(character), static_cast<std::size_t>(length));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - text);
}

// Returns the 0-based position of the first match, or -1. An empty pattern is found at 0 even in a
// null or empty text, because that test comes before the text is looked at.
int wzstndx(const char* text, int length, const char* pattern, int pattern_length)
{
    if (pattern == nullptr) {
        // A null pattern is empty only when its length says nothing is there.
        if (pattern_length <= 0) return 0;
        return -1;
    }
    const int m = pattern_length < 0 ? static_cast<int>(std::strlen(pattern)) : pattern_length;
    if (m == 0) return 0;
    if (text == nullptr || length <= 0 || m > length) return -1;
    const char* end = text + length;
    const char* hit = std::search(text, end, pattern, pattern + m);
    return hit == end ? -1 : static_cast<int>(hit - text);
}

// Lengths must agree exactly: unlike wzstcom, a text and its blank-padded copy are different here.
int wzsteqn(const char* a, int length_a, const char* b, int length_b)
{
    if (length_a != length_b) return 0;
    if (length_a <= 0) return 1;
    // The fold table works on single bytes, which could match parts of different multibyte
    // characters, so the host compares those.
    if (multibyte_encoding()) return wzsxeqn(a, length_a, b, length_b) != 0 ? 1 : 0;
    const unsigned char* fold = v_global_gcb_anchor->case_fold;
    for (int i = 0; i < length_a; ++i)
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])]) return 0;
    return 1;
}

// The sign gives the order and the size the 1-based position of the first difference. The shorter
// text is read as if blank-padded: "AB" against "ABC" gives -3, "AB" against "AB  " gives 0.
int wzstcom(const char* a, int length_a, const char* b, int length_b)
{
    // Null texts and lengths below 0 count as empty.
    const int na = a == nullptr ? 0 : std::max(length_a, 0);
    const int nb = b == nullptr ? 0 : std::max(length_b, 0);
    const int n = std::max(na, nb);
    for (int i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after the lower ones whatever the sign of
        // char.
        const unsigned char ca = i < na ? static_cast<unsigned char>(a[i]) : ' ';
        const unsigned char cb = i < nb ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
    }
    return 0;
}

void wzstjls(char* field, int field_length, int mode, int* trimmed_length, int* start)
{
    int first = 0;
    while (first < field_length && field[first] == ' ') ++first;
    if (first >= field_length) {  // all blank (or empty): nothing moves
        if (trimmed_length) *trimmed_length = 0;
        if (start) *start = 0;
        return;
    }
    // Needs no lower bound, since a nonblank character is known to exist at first.
    int last = field_length - 1;
    while (field[last] == ' ') --last;
    const int t = last - first + 1;

    int target;
    switch (mode) {
    case 'L':
    case 'l': target = 0; break;
    case 'R':
    case 'r': target = field_length - t; break;
    case 'C':
    // An odd spare blank goes to the right: 5 characters in a field of 10 start at 2, with 3
    // blanks after them.
    case 'c': target = (field_length - t) / 2; break;
    // Any other mode moves nothing and only reports the length and start.
    default: target = first; break;
    }
    if (target != first) {
        // The text moves before the blanks are written, because its old and new places may overlap
        // and blanking first would destroy part of it.
        std::memmove(field + target, field + first, static_cast<std::size_t>(t));
        blank_fill(field, 0, target);
        blank_fill(field, target + t, field_length);
    }
    if (trimmed_length) *trimmed_length = t;
    if (start) *start = target;
}

int wzstjus(char* field, int field_length, int mode)
{
    int t = 0;
    wzstjls(field, field_length, mode, &t, nullptr);
    return t;
}

int wztxxlt(int table, const char* source, char* destination, int length)
{
    // A negative table number is as foreign as one above 4.
    if (table < 0 || table > 4) return bad_table;
    // The table number is checked before this, so a bad one is reported even for an empty text.
    if (length <= 0) return 0;
    const EncodingRecord* encoding = host_encoding();
    if (encoding != nullptr && encoding->encoding_id == host_upper_encoding && table == 2) {
        // The text is copied first and then upper-cased within the destination, so the source
        // changes only where the two overlap.
        std::memmove(destination, source, static_cast<std::size_t>(length));
        wzsxupr(destination, destination, length);
        return 0;
    }
    const unsigned char* map = v_global_gcb_anchor->translation->table[table];
    const bool multibyte = encoding != nullptr && encoding->multibyte != 0;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        // Under a multibyte encoding only bytes that are characters of their own translate.
        if (multibyte && wzsxoff(source, length, i) != 1) destination[i] = static_cast<char>(c);
        else destination[i] = static_cast<char>(map[c]);
    }
    return 0;
}

int wzbcoff(const void* record_a, const void* record_b, int key_length, std::ptrdiff_t offset)
{
    return compare_keys(static_cast<const unsigned char*>(record_a) + offset, static_cast<const unsigned char*>(record_b) + offset,
                        key_length);
}

// Writes no NUL and no padding; the caller uses the returned length. The buffer needs up to 11
// characters, as for -2147483648.
int wzcichr(int value, char* buffer)
{
    // Widened so that the most negative int has a magnitude.
    long long v = value;
    int n = 0;
    if (v < 0) {
        buffer[n++] = '-';
        v = -v;
    }
    char digits[20];
    int d = 0;
    // The digits come out lowest first (305 gives 5, 0, 3) and are then written back in reverse.
    // Testing at the end gives the value 0 its one digit.
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (d > 0) buffer[n++] = digits[--d];
    return n;
}

// Finds name n, counted from 0 over the whole list. The text points into the block and has no NUL,
// so it must be used with its length. When n is out of range the result is 1 and both outputs are
// left untouched.
int zgetnmr(const void* first_block, int n, const char** text, int* length)
{
    if (n < 0) return 1;
    int first_index = 0;  // list index of the current block's first name
    for (auto* block = static_cast<const NameListBlock*>(first_block); block != nullptr; block = block->next) {
        if (n <= block->last_index) {
            // Names have varying lengths, so they are stepped over one by one, each by its length
            // byte plus that many characters. With last indexes 2 and 5 and n = 4, the second
            // block starts at 3 and one name is skipped.
            const unsigned char* p = name_list_names(block);
            for (int i = first_index; i < n; ++i) p += 1 + *p;
            *text = reinterpret_cast<const char*>(p + 1);
            *length = *p;
            return 0;
        }
        first_index = block->last_index + 1;
    }
    return 1;
}

}  // namespace qel
