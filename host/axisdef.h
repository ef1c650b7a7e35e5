// The byte format of a stored axis definition (a member of type "GLOBAL  " in the run's
// global catalog, written by the host's AXISn statement and read by the procedure): a
// 128-byte header, then one record per stream whose header length is above 0, in the
// order tick values, axis label, third stream, major ticks, minor ticks, ORDER. Numbers
// are in native byte order (members live only in memory for the run) and are read and
// written with memcpy: the doubles of the header are not 8-byte aligned, nor are the
// fields of stream items.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

inline constexpr std::size_t axis_header_size = 128;
using AxisHeader = std::array<std::byte, axis_header_size>;

struct AxisHeaderField {
    std::size_t offset;
    std::size_t size;
};

// Header fields by name. Bytes 0-3 carry the writer's format tag, which the reader does
// not check; bytes not named here stay 0.
namespace axis_field {
inline constexpr AxisHeaderField format_tag{0, 4};
inline constexpr AxisHeaderField colour{4, 8};
inline constexpr AxisHeaderField origin_x{28, 8};
inline constexpr AxisHeaderField origin_y{36, 8};
inline constexpr AxisHeaderField start_offset{44, 8};
inline constexpr AxisHeaderField end_offset{52, 8};
inline constexpr AxisHeaderField length{60, 8};
inline constexpr AxisHeaderField scale_base{68, 8};
inline constexpr AxisHeaderField width{92, 2};
inline constexpr AxisHeaderField scale_style{94, 2};
inline constexpr AxisHeaderField origin_x_unit{96, 2};
inline constexpr AxisHeaderField origin_y_unit{98, 2};
inline constexpr AxisHeaderField start_offset_unit{100, 2};
inline constexpr AxisHeaderField end_offset_unit{102, 2};
inline constexpr AxisHeaderField length_unit{104, 2};
inline constexpr AxisHeaderField line_style{106, 2};
inline constexpr AxisHeaderField values_length{108, 2};
inline constexpr AxisHeaderField label_length{110, 2};
inline constexpr AxisHeaderField third_length{112, 2};
inline constexpr AxisHeaderField order_length{114, 2};
inline constexpr AxisHeaderField major_length{116, 2};
inline constexpr AxisHeaderField minor_length{118, 2};
inline constexpr AxisHeaderField spare_length{120, 2};
inline constexpr AxisHeaderField flags{124, 1};
}  // namespace axis_field

inline constexpr AxisHeaderField axis_header_fields[] = {
    axis_field::format_tag,
    axis_field::colour,
    axis_field::origin_x,
    axis_field::origin_y,
    axis_field::start_offset,
    axis_field::end_offset,
    axis_field::length,
    axis_field::scale_base,
    axis_field::width,
    axis_field::scale_style,
    axis_field::origin_x_unit,
    axis_field::origin_y_unit,
    axis_field::start_offset_unit,
    axis_field::end_offset_unit,
    axis_field::length_unit,
    axis_field::line_style,
    axis_field::values_length,
    axis_field::label_length,
    axis_field::third_length,
    axis_field::order_length,
    axis_field::major_length,
    axis_field::minor_length,
    axis_field::spare_length,
    axis_field::flags,
};

constexpr bool axis_fields_inside()
{
    for (const AxisHeaderField& f : axis_header_fields)
        if (f.size == 0 || f.offset + f.size > axis_header_size) return false;
    return true;
}

constexpr bool axis_fields_apart()
{
    constexpr std::size_t n = sizeof axis_header_fields / sizeof axis_header_fields[0];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const AxisHeaderField& a = axis_header_fields[i];
            const AxisHeaderField& b = axis_header_fields[j];
            if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) return false;
        }
    return true;
}

static_assert(sizeof(AxisHeader) == 128, "the header is one 128-byte record");
static_assert(axis_fields_inside(), "every header field lies inside the header");
static_assert(axis_fields_apart(), "no two header fields overlap");

// Header flag: the ORDER record holds texts, not numbers.
inline constexpr std::uint8_t axis_order_texts = 0x40;
// The writer's format tag.
inline constexpr char axis_format_tag[4] = {'Q', 'A', 'X', '1'};

// The streams in the order their records follow the header.
enum class AxisStream { values, label, third, major, minor, order };
inline constexpr AxisHeaderField axis_stream_lengths[] = {
    axis_field::values_length, axis_field::label_length, axis_field::third_length,
    axis_field::major_length,  axis_field::minor_length, axis_field::order_length,
};
inline constexpr int axis_stream_count = 6;
// int16 byte lengths: no stream record is longer.
inline constexpr int axis_stream_limit = 32767;

// Unit letters of 'H' items; a letter's position is the unit code ggl2pct takes.
inline constexpr char axis_unit_letters[] = " PCILDTA";

// Item sizes of the streams, tag byte included; 0 for tags that are not items. 'F' and
// 'Q' are 2 + their count byte.
constexpr int axis_item_size(unsigned char tag)
{
    switch (tag) {
    case 'A':
    case 'R':
    case 'C':
    case 'W':
    case 'd': return 9;
    case 'D': return 25;
    case 'H': return 10;
    case 'J':
    case 'X':
    case 'Y': return 2;
    case 'N':
    case 'T': return 3;
    case 'F':
    case 'Q': return 2;
    default: return 0;
    }
}

template <typename T>
inline T axis_get(const AxisHeader& header, AxisHeaderField field)
{
    static_assert(sizeof(T) <= 8);
    T value{};
    std::memcpy(&value, header.data() + field.offset, sizeof(T));
    return value;
}

template <typename T>
inline void axis_put(AxisHeader& header, AxisHeaderField field, T value)
{
    std::memcpy(header.data() + field.offset, &value, sizeof(T));
}

inline void axis_put_name(AxisHeader& header, AxisHeaderField field, const char* name)
{
    std::memcpy(header.data() + field.offset, name, field.size);
}

// The header of "no definition": all zero but a blank colour, -1 in the five doubles from
// the origin to the length and -1 in the int16 fields from the line style on.
inline AxisHeader axis_default_header()
{
    AxisHeader h{};
    std::memset(h.data() + axis_field::colour.offset, ' ', axis_field::colour.size);
    for (AxisHeaderField f :
         {axis_field::origin_x, axis_field::origin_y, axis_field::start_offset, axis_field::end_offset, axis_field::length})
        axis_put(h, f, -1.0);
    for (std::size_t offset = axis_field::line_style.offset; offset <= axis_field::spare_length.offset; offset += 2)
        axis_put(h, AxisHeaderField{offset, 2}, static_cast<std::int16_t>(-1));
    return h;
}

}  // namespace qel
