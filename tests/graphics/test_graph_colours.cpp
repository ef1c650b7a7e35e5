// Colours, line types and widths of a chart page, resolved from the plot statement's
// options and the device's colour list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "qelhost/gfx/services.h"
#include "records/plots.h"
#include "records/statements.h"
#include "tests/support/capab_step.h"

namespace {

using capabtest::has;
using capabtest::Step;

// Checks how plot options and the device's colours become the colours, line types, bar fills and
// curve symbols of a chart. resolve runs a step whose body builds its own request and GraphDest,
// opens the graphics state, calls unisymb, unigpat and unigcol in that order and copies the
// results into the caller's Resolved, which the tests compare after the step has ended. One test
// also asks the device directly for its second colour, and the last runs unisymb alone on a pool
// that refuses to allocate.
std::string colour_library() { return capabtest::library("graphcolours", {{"parts", "x\n1\n2\n3\n"}}); }

struct Resolved {
    qel::GraphColours colours{};
    qel::AxisDefinition horizontal{};
    // red and second are colour numbers on the same device, for comparison with the resolved ones.
    // symbol_rc starts at -1 so that a body that stops early does not look like the 0 of success.
    int red = 0, second = 0, symbol_rc = -1;
    std::vector<qel::SymbolRecord> curves;  // the curve entries unisymb made
    qel::BarZone zones[3]{};
};

// Runs unisymb and unigcol for the step's HISTOGRAM statement on the given device.
capabtest::StepRun resolve(const std::string& options, const std::string& device, Resolved* out, int pages = 1)
{
    static Resolved* target = nullptr;
    static int page_count = 1;
    target = out;
    page_count = pages;
    return capabtest::run(
        colour_library(), "data=lib.parts; var x; histogram x / " + options + ";",
        [](Step& s) {
            qel::ProcedureContext& c = s.context;
            qel::StatementNode* histogram = c.statements;
            while (histogram != nullptr && !qel::starts_with(histogram, "HISTOGRAM")) histogram = histogram->next;
            // A failed ASSERT leaves only the body: resolve still returns, and the caller sees a
            // Resolved with its initial values.
            ASSERT_NE(histogram, nullptr);
            static qel::PlotRequest request{};
            static qel::GraphDest gd{};
            // the request as the statement checks left it (curve counts), on our destination
            request = c.plot_request_count > 0 ? c.plot_requests[0] : qel::PlotRequest{};
            // Both objects are static, so current_request stays valid after the body returns. They
            // have to be filled afresh, or the symbols and colours of the previous run would carry
            // over into this one.
            gd = qel::GraphDest{};
            for (qel::AxisDefinition* a : {&gd.horizontal, &gd.vertical}) {
                for (char* name : {a->colour, a->tick_colour, a->minor_tick_colour, a->value_colour, a->label_colour})
                    std::memset(name, ' ', 8);
                a->line_type = -1;
                a->width = -1;
            }
            request.kind = qel::plot_histogram;
            request.statement = histogram;
            // unisymb, unigpat and unigcol receive only the context and reach gd through
            // current_request and this pointer.
            request.graph_destination = &gd;
            c.current_request = &request;
            qel::GraphicsState* state = qel::ggznew(qel::current_task());
            ASSERT_EQ(qel::gginit(state), 0);
            gd.state = state;
            target->symbol_rc = qel::unisymb(&c);
            qel::unigpat(&c);
            // Entries before curve_symbol_start do not belong to curves. The rest are copied
            // because the next run resets gd.
            for (int i = gd.curve_symbol_start; i < gd.symbol_count; ++i) target->curves.push_back(gd.symbols[i]);
            for (int p = 0; p < page_count; ++p) qel::unigcol(&c);
            target->colours = gd.colours;
            target->horizontal = gd.horizontal;
            std::memcpy(target->zones, gd.zones, sizeof gd.zones);
            target->red = qel::ggcnum("red     ");
            char name[8];
            qel::device_second_colour(name);
            target->second = qel::ggcnum(name);
        },
        true,
        [device](qelhost::Session& session) {
            session.graphics().device = device;
            // the host's plain definitions, without its output style
            session.set_option("GSTYLE", "0", nullptr);
        });
}

TEST(GraphColours, OptionTable)
{
    struct Case {
        const char* options;
        int grid_type;
        bool proportion_drawn;
        int href_type;
        bool noted_409;
    };
    // A grid type is held within 1 to 46, so 0 gives 1 and 60 gives 46 without a note, while
    // lhref=50 falls back to the default 2 and is noted. cprop=none gives a negative colour
    // number, which means not drawn.
    const Case cases[] = {
        {"lgrid=0", 1, true, 2, false},           {"lgrid=60", 46, true, 2, false}, {"lgrid=7 cprop=none", 7, false, 2, false},
        {"cprop=red lhref=5", 1, true, 5, false}, {"lhref=50", 1, true, 2, true},
    };
    for (const Case& k : cases) {
        Resolved r;
        capabtest::StepRun run = resolve(k.options, "PNG", &r, 3);
        EXPECT_EQ(r.symbol_rc, 0) << k.options;
        EXPECT_EQ(r.colours.grid_type, k.grid_type) << k.options;
        EXPECT_EQ(r.colours.proportion >= 0, k.proportion_drawn) << k.options;
        EXPECT_EQ(r.colours.href_type, k.href_type) << k.options;
        EXPECT_EQ(has(run.ids, "435/409"), k.noted_409) << k.options << " " << run.ids;
        // three pages, one note
        std::string words = " " + run.ids + " ";
        // The blanks around the list let the id match as a whole word at either end. Searching on
        // from first + 1 also finds a repeat right behind it that shares a blank: the first at 0,
        // the next at 8.
        std::size_t first = words.find(" 435/409 ");
        EXPECT_TRUE(first == std::string::npos || words.find(" 435/409 ", first + 1) == std::string::npos) << run.ids;
    }
    Resolved r;
    resolve("cprop=red cframe=_E0E0E0 ctext=blue cgrid=red", "PNG", &r);
    EXPECT_EQ(r.colours.proportion, r.red);
    EXPECT_EQ(r.colours.grid, r.red);
    // The default frame fill is the second colour, so a different number shows that cframe= was
    // used. ctext= sets label and value text together and reaches the axis definition too.
    EXPECT_NE(r.colours.frame, r.second);
    EXPECT_EQ(r.colours.label_text, r.colours.value_text);
    EXPECT_EQ(r.horizontal.label_colour_number, r.colours.value_text);
}

TEST(GraphColours, CurveSymbolsStepTheirLineTypesAndTakeTheLists)
{
    Resolved plain;
    resolve("normal(mu=1 2 3)", "PNG", &plain);
    ASSERT_EQ(plain.curves.size(), 3u);
    // without the style the n-th curve takes the n-th plain pattern (the plain definitions
    // from symbol 3 on, outside a session), several curves of one kind too: each its own
    for (std::size_t n = 0; n < plain.curves.size(); ++n) {
        qel::SymbolDefaults pattern{};
        qelhost::gfx_ggetsym(3 + static_cast<int>(n), &pattern);
        EXPECT_EQ(plain.curves[n].line_type, pattern.line_type) << n;
        for (std::size_t m = 0; m < n; ++m) EXPECT_NE(plain.curves[n].line_type, plain.curves[m].line_type) << m << " " << n;
    }

    Resolved listed;
    // Two colours serve three curves as red, blue, blue, and the single l= and w= values apply to
    // all three.
    resolve("normal(mu=1 2 3 color=red blue l=4 w=0)", "PNG", &listed);
    ASSERT_EQ(listed.curves.size(), 3u);
    EXPECT_EQ(std::string(listed.curves[0].colour, 8), "red     ");
    EXPECT_EQ(std::string(listed.curves[2].colour, 8), "blue    ") << "a short list repeats its last colour";
    for (const auto& curve : listed.curves) {
        EXPECT_EQ(curve.line_type, 4);
        EXPECT_EQ(curve.line_width, 0) << "a width that is not positive gives 0";
    }
}

TEST(GraphColours, BarZonesFromCfillAndTheDefaults)
{
    Resolved defaults;
    resolve("", "PNG", &defaults);
    for (const auto& zone : defaults.zones) {
        EXPECT_EQ(std::string(zone.pattern, 8), "E       ");
        EXPECT_EQ(std::string(zone.colour, 8), "BLACK   ");
    }
    Resolved filled;
    resolve("cfill=yellow", "PNG", &filled);
    for (const auto& zone : filled.zones) {
        EXPECT_EQ(std::string(zone.pattern, 8), "S       ") << "a colour without a pattern fills solid";
        EXPECT_EQ(std::string(zone.colour, 8), "yellow  ");
    }
    Resolved empty;
    // empty is taken as a pattern and not as a colour, so the zone is not filled solid as it is
    // with yellow.
    resolve("cfill=empty", "PNG", &empty);
    EXPECT_EQ(std::string(empty.zones[0].pattern, 8), "E       ");
}

TEST(GraphColours, SecondColourFollowsTheDeviceList)
{
    struct Case {
        const char* device;
        const char* second;
    };
    // colour 3 with four or more colours, 2 with two or three, else 1
    const Case cases[] = {{"PNG", "RED     "}, {"TEST3C", "BLUE    "}, {"TEST1C", "BLACK   "}};
    for (const Case& k : cases) {
        Resolved r;
        capabtest::StepRun first = resolve("", k.device, &r);
        SCOPED_TRACE(first.ids);
        // This run has no plot statement, so the body opens the graphics state itself. It reads
        // the colour's name, where resolve keeps only the number.
        static std::string name;
        capabtest::run(
            colour_library(), "data=lib.parts; var x;",
            [](Step&) {
                qel::GraphicsState* state = qel::ggznew(qel::current_task());
                ASSERT_EQ(qel::gginit(state), 0);
                char field[8];
                qel::device_second_colour(field);
                name.assign(field, 8);
            },
            true, [&k](qelhost::Session& session) { session.graphics().device = k.device; });
        EXPECT_EQ(name, k.second) << k.device;
        EXPECT_EQ(r.colours.frame, r.second) << "the frame fill defaults to the second colour on " << k.device;
    }
}

}  // namespace

namespace {

void* refuse_allocation(qel::MemoryPool*, std::size_t, int) { return nullptr; }
int release_nothing(qel::MemoryPool*, void*, int, int) { return 0; }

TEST(GraphColours, NoRoomForTheSymbolsIsReported)
{
    static int rc = -1;
    capabtest::run(colour_library(), "data=lib.parts; var x; histogram x;", [](Step& s) {
        qel::ProcedureContext& c = s.context;
        static qel::PlotRequest request{};
        static qel::GraphDest gd{};
        request = c.plot_requests[0];
        request.graph_destination = &gd;
        c.current_request = &request;
        qel::MemoryPool full{refuse_allocation, release_nothing, nullptr};
        // The pool has to be put back before the body returns, because the step still owns the
        // context and full is a local that ends with the body.
        qel::MemoryPool* kept = c.run_pool;
        c.run_pool = &full;
        rc = qel::unisymb(&c);
        c.run_pool = kept;
        EXPECT_EQ(gd.symbols, nullptr);
    });
    EXPECT_EQ(rc, 1);
}

}  // namespace
