// Where the notes of a statistical graph stand in the log: the host draws the graph while
// the step runs, and its notes follow the line naming the step's place (BY group, variable,
// plot), as the module's own notes and warnings of that plot do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/text_files.h"

namespace {

// lots.csv: widths 11.x to 16.x in lots A, B, C. A box of twelve rows at NE covers the USL
// line in each lot's histogram.
TEST(StatGraphNotes, AGraphsNoteFollowsTheLineNamingItsPlace)
{
    qeltest::ProgramRun run(
        "proc capability data=plant.lots noprint;\n  by lot;\n  var width;\n  spec lsl=11.5 usl=16;\n"
        "  histogram width / normal;\n  inset n mean std min max p1 p5 p10 q1 median q3 p90 / pos=ne;\nrun;\n",
        qelhost::GraphicsMode::stat);
    ASSERT_EQ(run.status, 0) << run.log.str();
    std::string place;
    std::vector<std::string> places;
    for (const std::string& line : qeltest::lines_of(run.log.str())) {
        // a new BY group: its place is named anew
        if (line.rfind("Analysing variable", 0) == 0) place.clear();
        if (line.rfind("In ", 0) == 0 && line.back() == ':') place = line;
        if (line.rfind("NOTE: The inset at", 0) != 0) continue;
        EXPECT_NE(place.find("variable width, Histogram 1"), std::string::npos) << line << "\n" << run.log.str();
        places.push_back(place);
    }
    ASSERT_EQ(places.size(), 3u) << run.log.str();
    for (std::size_t i = 0; i < places.size(); ++i)
        EXPECT_NE(places[i].find(std::string("BY group lot=") + "ABC"[i]), std::string::npos) << places[i];
}

}  // namespace
