// The output of each BY group opens with its BY line: the data services hand it to the
// output services when a group starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/routines.h"
#include "qelhost/data/services.h"
#include "qelhost/qds/services.h"

namespace {

TEST(ByLine, EachGroupHandsItsLineToTheOutput)
{
    auto dir = std::filesystem::temp_directory_path() / ("qel_byline_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "g.csv") << "shift,y\n1,2\n1,3\n2,4\n";
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    session.data().libraries["LIB"] = dir.string();
    std::string error;
    qel::DataSet* ds = qelhost::open_input_data_set(session, "LIB", "g", &error);
    ASSERT_NE(ds, nullptr) << error;
    ASSERT_TRUE(qelhost::attach_by_variables(ds, {{"shift", false}}, false, &error)) << error;
    std::vector<std::string> lines;
    while (qelhost::data_xbynext(ds) > 0) lines.push_back(session.output().by_line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("shift=1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("shift=2"), std::string::npos) << lines[1];
    std::filesystem::remove_all(dir);
}

}  // namespace
