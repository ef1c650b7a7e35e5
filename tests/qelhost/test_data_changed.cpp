// A data file that another process changes after the check pass at open and before the
// step reads it: cut short (the mapped pages past the new end are gone) or overwritten in
// place. The run must end with an error naming the file, never by a signal, and the step
// must write no output data set from what it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;

enum class Change { none, shortened, emptied, overwritten };

struct ChangeRequest {
    Change change = Change::none;
    int calls = 0;
};

void change_file(const char* path, void* context)
{
    auto* request = static_cast<ChangeRequest*>(context);
    ++request->calls;
    const auto size = fs::file_size(path);
    switch (request->change) {
    case Change::none: break;
    case Change::shortened: fs::resize_file(path, size / 3); break;
    case Change::emptied: fs::resize_file(path, 0); break;
    case Change::overwritten: {
        // the same size, other bytes from the middle on (as an editor saving in place would)
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size / 2));
        const std::string blanks(size - size / 2 - 1, '\n');
        f.write(blanks.data(), static_cast<std::streamsize>(blanks.size()));
        break;
    }
    }
}

TEST(DataChangedWhileRead, IsAnErrorNamingTheFileAndNoOutput)
{
    qeltest::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    // large enough that reading goes well past the first pages mapped
    std::string text = "g,x\n";
    for (int row = 0; row < 60000; ++row) text += std::to_string(1 + row / 1000) + "," + std::to_string((row * 37) % 1001) + ".25\n";
    struct Case {
        const char* name;
        Change change;
        bool error;
    };
    for (const Case& c : {Case{"unchanged", Change::none, false}, Case{"shortened", Change::shortened, true},
                          Case{"emptied", Change::emptied, true}, Case{"overwritten", Change::overwritten, true}}) {
        SCOPED_TRACE(c.name);
        const std::string data_path = (folder.path / "big.csv").string();
        std::ofstream(data_path, std::ios::binary) << text;
        // an hour old: a change in place shows in its modification time, which the file
        // system keeps in steps of some milliseconds
        fs::last_write_time(data_path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        fs::remove(folder.path / "o.csv");
        std::ostringstream log, listing;
        qelhost::Session session(&log, &listing);
        session.data().libraries["HERE"] = folder.path.string();
        ChangeRequest request{c.change, 0};
        session.test_control().after_check_pass = change_file;
        session.test_control().after_check_pass_context = &request;
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        const int status = runner.run("proc capability data=here.big noprint;\n  by g;\n  var x;\n  output out=here.o n=n mean=m;\nrun;\n");
        EXPECT_GE(request.calls, 1);
        int changed = 0;
        for (const auto& m : session.messages())
            if (m.catalog == 1 && m.number == qel::msg::host::data_file_changed_while_read.number) {
                ++changed;
                EXPECT_NE(m.text.find(data_path), std::string::npos) << m.text;
            }
        EXPECT_EQ(changed, c.error ? 1 : 0) << log.str();
        EXPECT_EQ(status != 0, c.error) << log.str();
        EXPECT_EQ(fs::exists(folder.path / "o.csv"), !c.error) << log.str();
    }
}

}  // namespace
