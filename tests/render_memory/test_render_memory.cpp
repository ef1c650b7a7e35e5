// Memory shortage inside the report renderers (statistical graphs with insets, the HTML
// report, the graph data files), whose containers take their storage from operator new, not
// from the step's pools. This program replaces operator new: inside a renderer (see
// qelhost::RendererScope; or inside the program reader and the page that ends a step's
// listing, qelhost::ReaderScope) the N-th request throws std::bad_alloc. Every run must end
// with the memory message and a non-zero status, keep what earlier steps wrote, and leave no
// half-written file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/core/test_control.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

long renderer_requests = 0;  // requests made inside a renderer
long fail_at = 0;            // 0: none fails; else the renderer request that throws
bool in_reader = false;      // count the requests of the program reader and the step-end listing instead
bool in_step_end = false;    // count those of the step's end where its data sets are settled instead

bool renderer_request_fails()
{
    const int depth = in_step_end ? qelhost::TestControl::step_end_depth
                      : in_reader ? qelhost::TestControl::reader_depth
                                  : qelhost::TestControl::renderer_depth;
    if (depth <= 0) return false;
    ++renderer_requests;
    return fail_at > 0 && renderer_requests == fail_at;
}

void* take(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }

}  // namespace

void* operator new(std::size_t n)
{
    void* p = renderer_request_fails() ? nullptr : take(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return renderer_request_fails() ? nullptr : take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return renderer_request_fails() ? nullptr : take(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using qeltest::TempFolder;

const std::string data_folder = std::string(QEL_SOURCE_DIR) + "/tests/e2e/data";
const std::string earlier = "earlier version that a failed step must keep\n";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A table step, then a step whose histogram has an inside and two margin insets and writes
// OUT.stats; then a Q-Q plot step. OUT.stats and OUT.later start as earlier versions.
const std::string program = R"(
libname plant ')" + data_folder +
                            R"(';
proc capability data=plant.bore;
  var diam;
run;
proc capability data=plant.bore noprint;
  spec lsl=9 target=10 usl=11;
  var diam;
  output out=out.stats n=n mean=mean;
  histogram diam / normal;
  inset n mean std cpk / pos=ne header='Summary';
  inset normal(mu sigma) / pos=rm;
  inset min max / pos=tm ncols=2 gutter=6;
run;
proc capability data=plant.bore noprint;
  var diam;
  output out=out.later n=n;
  qqplot diam / normal(mu=est sigma=est);
run;
)";

struct ProgramRun {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    TempFolder out;
    int status = -1;

    // `spool`: each graph's SVG waits for the report in a file in the OUT folder
    explicit ProgramRun(long fault, const std::string& text = program, qelhost::GraphicsMode mode = qelhost::GraphicsMode::stat,
                        bool spool = false)
    {
        if (spool) session.output().svg_spool.folder = out.path.string();
        for (const char* set : {"stats", "later"}) {
            std::ofstream(out.path / (std::string(set) + ".csv")) << earlier;
            std::ofstream(out.path / (std::string(set) + ".schema")) << earlier;
        }
        session.data().libraries["OUT"] = out.path.string();
        qelhost::set_graphics_mode(session, mode);
        if (mode == qelhost::GraphicsMode::device) session.graphics().device = "SVG";
        session.graphics().gpath = (out.path / "graphs").string();
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        renderer_requests = 0;
        fail_at = fault;
        in_reader = mode == qelhost::GraphicsMode::none;
        status = runner.run(text);
        fail_at = 0;
        in_reader = false;
    }

    std::string ids() const
    {
        std::string text;
        for (const auto& m : session.messages()) text += std::to_string(m.catalog) + "/" + std::to_string(m.number) + " ";
        return text;
    }
    bool logged(int catalog, int number) const { return times_logged(catalog, number) > 0; }
    long times_logged(int catalog, int number) const
    {
        return std::count_if(session.messages().begin(), session.messages().end(),
                             [&](const auto& m) { return m.catalog == catalog && m.number == number; });
    }
    // files whose name says they were never finished
    std::vector<std::string> partial_files() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(out.path)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".part" || name.front() == '.') found.push_back(name);
        }
        return found;
    }
};

// The requests to fail: about `runs` of 1..count, evenly spread, the first and the last
// always among them.
std::vector<long> spread(long count, long runs)
{
    std::vector<long> picks;
    const long step = std::max(1L, count / runs);
    for (long n = 1; n <= count; n += step) picks.push_back(n);
    if (picks.back() != count) picks.push_back(count);
    return picks;
}

