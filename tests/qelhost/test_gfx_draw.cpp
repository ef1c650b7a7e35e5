// The drawing routines of the graphics library and their two back ends: the recording of
// every call, and the cairo rendering checked by pixel probes on PNG files, by xmllint on
// SVG and by poppler on PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "tests/support/recording.h"

namespace {

namespace fs = std::filesystem;
using qelhost::PrimitiveKind;

using qeltest::TempFolder;

// Puts one length in the upper and the lower 16 bits of one word: 4 gives 4 * 65536 + 4 = 262148,
// or 0x00040004. The length has to stay below 32768, or the shifted half reaches the sign bit.
std::int32_t both_halves(int length) { return (length << 16) | length; }

// A session with one open segment on the given device, drawn into by the test.
struct Canvas {
    // The order of these members matters. The session takes the addresses of the two streams, and
    // r and g refer into the session, so each is declared after what it depends on. Destruction
    // runs the other way: the session goes while its streams and its folder still exist.
    TempFolder folder;
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
    qelhost::GraphicsServices& g = session.graphics();
    qel::GraphicsState* state = nullptr;
    void* catalog = nullptr;
    std::int32_t number = 0;

    // Brings up a page in the order the routines need: devices, path and device name first, then
    // the state and gginit, then the catalog, and last the segment that is opened in it. The
    // checks are EXPECT because GoogleTest's ASSERT macros cannot be used in a constructor, so a
    // failed step shows its log and the following steps still run.
    explicit Canvas(const std::string& device = "PNG")
    {
        // Matches only at position 0, so "TESTHW" registers the test devices and "PNG" does not.
        // The registration comes before the device is chosen and the state initialised.
        if (device.rfind("TEST", 0) == 0) g.add_test_devices();
        g.gpath = folder.path.string();
        g.device = device;
        state = r.ggznew(session.gcb()->task);
        EXPECT_EQ(r.gginit(state), 0) << log.str();
        state->line_width = 1;
        EXPECT_EQ(r.ggadcat(0, "        ", both_halves(4), "GSEG", &catalog, 4, 1), 0) << log.str();
        open("PAGE");
    }
    // Opens a segment and leaves its number in the member `number`, through which segment() finds
    // it afterwards. Opening a second one would make segment() refer to that one.
    void open(const char* name)
    {
        char field[8];
        char entry[9];
        // Names are passed as eight characters filled up with blanks: "PAGE" becomes "PAGE" and
        // four blanks. The ninth byte is for the terminator, and the size limit cuts a longer name
        // to eight characters.
        std::snprintf(entry, sizeof entry, "%-8s", name);
        std::string text(256, ' ');
        EXPECT_EQ(r.ggoseg(0, 256, catalog, &number, field, entry, nullptr, text.data(), 1, 0, 0, nullptr, 0), 0) << log.str();
    }
    // Looks the segment up by number at each call and dereferences the result without a check, so
    // open() must have succeeded. The tests also use it after ggcseg, to get the name of the file
    // that was written.
    qelhost::GraphSegment& segment() { return *g.find_segment(number); }
    int colour(const char* name) { return r.ggcnum(name); }
    // Closes the segment and reads the PNG back.
    qeltest::PngImage close_png()
    {
        // The file is read only after ggcseg, which writes it. A failed close or load is reported
        // but does not end the test here: ASSERT returns without a value, which a method returning
        // an image cannot do.
        qeltest::PngImage image;
        EXPECT_EQ(r.ggcseg(0), 0) << log.str();
        EXPECT_TRUE(image.load(segment().file)) << segment().file;
        return image;
    }
    // Counts the host catalog's messages with this number, adding each comparison as 0 or 1. The
    // parameter hides the member of the same name, so it is a message number here and not the
    // segment's.
    int notes(int number) const
    {
        int n = 0;
        for (const auto& m : session.messages()) n += m.catalog == qelhost::host_catalog && m.number == number;
        return n;
    }
};

// Returns what the command writes to standard output. Standard error and the exit status are not
// part of it, so a caller that needs them adds "2>&1" or "echo rc=$?" to the command. If the pipe
// cannot be opened the result is empty.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    // A line longer than 511 characters arrives in several pieces, which the loop joins again.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

// The spec points into `text`: it must outlive the drawing call.
qel::TextSpec text_spec(Canvas& c, const char* text, double x, double y, double height, int justification)
{
    // ggstri gets the spec before the fields are set, so nothing it writes can replace the values
    // given here. Extent and angle are left to the caller, who sets them afterwards where needed.
    qel::TextSpec spec{};
    c.r.ggstri(&spec);
    spec.x = static_cast<float>(x);
    spec.y = static_cast<float>(y);
    spec.height = static_cast<float>(height);
    spec.justification = justification;
    spec.text = text;
    // The length is in bytes, not characters: three full blocks in UTF-8 count as 9. It has to fit
    // 16 bits, so a text may have at most 32767 bytes.
    spec.length = static_cast<std::int16_t>(std::strlen(text));
    return spec;
}

// ---------------------------------------------------------------------------------------
// pixels
// ---------------------------------------------------------------------------------------

TEST(GfxPixels, YUpSolidEmptyAndDashed)
{
    Canvas c;
    const int red = c.colour("RED     "), blue = c.colour("_0000FF "), black = c.colour("BLACK   ");
    ASSERT_GT(red, 0);
    // y runs upward: the lower-left quadrant is the bottom-left of the picture
    ASSERT_EQ(c.r.ggfill(0, 0, 0, 50, 50, "S       ", red, 0, 0, 1, 1), 0);
    // an empty pattern: outline only, in the fill colour
    ASSERT_EQ(c.r.ggfill(0, 60, 60, 90, 90, "E       ", blue, 0, 0, 1, 1), 0);
    // ggdraw has no width argument; the width comes from the state and has to be set before the
    // call. At 3 the lines are thick enough for a single pixel row to be probed safely within
    // them.
    c.state->line_width = 3;
    ASSERT_EQ(c.r.ggdraw(0, 55, 10, 95, 10, 1, black), 0);   // solid
    ASSERT_EQ(c.r.ggdraw(0, 55, 30, 95, 30, 12, black), 0);  // dashed
    c.state->line_width = 1;
    // Probes are pixels counted from the top left. (100, 400) is x 15.6%, y 16.7%, inside the red
    // quadrant, and (100, 100) is y 79%, above it. (480, 96) is 75%, 80%, in the middle of the
    // empty box, and column 384 is its left edge at 60%.
    qeltest::PngImage png = c.close_png();
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    EXPECT_TRUE(png.near(100, 400, 0xFF0000));
    EXPECT_TRUE(png.near(100, 100, 0xFFFFFF));
    EXPECT_TRUE(png.near(480, 96, 0xFFFFFF)) << "E leaves the inside empty";
    EXPECT_FALSE(png.near(384, 96, 0xFFFFFF, 40)) << "E draws the outline";
    // Compares channels instead of asking for pure blue, since an edge pixel may be blended with
    // the background. White has equal channels and fails, pure blue gives 255 against 0.
    EXPECT_GT(png.at(384, 96) & 0xFF, (png.at(384, 96) >> 16) + 60) << "in blue";
    // The lines at y 10% and 30% lie on rows 432 and 336 and run from column 352 to 608. The 240
    // columns from 360 to 599 therefore avoid the line ends: a solid line inks each of them, a
    // dashed one only a part.
    int solid = 0, dashed = 0;
    for (int x = 360; x < 600; ++x) {
        solid += png.ink(x, 432);
        dashed += png.ink(x, 336);
    }
    EXPECT_EQ(solid, 240);
    EXPECT_GT(dashed, 40);
    EXPECT_LT(dashed, 200);
}

TEST(GfxPixels, BlankAreasKeepTheirUnionEmpty)
{
    Canvas c;
    // two overlapping blanks: their overlap must stay blank as well
    ASSERT_EQ(c.r.ggrba(0, 10, 10, 50, 50), 0);
    // The overlap runs from 30 to 50 both ways. It is the critical area: combining the rectangles
    // by the even-odd rule would let the fill back in there.
    ASSERT_EQ(c.r.ggrba(0, 30, 30, 70, 70), 0);
    ASSERT_EQ(c.r.ggfill(0, 0, 0, 100, 100, "S       ", c.colour("BLACK   "), 0, 0, 1, 1), 0);
    ASSERT_EQ(c.r.ggrdba(0), 0);
    // Drawn after the blanks are removed. At y 45% it lies on row 264, and column 256 is x 40%, so
    // the last probe is in the overlap and finds ink only if neither blank is still in force.
    ASSERT_EQ(c.r.ggdraw(0, 0, 45, 100, 45, 1, c.colour("BLACK   ")), 0);
    qeltest::PngImage png = c.close_png();
    EXPECT_TRUE(png.near(2, 2, 0x000000));
    EXPECT_TRUE(png.near(192, 288, 0xFFFFFF));  // first blank only (x 30%, y 40%)
    EXPECT_TRUE(png.near(256, 240, 0xFFFFFF));  // the overlap (40%, 50%)
    EXPECT_TRUE(png.near(384, 192, 0xFFFFFF));  // second blank only (60%, 60%)
    EXPECT_TRUE(png.near(600, 240, 0x000000));
    EXPECT_TRUE(png.ink(256, 264)) << "removing the blanks lets later lines through";
}

TEST(GfxPixels, TextEndsAtItsAnchorAndInkMatchesTheWidth)
{
    Canvas c;
    const std::string block = "\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88";  // three full blocks: ink fills the advance
    qel::TextSpec right = text_spec(c, block.c_str(), 50, 50, 8, qel::text_end);
    // ggstrl measures without drawing and leaves the width in the spec, in percent of the page
    // width: a width of 10 would be 64 pixels. The same spec is then drawn, so the ink can be
    // compared with the measure.
    ASSERT_EQ(c.r.ggstrl(0, &right), 0);
    const double advance_px = right.width / 100.0 * 640;
    EXPECT_GT(advance_px, 20);
    ASSERT_EQ(c.r.ggstr(0, &right), 0);
    qel::TextSpec left = text_spec(c, block.c_str(), 10, 20, 8, qel::text_start);
    ASSERT_EQ(c.r.ggstr(0, &left), 0);
    qeltest::PngImage png = c.close_png();
    // The two texts are anchored on rows 240 and 384, and each search window takes in only its
    // own. The box gives the first and last inked column, hence the + 1 to reach the right edge; x
    // 50% is pixel 320 and x 10% is pixel 64.
    const auto box = png.ink_box(200, 180, 400, 260);
    ASSERT_GE(box[0], 0);
    EXPECT_NEAR(box[2] + 1, 320, 1) << "right-justified text ends at its x";
    EXPECT_NEAR(box[2] + 1 - box[0], advance_px, 2) << "ink width is the measured width";
    const auto start = png.ink_box(0, 330, 200, 420);
    EXPECT_NEAR(start[0], 64, 1) << "left-justified text starts at its x";
}

TEST(GfxPixels, MarkersSitOnTheirPoints)
{
    Canvas c;
    const char* const symbols[] = {"PLUS    ", "X       ", "STAR    ", "SQUARE  ", "DIAMOND ", "TRIANGLE", "CIRCLE  ", "DOT     "};
    // Steps of 11% are 70.4 pixels. The search window reaches 30 pixels to either side of a marker
    // and the markers are 24 pixels high, so no neighbour gets into it.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(c.r.ggpmark(0, 10 + 11.0 * i, 50, symbols[i], 5, c.colour("BLACK   ")), 0);
    qeltest::PngImage png = c.close_png();
    for (int i = 0; i < 8; ++i) {
        const double cx = (10 + 11.0 * i) / 100 * 640;
        const auto box = png.ink_box(static_cast<int>(cx) - 30, 200, static_cast<int>(cx) + 30, 280);
        ASSERT_GE(box[0], 0) << symbols[i];
        // The last column counts as inked, so 1 is added before halving: ink from 52 to 75 has its
        // centre at (52 + 75 + 1) / 2 = 64, the first marker's x.
        EXPECT_NEAR((box[0] + box[2] + 1) / 2.0, cx, 1) << symbols[i];
        // Index 5 is the triangle, whose box is not held to be centred vertically on the point;
        // only its x is checked.
        if (i != 5) {
            EXPECT_NEAR((box[1] + box[3] + 1) / 2.0, 240, 1) << symbols[i];
        }
    }
}

// Many markers of one symbol and colour in a row are one batch that keeps one marker per
// device pixel (the first drawn there); a new colour, or anything drawn in between, starts a
// new batch, where the same pixel is drawn again (it may cover what came between).
TEST(GfxDraw, MarkersInARowKeepOnePerPixel)
{
    Canvas c;
    const int black = c.colour("BLACK   "), red = c.colour("RED     ");
    std::vector<std::pair<double, double>> calls;
    for (int i = 0; i < 3000; ++i) {
        // points along a curve, most sharing a pixel with another (x steps of 1/8 pixel)
        const double x = 20 + 60.0 * i / 3000, y = 20 + 60 * std::pow(i / 3000.0, 2);
        calls.emplace_back(x, y);
        ASSERT_EQ(c.r.ggpmark(0, x, y, "PLUS    ", 2, black), 0);
    }
    ASSERT_EQ(c.segment().primitives.size(), 1u);
    std::vector<std::pair<long, long>> first_on_pixel;  // the pixels in the order first met
    std::vector<std::pair<double, double>> kept_calls;
    // Works out independently which calls the batch should keep: percent to pixels, y turned over,
    // rounded down. The first call, (20, 20), falls on pixel (128, 384), and a later call on a
    // pixel already met is left out. The order of the calls is kept, because the records are
    // compared one by one.
    for (const auto& [x, y] : calls) {
        const std::pair<long, long> pixel{static_cast<long>(std::floor(x / 100 * 640)), static_cast<long>(std::floor((1 - y / 100) * 480))};
        if (std::find(first_on_pixel.begin(), first_on_pixel.end(), pixel) != first_on_pixel.end()) continue;
        first_on_pixel.push_back(pixel);
        kept_calls.emplace_back(x, y);
    }
    // The segment holds one primitive for the batch, but primitives_of gives a record for each
    // marker kept in it, which is why the two sizes differ.
    const auto markers = qeltest::primitives_of(c.segment(), PrimitiveKind::marker);
    ASSERT_EQ(markers.size(), kept_calls.size());
    ASSERT_LT(markers.size(), calls.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // each kept marker reads as the lone call's record: its own arguments and shape
        ASSERT_EQ(markers[i]->arguments, (std::vector<double>{kept_calls[i].first, kept_calls[i].second, 2, static_cast<double>(black)}))
            << i;
        // The symbol's size is a percentage of the page height in both directions: 2% of 480 is
        // 9.6 pixels, so each arm is 4.8 long. The first plus runs from 123.2 to 132.8 across its
        // centre at 128.
        const double cx = kept_calls[i].first / 100 * 640, cy = (1 - kept_calls[i].second / 100) * 480, h = 2.0 / 100 * 480 / 2;
        ASSERT_EQ(markers[i]->paths, (std::vector<std::vector<double>>{{cx - h, cy, cx + h, cy}, {cx, cy - h, cx, cy + h}})) << i;
    }
    // another colour on the same pixel: a batch of its own, drawn; then black again after it
    ASSERT_EQ(c.r.ggpmark(0, calls[0].first, calls[0].second, "PLUS    ", 2, red), 0);
    ASSERT_EQ(c.r.ggpmark(0, calls[0].first, calls[0].second, "PLUS    ", 2, black), 0);
    ASSERT_EQ(c.r.ggpmark(0, calls[0].first, calls[0].second, "PLUS    ", 2, black), 0);
    // another symbol, and a line in between
    ASSERT_EQ(c.r.ggpmark(0, calls[0].first, calls[0].second, "X       ", 2, black), 0);
    ASSERT_EQ(c.r.ggdraw(0, 0, 0, 1, 1, 1, black), 0);
    ASSERT_EQ(c.r.ggpmark(0, calls[0].first, calls[0].second, "X       ", 2, black), 0);
    // Six primitives: the curve's batch, the red one, the black one after it, the first X, the
    // line and the second X. The repeated black plus joins the batch before it and is dropped, so
    // four markers are added to those of the curve.
    EXPECT_EQ(c.segment().primitives.size(), 6u);
    EXPECT_EQ(qeltest::primitives_of(c.segment(), PrimitiveKind::marker).size(), kept_calls.size() + 4);
    // the recording device writes each marker as a lone call's line
    const std::string text = qelhost::recording_text(c.segment());
    // The four later markers and the line account for the 5; the recording has one line besides
    // those of the primitives.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), 1 + kept_calls.size() + 5);
    qeltest::PngImage png = c.close_png();
    const int cx = static_cast<int>(calls[0].first / 100 * 640), cy = static_cast<int>((1 - calls[0].second / 100) * 480);
    EXPECT_TRUE(png.ink(cx, cy)) << "the last marker drawn on that pixel shows";
    const auto last = kept_calls.back();
    EXPECT_TRUE(png.ink(static_cast<int>(last.first / 100 * 640), static_cast<int>((1 - last.second / 100) * 480)));
}

// ---------------------------------------------------------------------------------------
// the recording
// ---------------------------------------------------------------------------------------

TEST(GfxRecording, TurnedTextExtents)
{
    Canvas c;
    const double a = 480.0 / 640.0;
    float corners[8];
    const std::string text = "Capability";
    qel::TextSpec flat = text_spec(c, text.c_str(), 50, 50, 4, qel::text_start);
    flat.extent = corners;
    ASSERT_EQ(c.r.ggstrl(0, &flat), 0);
    // Kept apart because the second measurement writes into the same corners. The corners are x
    // and y pairs in the order lower left, lower right, upper right, upper left.
    const double width = flat.width, height = flat.height;
    EXPECT_NEAR(corners[2] - corners[0], width, 1e-5);
    EXPECT_NEAR(corners[5] - corners[3], height, 1e-5);

    // The spec holds only a pointer to these two values, so the array has to live until the spec
    // was last used.
    double angle[2];
    c.r.ggstxfm(90, 0, angle);
    qel::TextSpec turned = text_spec(c, text.c_str(), 50, 50, 4, qel::text_start);
    turned.extent = corners;
    turned.angle = angle;
    ASSERT_EQ(c.r.ggstrl(0, &turned), 0);
    // turned a quarter: across, the height times the aspect; up, the width over it
    EXPECT_NEAR(corners[0], 50, 1e-5);
    EXPECT_NEAR(corners[1], 50, 1e-5);
    // Percent across and percent up are different lengths on a 640 x 480 page. A width of 30% is
    // 192 pixels, which upright is 40% of 480, or 30 / 0.75; a height of 4% is 19.2 pixels, or 3%
    // across.
    EXPECT_NEAR(corners[3] - corners[1], width / a, 1e-4);   // LR above LL
    EXPECT_NEAR(corners[0] - corners[6], height * a, 1e-4);  // UL left of LL
    EXPECT_NEAR(corners[2], 50, 1e-4);
}

TEST(GfxRecording, BadCoordinatesColoursAndTexts)
{
    Canvas c;
    const double nan_value = std::nan("");
    const int black = c.colour("BLACK   ");
    // A coordinate that is not finite is no error to the caller: the call returns 0, the line is
    // recorded as dropped, and the note is written for the first one only.
    EXPECT_EQ(c.r.ggdraw(0, nan_value, 1, 2, 3, 1, black), 0);
    EXPECT_EQ(c.r.ggdraw(0, 1, INFINITY, 2, 3, 1, black), 0);
    EXPECT_EQ(c.notes(322), 1) << "one note per step";
    EXPECT_EQ(qeltest::primitives_of(c.segment(), PrimitiveKind::dropped).size(), 2u);

    // far beyond the page: cut back in doubles, still crossing the page
    ASSERT_EQ(c.r.ggdraw(0, -1e12, 50, 1e12, 50, 1, black), 0);
    const auto* line = qeltest::primitives_of(c.segment(), PrimitiveKind::line).back();
    ASSERT_EQ(line->paths.size(), 1u);
    // The ends are cut to one page width beyond either side, -640 and 640 + 640 = 1280, so the
    // line still covers the whole page at its height.
    EXPECT_EQ(line->paths[0][0], -640);
    EXPECT_EQ(line->paths[0][2], 1280);
    EXPECT_EQ(line->paths[0][1], 240);

    // colours: the same name the same number, the hex form, BLANK, NONE, unknown names
    EXPECT_EQ(c.colour("red     "), c.colour("RED     "));
    EXPECT_EQ(qelhost::colour_rgb(c.g, c.colour("_E0E0E0 ")), (qelhost::Rgb{0xE0, 0xE0, 0xE0}));
    EXPECT_EQ(qelhost::colour_rgb(c.g, c.colour("BLANK   ")), (qelhost::Rgb{255, 255, 255}));
    EXPECT_LT(c.colour("NONE    "), 0);
    // An unknown name falls back to number 1, which is black as the lookup below shows. Asking
    // twice checks that the note is not repeated.
    EXPECT_EQ(c.colour("NOSUCH  "), 1);
    EXPECT_EQ(c.colour("NOSUCH  "), 1);
    EXPECT_EQ(c.notes(320), 1);
    char name[8];
    // The reverse of ggcnum. It fills eight characters with no terminator, so the string is built
    // with an explicit length. Number 12 still has a name, and 13 is refused.
    ASSERT_EQ(c.r.ggcnum5(1, name), 0);
    EXPECT_EQ(std::string(name, 8), "BLACK   ");
    ASSERT_EQ(c.r.ggcnum5(12, name), 0);
    EXPECT_EQ(std::string(name, 8), "NAVY    ");
    EXPECT_NE(c.r.ggcnum5(13, name), 0);

    // texts: controls blanked, invalid UTF-8 replaced, never markup
    const std::string raw = std::string("<b>&\x01") + "\xFF" + "ok";
    // The control character becomes a blank, and the single byte FF, which is not valid UTF-8,
    // becomes the three bytes of U+FFFD. The angle brackets and the ampersand stay as they are.
    qel::TextSpec spec = text_spec(c, raw.c_str(), 10, 10, 3, qel::text_start);
    ASSERT_EQ(c.r.ggstr(0, &spec), 0);
    EXPECT_EQ(qeltest::primitives_of(c.segment(), PrimitiveKind::text).back()->text, "<b>& \xEF\xBF\xBDok");
    // unknown patterns fill solid after one note
    EXPECT_EQ(c.r.ggfill(0, 1, 1, 2, 2, "X3      ", black, 0, 0, 1, 1), 0);
    EXPECT_TRUE(qeltest::primitives_of(c.segment(), PrimitiveKind::rectangle).back()->fill);
    EXPECT_EQ(c.notes(321), 1);
}

TEST(GfxRecording, CellsAndUnits)
{
    Canvas c;
    const double cw = c.state->cell_width, ch = c.state->cell_height;
    struct Case {
        double value;
        int axis, mode;
        double expected;
    };
    // Mode 0 rounds down to whole cells and mode 1 rounds up. The last two cases lie a rounding
    // error away from 3 cells: they must give 3, not 4 when rounding up or 2 when rounding down.
    const Case cases[] = {
        {3.3 * cw, 1, 0, 3 * cw},
        {3.3 * cw, 1, 1, 4 * cw},
        {3 * ch + 1e-12, 2, 1, 3 * ch},
        {3 * ch - 1e-12, 2, 0, 3 * ch},
    };
    for (const Case& k : cases) EXPECT_NEAR(c.r.ggcell(0, k.value, k.axis, k.mode), k.expected, 1e-12) << k.value;
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_cells, 2, 2), 2 * ch, 1e-12);
    // The page is 640 pixels at 96 to the inch, 6.67 inches wide, so half of that has to come out
    // as 50 percent.
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_inches, 1, 640.0 / 96 / 2), 50, 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_percent, 1, 12.5), 12.5, 1e-12);
    // the rest of the unit letters " PCILDTA": 2.54 cm and 72 points make an inch, a pixel
    // is one device unit of the 640 x 480 page, A is percent again; codes past them are cells
    const double inch_across = c.r.ggl2pct(0, qel::unit_inches, 1, 1);
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_centimetres, 1, 2.54), inch_across, 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_points, 2, 72), c.r.ggl2pct(0, qel::unit_inches, 2, 1), 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_pixels, 1, 64), 10, 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_pixels, 2, 48), 10, 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, qel::unit_percent_too, 2, 7), 7, 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, -1, 2, 2), 2 * ch, 1e-12);
    EXPECT_NEAR(c.r.ggl2pct(0, 9, 1, 2), 2 * cw, 1e-12);
    char unit[8];
    EXPECT_NEAR(c.r.ggpct2l(qel::unit_centimetres, 1, inch_across, unit), 2.54, 1e-12);
    EXPECT_EQ(std::string(unit, 8), "CM      ");
    // The way back from percent to a unit, which also returns the unit's name, blank-filled to
    // eight characters without a terminator. Half the height is 240 pixels, and 240 / 96 = 2.5
    // inches.
    EXPECT_NEAR(c.r.ggpct2l(qel::unit_inches, 2, 50, unit), 2.5, 1e-12);
    EXPECT_EQ(std::string(unit, 8), "IN      ");
    EXPECT_NEAR(c.r.ggpct2l(qel::unit_cells, 1, 4 * cw, unit), 4, 1e-12);
}

