// Graph destinations, the graphics library, device lookups and segments, run against the
// host's graphics services inside a capability step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/services.h"
#include "tests/support/capab_step.h"

namespace {

using capabtest::has;
using capabtest::Step;

// Runs graph destinations inside a capability step and checks what the calls leave behind. A body
// that needs one starts from destination_of, opens it with zqidest, picks an output with
// destination_index and unigini, may name a segment with unisgmt, record it with zqsgmt and hand
// over with zqpdest, and releases everything with zqdfree. The bodies capture nothing, so results
// leave them through static locals that are compared after the run. Open destinations, the device
// and forced failures come from a separate callback given to the same run.
std::string destination_library() { return capabtest::library("destinations", {{"parts", "x,g\n1,a\n2,b\n3,a\n4,b\n"}}); }

const char* const plain = "data=lib.parts; var x; histogram;";

// A graph destination for the step's output objects.
qel::GraphDest destination_of(Step& s)
{
    qel::GraphDest gd{};
    gd.output_destinations = s.context.output_instance;
    gd.output_manager = s.context.output_manager;
    // Value initialisation leaves zero bytes here, but the library name is a fixed field of eight
    // characters padded with blanks.
    std::memset(gd.catalog_library, ' ', 8);
    return gd;
}

std::function<void(qelhost::Session&)> with_destinations(std::vector<std::string> names, std::string device = "PNG")
{
    return [names, device](qelhost::Session& session) {
        session.graphics().destinations = names;
        session.graphics().device = device;
    };
}

TEST(GraphDestinations, MapKeysCatalogsAndSkippedDocument)
{
    static int opened, special, results[3];
    static bool underscore_key, raw_key;
    static std::string catalogs[2];
    auto body = [](Step& s) {
        qel::GraphDest gd = destination_of(s);
        opened = qel::zqidest(&gd);
        special = gd.special_device;
        void* found = nullptr;
        // The lookup reports through found, which stays null when the name is not a key. The
        // destination opened as HTML(x) is kept under HTML_x_, each parenthesis turned into an
        // underscore.
        qel::OutputAttribute find[] = {qel::attribute_text(qel::tag_name, qel::qdstxt("HTML_x_", -1)),
                                       qel::attribute_out(qel::tag_created, &found)};
        qel::output_call(gd.destinations_map, qel::method_collection_find, find);
        underscore_key = found != nullptr;
        found = nullptr;
        qel::OutputAttribute raw[] = {qel::attribute_text(qel::tag_name, qel::qdstxt("HTML(x)", -1)),
                                      qel::attribute_out(qel::tag_created, &found)};
        qel::output_call(gd.destinations_map, qel::method_collection_find, raw);
        raw_key = found != nullptr;
        for (int i = 0; i < 3; ++i) {
            gd.destination_index = i;
            results[i] = qel::unigini(&s.context, &gd);
            // catalogs has two elements, and index 2 is the document, for which unigini returns
            // destination_skipped. The name is taken by its length, not as a terminated string.
            if (i < 2) catalogs[i] = std::string(gd.catalog_name, gd.catalog_name_length);
        }
        qel::zqdfree(&gd);
        qel::zqdfree(&gd);  // a second release does nothing
    };
    auto run = capabtest::run(destination_library(), plain, body, true, with_destinations({"LISTING", "HTML(x)", "Document"}));
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(special, 0);
    EXPECT_TRUE(underscore_key);
    EXPECT_FALSE(raw_key);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], qel::destination_skipped);
    EXPECT_EQ(catalogs[0], "GSEG");
    // The catalog name keeps the parentheses that the map key loses, and is in upper case: HTML(x)
    // becomes HTML(X).
    EXPECT_EQ(catalogs[1], "HTML(X)");
}

TEST(GraphDestinations, SpecialDeviceUsesTheFirstDestinationOnly)
{
    static int opened, special, gini;
    static bool map_made;
    static std::string catalog;
    auto body = [](Step& s) {
        qel::GraphDest gd = destination_of(s);
        opened = qel::zqidest(&gd);
        special = gd.special_device;
        // With a special device no map is built, so code that looks into destinations_map has to
        // allow for null. unigini still works, with destination_index left at 0.
        map_made = gd.destinations_map != nullptr;
        gini = qel::unigini(&s.context, &gd);
        catalog.assign(gd.catalog_name, gd.catalog_name_length);
        qel::zqdfree(&gd);
    };
    auto run = capabtest::run(destination_library(), plain, body, true, with_destinations({"LISTING", "HTML"}, "TESTSPC"));
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(special, 1);
    EXPECT_FALSE(map_made);
    EXPECT_EQ(gini, 0);
    EXPECT_EQ(catalog, "GSEG");
}