TEST(RendererMemory, GraphWithInsetsEndsTheStepWithTheMemoryMessage)
{
    long count = 0;
    std::string first_listing;
    // twice: the first run also fills caches that live as long as the process
    for (int clean_run = 0; clean_run < 2; ++clean_run) {
        ProgramRun clean(0);
        ASSERT_EQ(clean.status, 0) << clean.log.str();
        count = renderer_requests;
        first_listing = clean.listing.str();
        ASSERT_NE(read_file(clean.out.path / "stats.csv"), earlier);
    }
    ASSERT_GT(count, 50);
    // the first step's page, printed before any graph was drawn
    const std::string table_listing = first_listing.substr(0, first_listing.find('\f'));
    for (long n : spread(count, 60)) {
        ProgramRun run(n);
        SCOPED_TRACE("renderer request " + std::to_string(n) + " of " + std::to_string(count) + "\n" + run.log.str());
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.logged(1, 32)) << run.ids();
        EXPECT_EQ(run.listing.str().substr(0, table_listing.size()), table_listing);
        // the step that ran short (the histogram's or the Q-Q plot's) replaced nothing; the
        // other one ran
        const bool second_kept = read_file(run.out.path / "stats.csv") == earlier;
        const bool third_kept = read_file(run.out.path / "later.csv") == earlier;
        EXPECT_NE(second_kept, third_kept);
        EXPECT_EQ(read_file(run.out.path / "stats.schema") == earlier, second_kept);
        EXPECT_EQ(read_file(run.out.path / "later.schema") == earlier, third_kept);
        EXPECT_EQ(run.partial_files(), std::vector<std::string>{});
    }
}

// The HTML report and the graph data files are put together after the run: a shortage
// there says so, writes nothing half and keeps the earlier report.
TEST(RendererMemory, ReportAndGraphDataWritersSayTheShortage)
{
    struct Writer {
        const char* name;
        bool (*write)(qelhost::Session&, const fs::path&);
        const char* target;
    };
    const Writer writers[] = {
        {"HTML report",
         [](qelhost::Session& s, const fs::path& at) { return qelhost::write_html_report(s, (at / "report.html").string()); },
         "report.html"},
        {"graph data", [](qelhost::Session& s, const fs::path& at) { return qelhost::write_graph_data(s, (at / "data").string()); },
         "data"},
    };
    for (const Writer& w : writers) {
        for (bool spool : {false, true}) {
            SCOPED_TRACE(spool ? "SVG spooled" : "SVG kept");
            ProgramRun run(0, program, qelhost::GraphicsMode::stat, spool);
            ASSERT_EQ(run.status, 0) << run.log.str();
            const fs::path folder = run.out.path / "report";
            fs::create_directories(folder);
            renderer_requests = 0;
            ASSERT_TRUE(w.write(run.session, folder)) << w.name;
            const long count = renderer_requests;
            ASSERT_GT(count, 10) << w.name;
            fs::remove_all(folder);
            for (long n : spread(count, 40)) {
                SCOPED_TRACE(std::string(w.name) + ", request " + std::to_string(n) + " of " + std::to_string(count));
                fs::create_directories(folder);
                if (std::string(w.target) == "report.html") std::ofstream(folder / w.target) << earlier;
                const std::size_t messages = run.session.messages().size();
                renderer_requests = 0;
                fail_at = n;
                const bool written = w.write(run.session, folder);
                fail_at = 0;
                EXPECT_FALSE(written);
                ASSERT_EQ(run.session.messages().size(), messages + 1);
                EXPECT_EQ(run.session.messages().back().number, 14);
                if (std::string(w.target) == "report.html") {
                    EXPECT_EQ(read_file(folder / w.target), earlier);
                }
                EXPECT_EQ(run.partial_files(), std::vector<std::string>{});
                fs::remove_all(folder);
            }
        }
    }
}

// Two table steps with a footnote, so the page that ends each step's listing takes storage
// of its own, and global statements for the program reader. Run without graphics, whose
// requests the hook counts are the reader's and the listing's.
const std::string table_program = R"(
libname plant ')" + data_folder + R"(';
title 'Bore study';
footnote 'Measured in the shop';
axis1 order=(9 to 11 by 0.5) label=('Diameter');
proc capability data=plant.bore noprint;
  var diam;
  output out=out.stats n=n mean=mean;
run;
title2 'Second look';
proc capability data=plant.bore;
  var diam;
  output out=out.later n=n;
run;
)";