TEST(GfxRecording, TitlesAndFootnotesFillTheRowsReservedForThem)
{
    Canvas c;
    c.session.titles()[1] = "Widths of three lots";
    c.session.titles()[2] = std::string(4000, 'W');  // far wider than the page: clipped, not refused
    c.session.footnotes()[1] = "Test data <b>&amp;";
    double area[4];
    // ggphdrl reports the area left free and ggphdr draws the texts; both get the same BY line, so
    // that the rows reserved match those drawn. The recorded order is the titles, the BY line,
    // then the footnote.
    ASSERT_EQ(c.r.ggphdrl(0, area, 5, "lot=A"), 0);
    ASSERT_EQ(c.r.ggphdr(0, 5, "lot=A"), 0);
    const auto texts = qeltest::primitives_of(c.segment(), PrimitiveKind::text);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0]->text, "Widths of three lots");
    EXPECT_EQ(texts[2]->text, "lot=A");
    EXPECT_EQ(texts[3]->text, "Test data <b>&amp;");
    // each baseline lies inside the band the page area left free: titles and the BY line
    // above its top, the footnote below its bottom
    for (int i = 0; i < 3; ++i) {
        // Paths are in pixels from the top, the area in percent from the bottom: a baseline at
        // pixel 48 is at 90%. Elements 1 and 3 of the area are its lower and upper edge.
        const double baseline = 100 - texts[static_cast<std::size_t>(i)]->paths[0][1] / 480 * 100;
        EXPECT_GT(baseline, area[3]) << i;
    }
    EXPECT_LT(100 - texts[3]->paths[0][1] / 480 * 100, area[1]);
    EXPECT_GT(area[1], 0);
    qeltest::PngImage png = c.close_png();
    EXPECT_GT(png.ink_box(0, 0, 639, static_cast<int>((100 - area[3]) / 100 * 480) - 1)[0], -1) << "ink in the title rows";
    EXPECT_GT(png.ink_box(0, static_cast<int>((100 - area[1]) / 100 * 480) + 1, 639, 479)[0], -1) << "ink in the footnote row";
}