TEST(GraphDestinations, NoOpenDestination)
{
    static int opened;
    auto run = capabtest::run(
        destination_library(), plain,
        [](Step& s) {
            qel::GraphDest gd = destination_of(s);
            // opened starts at 0 as a static, so 1012 afterwards also shows that the body ran
            // although the step itself ends with 1012.
            opened = qel::zqidest(&gd);
        },
        true, [](qelhost::Session& session) { session.graphics().destinations.clear(); });
    // the plot pass's own probe meets the missing destination first
    EXPECT_EQ(run.code, 1012);
    EXPECT_TRUE(has(run.ids, "580/18")) << run.ids;
    EXPECT_EQ(opened, 1012);
}

TEST(GraphDestinations, PageAreaShrinksByOneCell)
{
    static double area[2][4];
    static double cell_height;
    auto body = [](Step& s) {
        qel::GraphDest gd = destination_of(s);
        qel::zqidest(&gd);
        qel::unigini(&s.context, &gd);
        // Copied while the destination is still open, together with the cell height the
        // expectations are built from. The four values are left, bottom, right and top in percent
        // of the page.
        std::memcpy(area[0], s.context.page_area, sizeof area[0]);
        cell_height = gd.state->cell_height;
        qel::zqdfree(&gd);
    };
    capabtest::run(destination_library(), plain, body, true, with_destinations({"LISTING"}));
    // the whole page: only the bottom moves up
    EXPECT_DOUBLE_EQ(area[0][0], 0);
    EXPECT_DOUBLE_EQ(area[0][1], cell_height);
    EXPECT_DOUBLE_EQ(area[0][2], 100);
    EXPECT_DOUBLE_EQ(area[0][3], 100);
    // a title takes a row at the top: 1.25 times its height of 1.25 cells, and 0.4 of its
    // height between it and the page's edge
    capabtest::run(destination_library(), plain, body, true, [](qelhost::Session& session) {
        session.titles()[1] = "Bores";
        session.graphics().destinations = {"LISTING"};
    });
    // The title takes 1.65 x 1.25 = 2.0625 cells and the page one more, 3.0625 in all: a cell
    // height of 2 would put the top at 93.875. The second run has refilled both area and
    // cell_height, so the two sides describe the same page.
    EXPECT_DOUBLE_EQ(area[0][3], 100 - cell_height - (1.25 + 0.4) * 1.25 * cell_height);
}

TEST(GraphDestinations, LibraryFailuresSwitchDeviceGraphicsOff)
{
    // Each case makes one host service fail and names the message it must give; the return code
    // 1012 and device_graphics 0 are common to all three.
    struct Case {
        std::function<void(qelhost::Session&)> configure;
        const char* id;
    };
    const Case cases[] = {
        {[](qelhost::Session& s) { s.test_control().fail_gginit = true; }, "308/280"},
        {[](qelhost::Session& s) { s.set_failing_installs("QELDRANT"); }, "129/53"},
        {[](qelhost::Session& s) { s.test_control().fail_task_resources = true; }, "435/14"},
    };
    for (const Case& c : cases) {
        static int device_graphics;
        auto run = capabtest::run(
            destination_library(), plain, [](Step& s) { device_graphics = s.context.device_graphics; }, true, c.configure);
        EXPECT_EQ(run.code, 1012) << c.id << " " << run.ids;
        EXPECT_TRUE(has(run.ids, c.id)) << run.ids;
        EXPECT_EQ(device_graphics, 0);
    }
    // a graph catalog that cannot be opened ends the step
    auto run = capabtest::run(
        destination_library(), plain,
        [](Step& s) {
            qel::GraphDest gd = destination_of(s);
            qel::zqidest(&gd);
            qel::unigini(&s.context, &gd);
        },
        true, [](qelhost::Session& s) { s.test_control().fail_ggadcat = true; });
    EXPECT_EQ(run.code, 1012);
    EXPECT_TRUE(has(run.ids, "435/292")) << run.ids;
}

