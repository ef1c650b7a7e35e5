// ANNOTATE= data sets on a recorded panel: the host interpreter's coordinate systems and
// operations, the percent-to-quantile copy of probability plots (ROTATE, the key cell's
// parameters, rewinding, the temporary copy removed), and bad or hostile data sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "qelhost/data/datasets.h"
#include "qelhost/data/services.h"
#include "tests/support/element_page.h"

namespace {

using qelhost::PrimitiveKind;
using qeltest::ElementPage;

constexpr int flag_rotate = 60;

// A page whose panel has an annotate data set LIB.ANNO with the given CSV text.
struct AnnotatedPage : ElementPage {
    qel::DataSet* anno = nullptr;
    AnnotatedPage(qel::PlotKind kind, const std::string& csv) : ElementPage(kind)
    {
        std::ofstream(folder.path / "anno.csv") << csv;
        host.session.data().libraries["LIB"] = folder.path.string();
        std::string error;
        anno = qelhost::open_input_data_set(host.session, "LIB", "ANNO", &error);
        EXPECT_NE(anno, nullptr) << error;
        request.statement_annotate = anno;
        request.annotate_with_graphics = 1;
        values({{1, 1}, {2, 1}});
    }
    const qelhost::Primitive* text(const std::string& t)
    {
        for (const auto* p : of(PrimitiveKind::text))
            if (p->text == t) return p;
        return nullptr;
    }
    int count(const std::string& t)
    {
        int n = 0;
        for (const auto* p : of(PrimitiveKind::text)) n += p->text == t;
        return n;
    }
};

TEST(Annotate, SystemsAndOperationsOnAHistogramPanel)
{
    // data axis 0..10 over the frame 20..80; vertical 0..10 over 20..70
    AnnotatedPage p(qel::plot_histogram,
                    "FUNCTION,X,Y,XSYS,YSYS,TEXT,COLOR,SIZE\n"
                    "LABEL,5,50,2,1,data,,\n"  // x(5) = 50, half the frame height up
                    "MOVE,1,1,3,3,,,\n"        // graphics-area percent
                    "DRAW,99,99,3,3,,RED,\n"
                    "SYMBOL,0,100,1,1,STAR,BLUE,4\n"  // the frame's top left corner
                    "LABEL,5,5,8,2,lost,,\n"          // an unknown system
                    "EXEC,5,5,2,2,/bin/sh,,\n");      // an unknown operation
    p.axes(0, 10, 2, 0, 10, 2);
    qel::unigano(&p.context, &p.request, &p.cell);
    const auto* label = p.text("data");
    ASSERT_NE(label, nullptr);
    EXPECT_NEAR(label->arguments[0], 50, 1e-5);
    EXPECT_NEAR(label->arguments[1], 45, 1e-5);
    const auto lines = p.of(PrimitiveKind::line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->arguments, (std::vector<double>{1, 1, 99, 99, 1, lines[0]->arguments[5]}));
    EXPECT_EQ(lines[0]->colour, (qelhost::Rgb{255, 0, 0}));
    const auto marks = p.of(PrimitiveKind::marker);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NEAR(marks[0]->arguments[0], 20, 1e-9);
    EXPECT_NEAR(marks[0]->arguments[1], 70, 1e-9);
    EXPECT_EQ(p.text("lost"), nullptr);
    EXPECT_EQ(p.text("/bin/sh"), nullptr);
    EXPECT_NE(p.ids().find("1/330"), std::string::npos);
    EXPECT_NE(p.ids().find("1/331"), std::string::npos);
}

TEST(Annotate, ProbabilityPercentsBecomeQuantiles)
{
    // normal probability axis from qnorm(0.01) to qnorm(0.99) over the frame 20..80
    const double q99 = 2.3263478740408408;
    struct Case {
        const char* what;
        bool rotate;
        const char* csv;
        double x, y;  // where the label lands
    } cases[] = {
        {"50 percent is the quantile 0", false, "X,Y,XSYS,YSYS,TEXT\n50,50,2,1,here\n", 50, 45},
        {"97.5 percent", false, "X,Y,XSYS,YSYS,TEXT\n97.5,0,2,1,here\n", 20 + (1.959963984540054 + q99) / (2 * q99) * 60, 20},
        {"ROTATE maps Y, not X", true, "X,Y,XSYS,YSYS,TEXT\n50,2.5,1,2,here\n", 50, 20 + (-1.959963984540054 + q99) / (2 * q99) * 50},
        {"no system 2: drawn as given", false, "X,Y,XSYS,YSYS,TEXT\n50,50,1,1,here\n", 50, 45},
    };
    for (const Case& k : cases) {
        AnnotatedPage p(qel::plot_probability, k.csv);
        p.request.distribution_code = 0;
        if (k.rotate) {
            p.flag(flag_rotate);
            p.request.rotate = 1;
            p.axes(0, 10, 2, -q99, q99, 1);
        } else {
            p.axes(-q99, q99, 1, 0, 10, 2);
        }
        qel::unigano(&p.context, &p.request, &p.cell);
        // the data set is rewound: a second panel draws it again
        qel::unigano(&p.context, &p.request, &p.cell);
        EXPECT_EQ(p.count("here"), 2) << k.what;
        const auto* label = p.text("here");
        ASSERT_NE(label, nullptr) << k.what;
        EXPECT_NEAR(label->arguments[0], k.x, 1e-4) << k.what;
        EXPECT_NEAR(label->arguments[1], k.y, 1e-4) << k.what;
        // the temporary copies are gone from WORK
        const std::string work = qelhost::library_folder(p.host.session, "WORK");
        int files = 0;
        // (but the run's lock, its mark in the folder)
        for (const auto& f : std::filesystem::directory_iterator(work)) files += f.path().filename().string().rfind(".qelrun.", 0) != 0;
        EXPECT_EQ(files, 0) << k.what;
    }
}

TEST(Annotate, BadDataSets)
{
    struct Case {
        const char* what;
        const char* csv;
        const char* id;  // "" none
        bool drawn;
    } cases[] = {
        {"three variables", "X,Y,XSYS\n50,50,2\n", "189/338", false},
        {"no YSYS", "X,Y,XSYS,TEXT\n50,50,2,here\n", "308/281", false},
        {"system 8 on the mapped axis", "X,Y,XSYS,YSYS,TEXT\n50,50,8,1,here\n", "", false},
        {"a percent of 0 has no quantile", "X,Y,XSYS,YSYS,TEXT\n0,50,2,1,here\n", "1/333", false},
    };
    for (const Case& k : cases) {
        AnnotatedPage p(qel::plot_probability, k.csv);
        p.axes(-2, 2, 1, 0, 10, 2);
        qel::unigano(&p.context, &p.request, &p.cell);
        EXPECT_EQ(p.text("here") != nullptr, k.drawn) << k.what;
        if (*k.id) {
            EXPECT_NE(p.ids().find(k.id), std::string::npos) << k.what << " " << p.ids();
        }
    }
}

TEST(Annotate, HostileRowsAreSkippedOrDrawnAsText)
{
    AnnotatedPage p(qel::plot_histogram,
                    "FUNCTION,X,Y,XSYS,YSYS,TEXT,SIZE,ANGLE\n"
                    "LABEL,1e300,50,3,3,huge,,\n"
                    "LABEL,.,50,3,3,missing,,\n"
                    "LABEL,50,50,3,3,<b>bold</b> & 'q',1e9,1e300\n"
                    "DRAW,1e308,-1e308,3,3,,,\n"
                    "SYMBOL,50,50,3,3,../../etc/passwd,,\n");
    p.axes(0, 10, 2, 0, 10, 2);
    qel::unigano(&p.context, &p.request, &p.cell);
    EXPECT_EQ(p.text("huge"), nullptr);
    EXPECT_EQ(p.text("missing"), nullptr);
    const auto* markup = p.text("<b>bold</b> & 'q'");
    ASSERT_NE(markup, nullptr);
    EXPECT_LE(markup->arguments[2], 50);
    EXPECT_NE(p.ids().find("1/333"), std::string::npos);
}

// A normal probability page composed by hand: the percent axis with its grid and PCTLMINOR
// ticks, the linear axis, and an annotate line and label at the median. QEL_KEEP_GRAPHS=DIR
// keeps the PNG for a look by eye.
TEST(ComposedPage, ProbabilityAxisWithAnnotation)
{
    AnnotatedPage p(qel::plot_probability,
                    "FUNCTION,X,Y,XSYS,YSYS,TEXT,COLOR\n"
                    "LABEL,50,92,2,1,median,BLUE\n"
                    "MOVE,50,0,2,1,,\n"
                    "DRAW,50,85,2,1,,RED\n");
    const double q99 = 2.3263478740408408;
    const std::vector<double> percents = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    p.request.percent_ticks = percents.data();
    p.request.percent_tick_count = 9;
    p.request.distribution_code = 0;
    p.request.grid = 1;
    p.flag(61);  // PCTLMINOR
    p.gd.colours.grid = qel::ggcnum("LIGRAY  ");
    p.axes(-q99, q99, 1, 10, 20, 2);
    p.gd.layout.widest_vertical_label = 2;
    qel::unigaxp(&p.context, &p.request, &p.cell);
    qel::unigano(&p.context, &p.request, &p.cell);
    ASSERT_EQ(qel::ggcseg(0), 0) << p.host.log.str();
    const std::string file = p.seg().file;
    if (const char* keep = std::getenv("QEL_KEEP_GRAPHS")) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy_file(file, std::filesystem::path(keep) / "composed_probability.png",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(file));
    auto px = [&](double x) { return static_cast<int>(x / 100 * png.width); };
    auto py = [&](double y) { return static_cast<int>((100 - y) / 100 * png.height); };
    // the annotate line at the quantile 0 (x 50), red over most of the frame height
    int red_rows = 0;
    for (int y = py(60); y <= py(25); ++y) {
        bool found = false;
        for (int dx = -1; dx <= 1; ++dx) {
            // a hairline on a pixel edge shares its red between two pixels
            const std::uint32_t c = png.at(px(50) + dx, y);
            found = found || (((c >> 16) & 0xFF) > 220 && ((c >> 8) & 0xFF) < 160 && (c & 0xFF) < 160);
        }
        red_rows += found;
    }
    EXPECT_GT(red_rows, (py(25) - py(60)) * 9 / 10);
    // the grid line of 25 percent at 20 + (qnorm(0.25) + q99) / (2 q99) x 60, light gray
    const double x25 = 20 + (-0.67448975019608171 + q99) / (2 * q99) * 60;
    bool grid = false;
    for (int dx = -1; dx <= 1; ++dx) grid = grid || png.near(px(x25) + dx, py(45), 0xD3D3D3, 40);
    EXPECT_TRUE(grid) << std::hex << png.at(px(x25), py(45));
    const auto t = p.texts();
    for (const char* s : {"1", "25", "50", "99", "median"}) EXPECT_NE(std::find(t.begin(), t.end(), s), t.end()) << s;
}

}  // namespace
