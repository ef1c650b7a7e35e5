// The host's own device catalog (catalog index 10), built in memory when the session
// starts, and the routines that read its members: ggmdate, ggmopen, ggmread, ggmclose.
//
// A member is a byte image: the DeviceHeaderRecord padded to one 256-byte record, then the
// optional parts in the order of the header's counts: 8-byte items, colour records
// (DeviceColourRecord7 when the format name is "version7", else DeviceColourRecordOld),
// the four variable blocks, the 74-byte blocks whose bit is set, the 146-byte block and
// the 24-byte items.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

struct NamedColour {
    const char* name;
    std::uint8_t rgb[3];
};

// The colour list of the built-in devices, in the order charts use them.
constexpr NamedColour device_colours[12] = {
    {"BLACK", {0, 0, 0}},       {"BLUE", {0, 0, 255}},     {"RED", {255, 0, 0}},      {"GREEN", {0, 128, 0}},
    {"MAGENTA", {255, 0, 255}}, {"CYAN", {0, 255, 255}},   {"ORANGE", {255, 165, 0}}, {"PURPLE", {128, 0, 128}},
    {"BROWN", {165, 42, 42}},   {"GRAY", {128, 128, 128}}, {"OLIVE", {128, 128, 0}},  {"NAVY", {0, 0, 128}},
};

// What a device description holds beyond its header, as the catalog builder takes it.
struct DeviceSpec {
    const char* name;
    const char* driver;
    const char* format_name;
    char converted;
    std::int32_t device_type;
    double width, height;
    std::int32_t dpi;
    std::uint8_t hardware_text;
    const char* device_text;
    std::vector<std::uint64_t> items8;
    std::array<std::string, 4> variable_blocks;
    std::uint8_t block74_mask;
    bool block146;
    std::int32_t item24_count;
    int colours = 12;  // the first entries of the colour list
};