// ---------------------------------------------------------------------------------------
// files and failures
// ---------------------------------------------------------------------------------------

TEST(GfxFiles, SvgAndPdfPagesOfPoints)
{
    for (const char* device : {"SVG", "PDF"}) {
        Canvas c(device);
        const std::string title = "Widths & <lots>";
        ASSERT_EQ(c.r.ggfill(0, 0, 0, 50, 50, "S       ", c.colour("_E0E0E0 "), 0, 0, 1, 1), 0);
        qel::TextSpec spec = text_spec(c, title.c_str(), 50, 90, 5, qel::text_centre);
        ASSERT_EQ(c.r.ggstr(0, &spec), 0);
        ASSERT_EQ(c.r.ggcseg(0), 0) << c.log.str();
        const std::string file = c.segment().file;
        ASSERT_TRUE(fs::exists(file)) << file;
        if (std::string(device) == "SVG") {
            EXPECT_EQ(fs::path(file).extension(), ".svg");
            // Since run() drops the exit status, the shell prints it. The exact comparison also
            // fails on any message from xmllint.
            EXPECT_EQ(run("xmllint --noout '" + file + "' 2>&1; echo rc=$?"), "rc=0\n");
            std::ifstream in(file);
            std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The page is 640 x 480 pixels at 96 to the inch; in points, 72 to the inch, that is
            // 480 x 360.
            EXPECT_NE(svg.find("width=\"480pt\""), std::string::npos);
            EXPECT_NE(svg.find("height=\"360pt\""), std::string::npos);
            EXPECT_EQ(svg.find("lots"), std::string::npos) << "texts are outlines only";
            EXPECT_EQ(svg.find("<text"), std::string::npos);
        } else {
            const std::string info = run("pdfinfo '" + file + "'");
            EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
            EXPECT_NE(info.find("480 x 360 pts"), std::string::npos) << info;
            const std::string stem = (c.folder.path / "raster").string();
            // At 96 dots per inch the 480 points become 640 pixels again, so the PDF can be probed
            // at the same positions as a PNG. With -singlefile the output is the stem plus ".png",
            // without a page number.
            run("pdftoppm -r 96 -png -singlefile '" + file + "' '" + stem + "'");
            qeltest::PngImage png;
            ASSERT_TRUE(png.load(stem + ".png"));
            EXPECT_EQ(png.width, 640);
            EXPECT_TRUE(png.near(100, 400, 0xE0E0E0));
            EXPECT_TRUE(png.near(2, 2, 0xFFFFFF));
            EXPECT_GT(png.ink_box(200, 20, 440, 60)[0], 0) << "the title is drawn";
        }
    }
}