// A shortage while the program is read or while a step's listing page is ended says so
// once, makes the run fail and replaces no output data set with a partial one; a step
// before it keeps its output.
TEST(RendererMemory, ProgramReaderAndStepEndListingSayTheShortage)
{
    long count = 0;
    std::string clean_listing;
    for (int clean_run = 0; clean_run < 2; ++clean_run) {
        ProgramRun clean(0, table_program, qelhost::GraphicsMode::none);
        ASSERT_EQ(clean.status, 0) << clean.log.str();
        count = renderer_requests;
        clean_listing = clean.listing.str();
    }
    ASSERT_GT(count, 20);
    ProgramRun clean(0, table_program, qelhost::GraphicsMode::none);
    const std::string complete_stats = read_file(clean.out.path / "stats.csv");
    const std::string complete_later = read_file(clean.out.path / "later.csv");
    int reader_faults = 0, listing_faults = 0;
    for (long n : spread(count, 50)) {
        ProgramRun run(n, table_program, qelhost::GraphicsMode::none);
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(count) + "\n" + run.log.str());
        EXPECT_NE(run.status, 0);
        const long reader = run.times_logged(1, 15), listing = run.times_logged(1, 14);
        EXPECT_EQ(reader + listing, 1) << run.ids();
        reader_faults += reader > 0;
        listing_faults += listing > 0;
        const std::string stats = read_file(run.out.path / "stats.csv");
        const std::string later = read_file(run.out.path / "later.csv");
        EXPECT_TRUE(stats == earlier || stats == complete_stats);
        EXPECT_TRUE(later == earlier || later == complete_later);
        // the reader stops the program: nothing after the statement it could not read ran
        if (reader > 0 && stats == earlier) {
            EXPECT_EQ(later, earlier);
        }
        // the listing is the clean one as far as it goes, or lacks only a page's end
        if (reader > 0) {
            EXPECT_EQ(clean_listing.substr(0, run.listing.str().size()), run.listing.str());
        }
        EXPECT_EQ(run.partial_files(), std::vector<std::string>{});
    }
    EXPECT_GT(reader_faults, 0);
    EXPECT_GT(listing_faults, 0);
}

// A shortage while a step's data sets are settled at its end (an output put in place and
// noted) fails the run and drops what was not yet settled; the step after it still runs in
// full, with a data-set pool of its own (the first step's must not outlive that step).
TEST(RendererMemory, StepEndOfDataSetsSaysTheShortageAndTheNextStepRuns)
{
    in_step_end = true;
    long count = 0;
    std::string complete_stats, complete_later, clean_log;
    {
        ProgramRun clean(0, table_program, qelhost::GraphicsMode::none);
        ASSERT_EQ(clean.status, 0) << clean.log.str();
        count = renderer_requests;
        clean_log = clean.log.str();
        complete_stats = read_file(clean.out.path / "stats.csv");
        complete_later = read_file(clean.out.path / "later.csv");
    }
    ASSERT_GT(count, 2);
    int failed = 0;
    for (long n = 1; n <= count; ++n) {
        ProgramRun run(n, table_program, qelhost::GraphicsMode::none);
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(count) + "\n" + run.log.str());
        const std::string stats = read_file(run.out.path / "stats.csv");
        const std::string later = read_file(run.out.path / "later.csv");
        if (run.status == 0) {
            // a shortage recovered from leaves no trace
            EXPECT_EQ(run.log.str(), clean_log);
            EXPECT_EQ(stats, complete_stats);
            EXPECT_EQ(later, complete_later);
        } else {
            EXPECT_NE(run.log.str().find("memory"), std::string::npos);
            EXPECT_TRUE(stats == earlier || stats == complete_stats);
            EXPECT_TRUE(later == earlier || later == complete_later);
            ++failed;
        }
        // the first request is the first step's: the second step ran whole after it
        if (n == 1) {
            EXPECT_NE(run.status, 0);
            EXPECT_EQ(later, complete_later);
        }
        EXPECT_EQ(run.partial_files(), std::vector<std::string>{});
    }
    EXPECT_GT(failed, 0);
    in_step_end = false;
}

// Device graphics: a shortage while a graph segment's file is drawn ends that step with the
// memory message, leaves no half-drawn file and keeps the other steps' work.
TEST(RendererMemory, DeviceGraphicsEndTheStepWithTheMemoryMessage)
{
    long count = 0;
    for (int clean_run = 0; clean_run < 2; ++clean_run) {
        ProgramRun clean(0, program, qelhost::GraphicsMode::device);
        ASSERT_EQ(clean.status, 0) << clean.log.str();
        count = renderer_requests;
    }
    // cairo draws with storage of its own: few requests reach operator new
    ASSERT_GT(count, 2);
    for (long n : spread(count, 40)) {
        ProgramRun run(n, program, qelhost::GraphicsMode::device);
        SCOPED_TRACE("renderer request " + std::to_string(n) + " of " + std::to_string(count) + "\n" + run.log.str());
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.times_logged(1, 32), 1) << run.ids();
        EXPECT_TRUE(run.log.str().find("ended with return code 1016") != std::string::npos);
        // the step that ran short (the histogram's or the Q-Q plot's) replaced nothing
        const bool second_kept = read_file(run.out.path / "stats.csv") == earlier;
        const bool third_kept = read_file(run.out.path / "later.csv") == earlier;
        EXPECT_NE(second_kept, third_kept);
        EXPECT_EQ(run.partial_files(), std::vector<std::string>{});
    }
}