template <std::size_t N>
void put_text(char (&field)[N], const char* text, char pad)
{
    std::memset(field, pad, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

void append(std::vector<unsigned char>& image, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    image.insert(image.end(), bytes, bytes + size);
}

// Two 32-bit values in one 8-byte item (pixel sizes, resolutions).
std::uint64_t pair_item(std::int32_t a, std::int32_t b)
{
    std::uint64_t item = 0;
    std::memcpy(&item, &a, sizeof a);
    std::memcpy(reinterpret_cast<unsigned char*>(&item) + sizeof a, &b, sizeof b);
    return item;
}

DeviceMember build_member(const DeviceSpec& spec)
{
    qel::DeviceHeaderRecord header{};
    header.converted = spec.converted;
    put_text(header.format_name, spec.format_name, ' ');
    put_text(header.driver, spec.driver, ' ');
    header.device_type = spec.device_type;
    header.width = spec.width;
    header.height = spec.height;
    header.dpi = spec.dpi;
    header.hardware_text = spec.hardware_text;
    put_text(header.background, "WHITE", ' ');
    put_text(header.device_text, spec.device_text, ' ');
    header.item8_count = static_cast<std::int32_t>(spec.items8.size());
    header.colour_count = spec.colours;
    for (int k = 0; k < 4; ++k)
        header.variable_sizes[k] = static_cast<std::int32_t>(spec.variable_blocks[static_cast<std::size_t>(k)].size());
    header.block74_mask = spec.block74_mask;
    header.block146 = spec.block146 ? 1 : 0;
    header.item24_count = spec.item24_count;

    DeviceMember member;
    member.name = spec.name;
    member.type = "DEV";
    auto& image = member.image;
    append(image, &header, sizeof header);
    image.resize(device_record_length, 0);
    for (std::uint64_t item : spec.items8) append(image, &item, sizeof item);
    const bool version7 = std::strcmp(spec.format_name, "version7") == 0;
    for (int k = 0; k < spec.colours; ++k) {
        const NamedColour& c = device_colours[k];
        if (version7) {
            qel::DeviceColourRecord7 record{};
            // the count is stored unaligned, so it is copied in rather than assigned
            const auto length = static_cast<std::uint16_t>(std::strlen(c.name));
            std::memcpy(&record.length, &length, sizeof length);
            std::memcpy(record.name, c.name, length);
            std::memcpy(record.rgb, c.rgb, 3);
            append(image, &record, sizeof record);
        } else {
            qel::DeviceColourRecordOld record{};
            put_text(record.name, c.name, ' ');
            record.words[0] = (static_cast<std::uint32_t>(c.rgb[0]) << 16) | (static_cast<std::uint32_t>(c.rgb[1]) << 8) | c.rgb[2];
            record.words[1] = 0;
            append(image, &record, sizeof record);
        }
    }
    for (const std::string& block : spec.variable_blocks) append(image, block.data(), block.size());
    for (int k = 0; k < 8; ++k) {
        if ((spec.block74_mask & (1u << k)) == 0) continue;
        // Reserved tables of the device; their content is only carried, not read yet.
        std::array<unsigned char, 74> block{};
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(k * 16 + i);
        append(image, block.data(), block.size());
    }
    if (spec.block146) {
        std::array<unsigned char, 146> block{};
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(255 - i);
        append(image, block.data(), block.size());
    }
    for (int k = 0; k < spec.item24_count; ++k) {
        std::array<char, 24> item{};
        std::snprintf(item.data(), item.size(), "STYLE %d", k + 1);
        append(image, item.data(), item.size());
    }
    return member;
}

// A variable block of a fixed size holding a NUL-padded text.
std::string text_block(const char* text, std::size_t size)
{
    std::string block(size, '\0');
    std::memcpy(block.data(), text, std::min(size, std::strlen(text)));
    return block;
}

// 640 by 480 pixels at 96 dots per inch.
constexpr double image_width = 640.0 / 96.0;
constexpr double image_height = 480.0 / 96.0;

// A 640 by 480 image device of the catalog.
DeviceSpec image_device(const char* name, const char* driver, const char* text, const char* extension)
{
    return DeviceSpec{name,
                      driver,
                      "version7",
                      'X',
                      0,
                      image_width,
                      image_height,
                      96,
                      0,
                      text,
                      {pair_item(640, 480)},
                      {text_block("DejaVu Sans", 24), std::string(), text_block(extension, 8), std::string()},
                      0,
                      false,
                      0};
}

// The recording devices the tests draw on: text drawn by the device, a special device, an
// older description, one that is not in this host's form, and short colour lists (for the
// choice of the second colour). A session offers them only when asked.
std::vector<DeviceSpec> test_devices()
{
    std::vector<DeviceSpec> specs;
    DeviceSpec hw = image_device("TESTHW", "RECORD", "Recording device with hardware text", ".txt");
    hw.hardware_text = 1;
    specs.push_back(hw);
    DeviceSpec special = image_device("TESTSPC", "RECORD", "Recording special device", ".txt");
    special.device_type = 7200;
    specs.push_back(special);
    DeviceSpec old = image_device("TESTOLD", "RECORD", "Recording device, older description", ".txt");
    old.format_name = "version6";
    specs.push_back(old);
    DeviceSpec bad = image_device("TESTBAD", "RECORD", "Recording device, foreign description", ".txt");
    bad.converted = 'N';
    specs.push_back(bad);
    DeviceSpec one = image_device("TEST1C", "RECORD", "Recording device with one colour", ".txt");
    one.colours = 1;
    specs.push_back(one);
    DeviceSpec three = image_device("TEST3C", "RECORD", "Recording device with three colours", ".txt");
    three.colours = 3;
    specs.push_back(three);
    return specs;
}

DeviceCatalog build_catalog()
{
    const std::uint64_t pixels = pair_item(640, 480), resolution = pair_item(96, 96);
    std::vector<DeviceSpec> specs;
    // PNG carries one part of every kind so that each is read somewhere.
    DeviceSpec png = image_device("PNG", "PNG", "Portable Network Graphics", ".png");
    png.items8 = {pixels, resolution};
    png.block74_mask = 0x05;
    png.block146 = true;
    png.item24_count = 1;
    specs.push_back(png);
    specs.push_back(image_device("SVG", "SVG", "Scalable Vector Graphics", ".svg"));
    specs.push_back(image_device("PDF", "PDF", "Portable Document Format", ".pdf"));
    DeviceSpec javaimg = png;
    javaimg.name = "JAVAIMG";
    javaimg.device_text = "Portable Network Graphics (images)";
    specs.push_back(javaimg);
    DeviceCatalog catalog;
    for (const auto& spec : specs) catalog.members.push_back(build_member(spec));
    return catalog;
}

// A name or type as callers pass it: NUL-terminated or blank-padded to 8 characters.
std::string field_text(const char* field)
{
    std::string text;
    if (field == nullptr) return text;
    for (int i = 0; i < 8 && field[i] != '\0'; ++i) text += field[i];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return upper(text);
}

const DeviceMember* lookup(Session& session, void* catalog, const char* name, const char* type, int* rc)
{
    GraphicsServices& g = session.graphics();
    if (catalog != &g.device_catalog) {
        *rc = gfx_bad_handle;
        return nullptr;
    }
    const std::string wanted = field_text(name), wanted_type = field_text(type);
    for (const auto& m : g.device_catalog.members)
        if (m.name == wanted && m.type == wanted_type) return &m;
    *rc = gfx_no_member;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// the catalog
// ---------------------------------------------------------------------------------------

GraphicsServices::GraphicsServices() : device_catalog(build_catalog()) {}

void GraphicsServices::add_test_devices()
{
    if (test_devices_added) return;
    test_devices_added = true;
    for (const auto& spec : test_devices()) device_catalog.members.push_back(build_member(spec));
}

GraphicsServices::~GraphicsServices() = default;

const DeviceMember* GraphicsServices::find_device(const std::string& name) const
{
    const std::string wanted = upper(name);
    for (const auto& m : device_catalog.members)
        if (m.name == wanted && m.type == "DEV") return &m;
    return nullptr;
}

bool GraphicsServices::set_device_date(const std::string& name, double date)
{
    const std::string wanted = upper(name);
    for (auto& m : device_catalog.members) {
        if (m.name == wanted && m.type == "DEV") {
            m.date = date;
            return true;
        }
    }
    return false;
}

bool device_header(const DeviceMember& member, qel::DeviceHeaderRecord* header)
{
    if (member.image.size() < sizeof *header) return false;
    std::memcpy(header, member.image.data(), sizeof *header);
    return true;
}

// ---------------------------------------------------------------------------------------
// member routines
// ---------------------------------------------------------------------------------------

int gfx_ggmdate(void* catalog, const char* name, const char* type, double* date)
{
    Session* s = Session::current();
    if (s == nullptr) return gfx_bad_handle;
    int rc = 0;
    const DeviceMember* m = lookup(*s, catalog, name, type, &rc);
    if (m == nullptr) return rc;
    if (date) *date = m->date;
    return 0;
}

int gfx_ggmopen(void* catalog, const char* name, const char* type, int record_length, void** member)
{
    Session* s = Session::current();
    if (s == nullptr || member == nullptr || record_length <= 0) return gfx_bad_handle;
    int rc = 0;
    const DeviceMember* m = lookup(*s, catalog, name, type, &rc);
    if (m == nullptr) return rc;
    auto reader = std::make_unique<MemberReader>();
    reader->member = m;
    reader->record_length = record_length;
    *member = reader.get();
    s->graphics().open_members.push_back(std::move(reader));
    return 0;
}

int gfx_ggmread(void* member, void* buffer, int length)
{
    Session* s = Session::current();
    if (s == nullptr) return gfx_bad_handle;
    auto& open = s->graphics().open_members;
    auto it = std::find_if(open.begin(), open.end(), [&](const auto& r) { return r.get() == member; });
    if (it == open.end() || length < 0 || (length > 0 && buffer == nullptr)) return gfx_bad_handle;
    MemberReader& reader = **it;
    const std::size_t size = reader.member->image.size();
    const auto wanted = static_cast<std::size_t>(length);
    if (reader.position > size || wanted > size - reader.position) return gfx_end_of_member;
    if (wanted > 0) std::memcpy(buffer, reader.member->image.data() + reader.position, wanted);
    reader.position += wanted;
    return 0;
}

void close_device_member(GraphicsServices& graphics, void* member)
{
    auto& open = graphics.open_members;
    open.erase(std::remove_if(open.begin(), open.end(), [&](const auto& r) { return r.get() == member; }), open.end());
}

void gfx_ggmclose(void* member)
{
    Session* s = Session::current();
    if (s == nullptr || member == nullptr) return;
    close_device_member(s->graphics(), member);
}

}  // namespace qelhost