// A page with every kind of primitive in every format; QEL_KEEP_GRAPHS=DIR keeps the files
// for a look by eye.
TEST(GfxFiles, SamplePageInEveryFormat)
{
    for (const char* device : {"PNG", "SVG", "PDF"}) {
        Canvas c(device);
        const int black = c.colour("BLACK   "), frame = c.colour("_E0E0E0 "), bars = c.colour("LIBLUE  ");
        ASSERT_EQ(c.r.ggfill(0, 12, 15, 95, 85, "S       ", frame, 1, black, 1, 1), 0);
        const double heights[] = {10, 25, 45, 60, 40, 20, 8};
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ(c.r.ggfill(0, 16 + 11.0 * i, 15, 25 + 11.0 * i, 15 + heights[i], "S       ", bars, 1, black, 1, 1), 0);
        c.state->line_width = 2;
        ASSERT_EQ(c.r.ggdraw(0, 20, 15, 20, 85, 2, c.colour("RED     ")), 0);
        ASSERT_EQ(c.r.ggdraw(0, 90, 15, 90, 85, 2, c.colour("RED     ")), 0);
        ASSERT_EQ(c.r.ggdraw(0, 55, 15, 55, 85, 5, c.colour("GREEN   ")), 0);
        c.state->line_width = 1;
        std::vector<double> x, y;
        // The 101 points run from x 12 to 95, the frame's sides, with the peak of 15 + 62 = 77 at
        // i = 50, below the frame's top at 85.
        for (int i = 0; i <= 100; ++i) {
            x.push_back(12 + 0.83 * i);
            y.push_back(15 + 62 * std::exp(-std::pow((i - 50) / 18.0, 2) / 2));
        }
        ASSERT_EQ(c.r.ggpline(0, 101, x.data(), y.data(), 1, c.colour("BLUE    ")), 0);
        for (int i = 0; i <= 8; ++i) {
            ASSERT_EQ(c.r.ggdraw(0, 12 + 83.0 * i / 8, 15, 12 + 83.0 * i / 8, 13.5, 1, black), 0);
            const std::string label = std::to_string(10 + i);
            qel::TextSpec tick = text_spec(c, label.c_str(), 12 + 83.0 * i / 8, 9.5, 3.5, qel::text_centre);
            ASSERT_EQ(c.r.ggstr(0, &tick), 0);
        }
        qel::TextSpec title = text_spec(c, "Widths of three lots", 50, 92, 5, qel::text_centre);
        ASSERT_EQ(c.r.ggstr(0, &title), 0);
        double angle[2];
        c.r.ggstxfm(90, 0, angle);
        qel::TextSpec side = text_spec(c, "Percent", 5, 50, 4, qel::text_centre);
        side.angle = angle;
        ASSERT_EQ(c.r.ggstr(0, &side), 0);
        qel::TextSpec note = text_spec(c, "LSL   Target   USL", 95, 3, 3, qel::text_end);
        ASSERT_EQ(c.r.ggstr(0, &note), 0);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(c.r.ggpmark(0, 30 + 10.0 * i, 80, i % 2 ? "DIAMOND " : "CIRCLE  ", 3, black), 0);
        ASSERT_EQ(c.r.ggcseg(0), 0) << c.log.str();
        const std::string file = c.segment().file;
        if (const char* keep = std::getenv("QEL_KEEP_GRAPHS")) {
            // Errors of the copy go into ec and are not looked at, so a folder that cannot be
            // written does not fail the test.
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(file, fs::path(keep) / ("sample" + fs::path(file).extension().string()), fs::copy_options::overwrite_existing,
                          ec);
        }
        if (std::string(device) == "PNG") {
            qeltest::PngImage png;
            ASSERT_TRUE(png.load(file));
            EXPECT_TRUE(png.near(2, 2, 0xFFFFFF));
            // This pixel is x 93.75%, y 68.75%: right of the last bar, which ends at 91, and of
            // the red line at 90, and far above the curve's tail.
            EXPECT_TRUE(png.near(600, 150, 0xE0E0E0)) << "frame fill under nothing else";
            EXPECT_GT(png.ink_box(200, 20, 440, 48)[0], 0) << "title row";
        }
    }
}

