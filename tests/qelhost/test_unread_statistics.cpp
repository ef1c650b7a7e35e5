// A step leaves out the normality tests, the extreme observations and the indices'
// confidence limits when nothing it prints, draws or writes reads them. Each program runs
// twice through the real runner and module, once as it is and once with OPTIONS
// DEBUG=ALLSTATS (every statistic computed): the listing, the logged messages, the texts
// drawn on every graph and every file of the output library must be the same. The programs
// that read what is skipped fail here when the skipping is too eager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "qelhost/qds/html.h"
#include "tests/support/program_run.h"

namespace {

struct Outcome {
    std::string listing, ids, drawn, html;
    std::map<std::string, std::string> files;  // output library file -> bytes
    int status = -1;
};

Outcome run(const std::string& program, qelhost::GraphicsMode mode, bool all_statistics)
{
    qeltest::ProgramRun run((all_statistics ? "options debug=allstats;\n" : "") + program, mode);
    Outcome o;
    o.status = run.status;
    o.listing = run.listing.str();
    o.ids = run.ids();
    // the report with its graphs, the run's own folder taken out
    o.html = qelhost::render_html(run.session.output(), "t");
    const std::string folder = run.out.path.string();
    for (std::size_t at = o.html.find(folder); at != std::string::npos; at = o.html.find(folder, at))
        o.html.replace(at, folder.size(), "OUT");
    for (const qelhost::GraphSegment* page : qeltest::rendered_segments(run.session.graphics()))
        for (const qelhost::Primitive* p : qeltest::primitives_of(*page, qelhost::PrimitiveKind::text)) o.drawn += p->text + "\n";
    for (const auto& entry : std::filesystem::directory_iterator(run.out.path)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        o.files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return o;
}

// Empty when the texts are the same, else the first line where they part.
std::string first_difference(const std::string& a, const std::string& b)
{
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t start = a.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    auto line = [&](const std::string& t) { return t.substr(from, t.find('\n', from) - from); };
    return "skipped: \"" + line(a) + "\"\n   full: \"" + line(b) + "\"";
}

struct Case {
    const char* what;
    const char* program;
    // texts ('|' between them) that the listing, a drawing or an output file shows: the
    // tests' values reach them (Shapiro-Wilk W and p-values as R's shapiro.test gives them;
    // the depths of the lowest and highest widths, observations 11 and 10, as ID values)
    const char* must_show;
};

// plant.lots: 25 widths and depths in five lots
const Case cases[] = {
    {"nothing reads the tests: NOPRINT with OUTPUT of other statistics",
     "proc capability data=plant.lots noprint;\n var width depth;\n spec lsl=11 target=12.5 usl=14;\n"
     " output out=out.stats n=n mean=mean std=std p1=p1 p99=p99 cp=cp cpk=cpk cpklcl=lcl;\nrun;\n",
     nullptr},
    {"nothing reads the tests: NOPRINT with OUTTABLE= and BY groups",
     "proc capability data=plant.lots noprint outtable=out.table;\n by lot;\n var width;\n spec lsl=11 usl=14;\nrun;\n", nullptr},
    {"nothing reads the tests: a histogram with an inset of other keys",
     "proc capability data=plant.lots noprint;\n var width;\n spec lsl=11 usl=14;\n histogram width;\n"
     " inset n mean std cpk / format=8.4;\nrun;\n",
     nullptr},
    {"nothing reads the confidence limits: NOPRINT with every plot kind, abbreviated, and insets of other keys",
     "proc capability data=plant.lots noprint;\n var width;\n spec lsl=11 target=12.5 usl=14;\n hist width / normal;\n"
     " inset n cp cpk normal(mean std cpk);\n qq width;\n inset cpm;\n cdfplot width;\n ppplot width;\n probplot width;\n"
     " output out=out.idx cp=cp cpk=cpk;\nrun;\n",
     nullptr},
    // CP's limits as R gives them (the OUTPUT case below)
    {"an inset shows the confidence limits of CP",
     "proc capability data=plant.lots noprint;\n var width;\n spec lsl=11 target=12.5 usl=14;\n histogram width;\n"
     " inset cp cplcl cpucl / format=8.4;\nrun;\n",
     "0.3182|0.5670"},
    {"an inset of a second plot shows CPK's limits after a distribution section",
     "proc capability data=plant.lots noprint;\n var width;\n spec lsl=11 target=12.5 usl=14;\n histogram width / normal;\n"
     " inset n;\n qqplot width / normal(mu=est sigma=est);\n inset normal(mean std) cpklcl cpkucl / format=8.4;\nrun;\n",
     nullptr},
    {"OUTPUT names the normality statistic and p-value for the first variable only",
     "proc capability data=plant.lots noprint;\n var width depth;\n spec lsl=11 target=12.5 usl=14;\n"
     " output out=out.normal normal=w probn=pw mean=m1 m2;\nrun;\n",
     "0.96858|0.6094"},
    {"OUTPUT names the p-value in BY groups",
     "proc capability data=plant.lots noprint;\n by lot;\n var width;\n spec lsl=11 usl=14;\n"
     " output out=out.bylot probn=p n=n;\nrun;\n",
     "0.761005"},
    {"an inset shows the normality statistic and its p-value",
     "proc capability data=plant.lots noprint;\n var width;\n spec lsl=11 target=12.5 usl=14;\n histogram width;\n"
     " inset normaltest pnormal / format=8.4;\nrun;\n",
     "0.9686|0.6095"},
    {"the printed tables: TestsForNormality and the Indices footnote",
     "proc capability data=plant.lots checkindices(test=ad alpha=0.45);\n var width;\n spec lsl=11 target=12.5 usl=14;\nrun;\n",
     "0.968586|0.6095|rejects normality"},
    {"printed with OUTTABLE= and OUTPUT",
     "proc capability data=plant.lots outtable=out.table;\n by lot;\n var width;\n spec lsl=11 usl=14;\n"
     " output out=out.stats n=n cpk=cpk;\nrun;\n",
     "Shapiro-Wilk"},
    // the limits as R gives them: CP (s/sqrt(qchisq) form) and CPM (Boyles)
    {"OUTPUT names the confidence limits of CP and CPM",
     "proc capability data=plant.lots noprint;\n var width;\n spec lsl=11 target=12.5 usl=14;\n"
     " output out=out.limits cp=cp cplcl=cplo cpucl=cphi cpm=cpm cpmlcl=cpmlo cpmucl=cpmhi;\nrun;\n",
     "0.31822779|0.56696619|0.2460033|0.40407005"},
    {"nothing reads the confidence limits: NOPRINT with OUTPUT of CP and CPM in BY groups",
     "proc capability data=plant.lots noprint;\n by lot;\n var width;\n spec lsl=11 target=12.5 usl=14;\n"
     " output out=out.indices cp=cp cpm=cpm cpk=cpk;\nrun;\n",
     nullptr},
    {"nothing reads the extremes: NOPRINT with ID values, FREQ and OUTPUT of the range",
     "proc capability data=plant.lots noprint nextrobs=3;\n id lot depth;\n freq depth;\n var width;\n"
     " spec lsl=11 usl=14;\n output out=out.range min=lo max=hi range=r n=n;\nrun;\n",
     "11.8|16.3"},
    {"the printed extreme observations with character and numeric ID values",
     "proc capability data=plant.lots nextrobs=3;\n id lot depth;\n var width;\n spec lsl=11 usl=14;\nrun;\n",
     "Extreme Observations|28.7|29.9"},
    {"the printed extreme observations of CLASS cells with FREQ",
     "proc capability data=plant.lots nextrobs=2;\n class lot;\n id depth;\n freq depth;\n var width;\n"
     " spec lsl=11 usl=14;\nrun;\n",
     "Extreme Observations|28.7|29.9"},
};

TEST(UnreadStatistics, OutputsAreTheSameWithAndWithoutTheSkip)
{
    for (const Case& c : cases) {
        for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat}) {
            const Outcome skipped = run(c.program, mode, false);
            const Outcome full = run(c.program, mode, true);
            const std::string what = std::string(c.what) + (mode == qelhost::GraphicsMode::stat ? " (statistical graphics)" : "");
            EXPECT_EQ(skipped.status, 0) << what << ": " << skipped.ids;
            EXPECT_EQ(skipped.status, full.status) << what;
            EXPECT_EQ(skipped.ids, full.ids) << what;
            EXPECT_EQ(first_difference(skipped.listing, full.listing), "") << what;
            EXPECT_EQ(first_difference(skipped.drawn, full.drawn), "") << what;
            EXPECT_EQ(first_difference(skipped.html, full.html), "") << what;
            EXPECT_FALSE(skipped.files.empty() && skipped.listing.empty() && skipped.html.empty()) << what;
            ASSERT_EQ(skipped.files.size(), full.files.size()) << what;
            for (const auto& [name, bytes] : full.files) {
                const auto it = skipped.files.find(name);
                ASSERT_NE(it, skipped.files.end()) << what << ": " << name;
                EXPECT_EQ(first_difference(it->second, bytes), "") << what << ": " << name;
            }
            if (c.must_show != nullptr) {
                std::string everything = full.listing + full.drawn + full.html;
                for (const auto& [name, bytes] : full.files) everything += bytes;
                const std::string shown = c.must_show;
                for (std::size_t from = 0; from <= shown.size();) {
                    const std::size_t bar = std::min(shown.find('|', from), shown.size());
                    const std::string text = shown.substr(from, bar - from);
                    EXPECT_NE(everything.find(text), std::string::npos) << what << ": " << text;
                    from = bar + 1;
                }
            }
        }
    }
}

}  // namespace