TEST(GraphDestinations, DeviceCacheKeepsFourAndRereadsChangedMembers)
{
    static int chain, cached, svg_uses[2];
    static bool png_gone, old_colour_name;
    static int old_colours;
    static bool bad_read;
    auto body = [](Step&) {
        // Five devices are looked up and the cache holds four, so the first, png, has been pushed
        // out once TESTOLD is in. It is searched for below in upper case, padded to eight
        // characters.
        for (const char* name : {"png     ", "SVG     ", "PDF     ", "TESTHW  ", "TESTOLD "}) qel::ggdvget(name);
        qelhost::Session* session = qelhost::Session::current();
        qel::GraphicsControlRecord* record = session->graphics().control.get();
        chain = 0;
        png_gone = true;
        for (qel::DeviceEntry* e = record->devices; e; e = e->next) {
            ++chain;
            if (std::memcmp(e->device_name, "PNG     ", 8) == 0) png_gone = false;
        }
        cached = record->cached_devices;
        const qel::DeviceDescription* old = qel::ggdvget("TESTOLD ");
        old_colours = old ? old->header.colour_count : -1;
        // The blank at index 255 shows that the colour name is padded through its 256th character,
        // and the first character that it is not empty.
        old_colour_name = old && old->colours && old->colours[0].name[255] == ' ' && old->colours[0].name[0] != ' ';
        // the same member date: a hit; a changed date: read again
        qel::ggdvget("SVG     ");
        // The lookup in the loop over the five names counts as the first use and this repeat as
        // the second, so the entry has a use count of 2.
        for (qel::DeviceEntry* e = record->devices; e; e = e->next)
            if (std::memcmp(e->device_name, "SVG     ", 8) == 0) svg_uses[0] = e->use_count;
        session->graphics().set_device_date("SVG", qelhost::device_member_date + 60);
        qel::ggdvget("SVG     ");
        // The changed member date makes the cached copy stale; the entry read again goes to the
        // head of the chain with its count starting over at 1. Any other entry at the head gives
        // -1 and fails the test.
        svg_uses[1] = record->devices && std::memcmp(record->devices->device_name, "SVG     ", 8) == 0 ? record->devices->use_count : -1;
        bad_read = qel::ggdvget("TESTBAD ") != nullptr;
    };
    auto run = capabtest::run(destination_library(), plain, body, true, with_destinations({"LISTING"}));
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(chain, 4);
    EXPECT_EQ(cached, 4);
    EXPECT_TRUE(png_gone);
    EXPECT_GT(old_colours, 0);
    EXPECT_TRUE(old_colour_name);
    EXPECT_EQ(svg_uses[0], 2);
    EXPECT_EQ(svg_uses[1], 1);
    EXPECT_TRUE(bad_read);  // read, with a note that it was not converted
    EXPECT_TRUE(has(run.ids, "214/14")) << run.ids;
}

TEST(GraphDestinations, SegmentsAreNamedRecordedAndHandedOver)
{
    static std::string entries[3];
    auto body = [](Step& s) {
        s.context.current_request = &s.context.plot_requests[0];
        s.context.current_name = {1, "x"};
        qel::GraphDest gd = destination_of(s);
        qel::zqidest(&gd);
        gd.destination_index = 0;
        qel::unigini(&s.context, &gd);
        for (auto& entry : entries) {
            char field[8];
            qel::unisgmt(&s.context, &gd, field);
            entry.assign(field, 8);
            qel::zqsgmt(&gd);
        }
        qel::zqpdest(&gd);
        qel::zqdfree(&gd);
    };
    auto run = capabtest::run(destination_library(), plain, body, true, with_destinations({"LISTING"}));
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(entries[0], "CAPABILI");
    // The first name already uses all eight characters, so a repeat gives up the last letter for a
    // number: CAPABILI, then CAPABIL1 and CAPABIL2.
    EXPECT_EQ(entries[1], "CAPABIL1");
    EXPECT_EQ(entries[2], "CAPABIL2");
}

TEST(GraphDestinations, HandOverListsEverySegmentButALaterDocument)
{
    static std::size_t segments_handed;
    static std::string label;
    auto body = [](Step& s) {
        s.context.current_request = &s.context.plot_requests[0];
        s.context.current_name = {1, "x"};
        qel::GraphDest gd = destination_of(s);
        qel::zqidest(&gd);
        for (int i = 0; i < 2; ++i) {
            gd.destination_index = i;
            // The second destination is the document, for which unigini returns non-zero. No
            // segment is named or recorded for it, which leaves the one from LISTING to hand over.
            if (qel::unigini(&s.context, &gd) != 0) continue;
            char field[8];
            qel::unisgmt(&s.context, &gd, field);
            qel::zqsgmt(&gd);
        }
        qel::zqpdest(&gd);
        qel::zqdfree(&gd);
        const auto& handed = qelhost::Session::current()->output().handed_graphs;
        // back() on an empty list is undefined, so a missing hand-over becomes 0 segments and an
        // empty label, which the expectations reject.
        segments_handed = handed.empty() ? 0 : handed.back().segments.size();
        label = handed.empty() ? "" : handed.back().label;
    };
    auto run = capabtest::run(destination_library(), plain, body, true, with_destinations({"LISTING", "DOCUMENT"}));
    EXPECT_EQ(run.code, 0) << run.ids;
    EXPECT_EQ(segments_handed, 1u);
    EXPECT_EQ(label, "Histogram of x");
}

}  // namespace
