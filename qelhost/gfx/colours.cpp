// Colour names and numbers: the host's table of plain names, the hex form _RRGGBB, the
// background (BLANK) and the device's colour list. A colour number stands for one RGB
// value in the session's colour table; numbers below 1 are never drawn.
#include <cctype>
#include <cstring>

#include "qelhost/core/session.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

// More colours than this in one session reuse the foreground rather than grow the table.
constexpr std::size_t max_colour_table = 100000;

std::string name_text(const char* name)
{
    std::string text;
    if (name == nullptr) return text;
    // Stops after 8 characters, so a blank-padded field without a terminator can be passed. Upper
    // case matters because the name table and the hex digits are matched in that form only.
    for (int i = 0; i < 8 && name[i] != '\0'; ++i) text += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_hex(const std::string& text, Rgb* rgb)
{
    // After the underscore, colour part k takes its digits from positions 1 + 2k and 2 + 2k:
    // _FF8000 gives 255, 128, 0. On a bad digit the parts already stored remain, so the result
    // counts only when true is returned.
    if (text.size() != 7 || text[0] != '_') return false;
    for (int k = 0; k < 3; ++k) {
        const int high = hex_digit(text[static_cast<std::size_t>(1 + 2 * k)]);
        const int low = hex_digit(text[static_cast<std::size_t>(2 + 2 * k)]);
        if (high < 0 || low < 0) return false;
        (*rgb)[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

// Numbers are table positions plus one. Equal RGB values share a number, so GRAY and GREY get the
// same one, and because entries are only appended here, numbers given out earlier keep their
// meaning.
int number_of(GraphicsServices& g, const Rgb& rgb)
{
    for (std::size_t i = 0; i < g.colour_table.size(); ++i)
        if (g.colour_table[i] == rgb) return static_cast<int>(i) + 1;
    if (g.colour_table.size() >= max_colour_table) return 1;
    g.colour_table.push_back(rgb);
    return static_cast<int>(g.colour_table.size());
}

}  // namespace

const std::vector<PlainColour>& plain_colours()
{
    static const std::vector<PlainColour> table = {
        {"BLACK", {0, 0, 0}},       {"WHITE", {255, 255, 255}},    {"RED", {255, 0, 0}},        {"GREEN", {0, 128, 0}},
        {"BLUE", {0, 0, 255}},      {"CYAN", {0, 255, 255}},       {"MAGENTA", {255, 0, 255}},  {"YELLOW", {255, 255, 0}},
        {"ORANGE", {255, 165, 0}},  {"PURPLE", {128, 0, 128}},     {"BROWN", {165, 42, 42}},    {"GRAY", {128, 128, 128}},
        {"GREY", {128, 128, 128}},  {"LIGRAY", {211, 211, 211}},   {"DAGRAY", {64, 64, 64}},    {"OLIVE", {128, 128, 0}},
        {"NAVY", {0, 0, 128}},      {"PINK", {255, 192, 203}},     {"LIME", {0, 255, 0}},       {"TEAL", {0, 128, 128}},
        {"MAROON", {128, 0, 0}},    {"SILVER", {192, 192, 192}},   {"GOLD", {255, 215, 0}},     {"VIOLET", {238, 130, 238}},
        {"TAN", {210, 180, 140}},   {"BEIGE", {245, 245, 220}},    {"SALMON", {250, 128, 114}}, {"CORAL", {255, 127, 80}},
        {"KHAKI", {240, 230, 140}}, {"INDIGO", {75, 0, 130}},      {"CRIMSON", {220, 20, 60}},  {"LIBLUE", {173, 216, 230}},
        {"DABLUE", {0, 0, 139}},    {"LIGREEN", {144, 238, 144}},  {"DAGREEN", {0, 100, 0}},    {"LIRED", {255, 160, 160}},
        {"DARED", {139, 0, 0}},     {"LIYELLOW", {255, 255, 224}},
    };
    return table;
}

// The order is fixed: the foreground becomes number 1, which is also the fallback for unknown
// names and a full table, and the background sits at index 1, where BLANK looks for it. Numbers
// obtained before a reset may stand for other colours afterwards.
void reset_colours(GraphicsServices& g, const Rgb& foreground, const Rgb& background)
{
    g.colour_table.clear();
    g.colour_table.push_back(foreground);
    g.colour_table.push_back(background);
}

int colour_number(GraphicsServices& g, const char* name, bool* known)
{
    // Fills a table not yet set up with black on white; without both entries the read of the
    // background below would go out of range.
    if (g.colour_table.size() < 2) reset_colours(g, Rgb{0, 0, 0}, Rgb{255, 255, 255});
    *known = true;
    const std::string text = name_text(name);
    // NONE is a recognised name, so known stays true; this separates it from an unknown name,
    // which yields 1 with known false.
    if (text == "NONE") return -1;
    // Looked up by value, so this gives 2, or 1 when background and foreground are the same
    // colour.
    if (text == "BLANK") return number_of(g, g.colour_table[1]);
    Rgb rgb{};
    if (parse_hex(text, &rgb)) return number_of(g, rgb);
    for (const PlainColour& c : plain_colours())
        if (text == c.name) return number_of(g, c.rgb);
    *known = false;
    // A null or all-blank name also ends here, since its empty text matches no entry.
    return 1;
}

Rgb colour_rgb(const GraphicsServices& g, int number)
{
    // The lower bound is tested before the cast, as a negative number such as the -1 of NONE would
    // turn into a huge index. Numbers outside the table come back as black.
    if (number >= 1 && static_cast<std::size_t>(number) <= g.colour_table.size())
        return g.colour_table[static_cast<std::size_t>(number) - 1];
    return Rgb{0, 0, 0};
}

}  // namespace qelhost