// A row of a table that runs short of memory (new columns, new texts, the next piece of a
// column) leaves the rows as they were; a row that gets its memory is whole.
TEST(RendererMemory, TableRowShortOfMemoryLeavesTheRowsAsTheyWere)
{
    using qelhost::CellValue;
    std::vector<std::vector<CellValue>> before;
    for (int i = 0; i < 8; ++i) before.push_back({{static_cast<double>(i), ""}, {0, "t" + std::to_string(i % 3)}});
    const std::vector<CellValue> wider = {{8, ""}, {0, "a text long enough to need storage of its own"}, {9, "new"}, {0, "newer"}};
    auto same = [](const qelhost::TableCells& cells, const std::vector<std::vector<CellValue>>& rows) {
        if (cells.size() != rows.size()) return false;
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < cells.column_count(); ++c) {
                const CellValue want = c < rows[r].size() ? rows[r][c] : CellValue{};
                if (cells.number(r, c) != want.number || cells.text(r, c) != want.text) return false;
            }
        return true;
    };
    int faults = 0;
    for (long n = 1;; ++n) {
        qelhost::TableCells cells;
        for (const auto& row : before) cells.push_back(row);
        bool short_of_memory = false;
        {
            qelhost::RendererScope scope;
            renderer_requests = 0;
            fail_at = n;
            try {
                cells.push_back(wider);
            } catch (const std::bad_alloc&) {
                short_of_memory = true;
            }
            fail_at = 0;
        }
        SCOPED_TRACE("request " + std::to_string(n));
        if (!short_of_memory) {
            std::vector<std::vector<CellValue>> after = before;
            after.push_back(wider);
            EXPECT_EQ(cells.column_count(), 4u);
            EXPECT_TRUE(same(cells, after));
            break;
        }
        ++faults;
        EXPECT_EQ(cells.column_count(), 2u);
        EXPECT_TRUE(same(cells, before));
        // and the table takes the row once memory is there
        cells.push_back(wider);
        EXPECT_EQ(cells.size(), 9u);
    }
    EXPECT_GT(faults, 4);
}

}  // namespace

namespace {

// A shortage while a message catalog is read leaves it to be read again: once taken for
// read before it was parsed, the catalog's every message was lost for the rest of the run.
// A catalog read cut short by a shortage says so (it throws) and is read again whole the next
// time; it never gives a message whose text was cut short. Every request of the read fails
// once, in a large catalog and in a small one.
TEST(RendererMemory, CatalogReadShortOfMemoryIsReadAgain)
{
    struct Probe {
        int catalog, first, last;
    };
    for (const Probe probe : {Probe{1, 10, 397}, Probe{431, 402, 906}}) {
        SCOPED_TRACE("catalog " + std::to_string(probe.catalog));
        long count = 0;
        std::string first_text, last_text;
        {
            qelhost::Catalogs catalogs(std::string(QEL_SOURCE_DIR) + "/qelhost/messages");
            qelhost::ReaderScope scope;
            in_reader = true;
            renderer_requests = 0;
            const qelhost::CatalogMessage* first = catalogs.find(probe.catalog, probe.first);
            count = renderer_requests;
            in_reader = false;
            const qelhost::CatalogMessage* last = catalogs.find(probe.catalog, probe.last);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(last, nullptr);
            first_text = first->text;
            last_text = last->text;
        }
        ASSERT_GT(count, 10);
        for (long n = 1; n <= count; ++n) {
            SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(count));
            qelhost::Catalogs catalogs(std::string(QEL_SOURCE_DIR) + "/qelhost/messages");
            const qelhost::CatalogMessage* faulted = nullptr;
            bool threw = false;
            {
                qelhost::ReaderScope scope;
                in_reader = true;
                renderer_requests = 0;
                fail_at = n;
                try {
                    faulted = catalogs.find(probe.catalog, probe.first);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                fail_at = 0;
                in_reader = false;
            }
            if (!threw) {
                // a read that went on gave the message whole
                ASSERT_NE(faulted, nullptr);
                EXPECT_EQ(faulted->text, first_text);
            }
            const qelhost::CatalogMessage* first = catalogs.find(probe.catalog, probe.first);
            const qelhost::CatalogMessage* last = catalogs.find(probe.catalog, probe.last);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(first->text, first_text);
            EXPECT_EQ(last->text, last_text);
        }
    }
}

}  // namespace