TEST(GfxFiles, FailedWritesLeaveNoFileAndRecordDevicesWriteTheRecording)
{
    {
        Canvas c;
        // Makes the close fail on request. The catalog's folder exists by then and must be empty
        // afterwards, with no partial file left.
        c.session.test_control().fail_ggcseg = true;
        EXPECT_EQ(c.r.ggcseg(0), 1);
        EXPECT_TRUE(fs::is_empty(c.folder.path / "GSEG"));
    }
    {
        Canvas c;
        ASSERT_EQ(c.r.ggdraw(0, 0, 0, 100, 100, 1, 1), 0);
        std::error_code ec;
        // Takes the folder away while the segment is open, so the failure comes from the file
        // system itself. The close has to report it once and must not create the folder again.
        fs::remove_all(c.folder.path / "GSEG", ec);
        EXPECT_EQ(c.r.ggcseg(0), 1);
        EXPECT_EQ(c.notes(323), 1);
        EXPECT_FALSE(fs::exists(c.folder.path / "GSEG"));
    }
    {
        Canvas c("TESTHW");
        ASSERT_EQ(c.r.ggdraw(0, 0, 0, 100, 50, 3, c.colour("RED     ")), 0);
        ASSERT_EQ(c.r.ggcseg(0), 0);
        std::ifstream in(c.segment().file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("line ggdraw args 0 0 100 50 3"), std::string::npos) << text;
        EXPECT_NE(text.find("stroke #FF0000 type 3"), std::string::npos) << text;
    }
    {
        // too large a graphics area
        Canvas c;
        // A second state in the same session, because the Canvas has already initialised its own.
        // The size is set together with the flag that marks it as given, both before gginit, which
        // has to refuse it.
        qel::GraphicsState* big = c.r.ggznew(c.session.gcb()->task);
        big->hsize = 200;
        big->flags |= qel::graphics_hsize_given;
        EXPECT_NE(c.r.gginit(big), 0);
        EXPECT_EQ(c.notes(325), 1);
    }
}

}  // namespace
