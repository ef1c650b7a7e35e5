// What the text library (pango, over GLib) complains of goes to the session's log, not to
// standard error: a text that is not UTF-8 handed to it is reported there.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/gfx/drawing.h"

namespace {

TEST(TextLibraryLog, ComplaintsGoToTheLog)
{
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    if (!qelhost::fonts_available(nullptr)) GTEST_SKIP() << "no fonts";
    testing::internal::CaptureStderr();
    double width = 0, height = 0;
    qelhost::measure_text("Fr\xFCh (not UTF-8)", "DejaVu Sans", 10, &width, &height);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "");
    bool logged = false;
    for (const auto& m : session.messages())
        if (m.catalog == 1 && m.number == 752) {
            logged = true;
            ASSERT_EQ(m.args.size(), 2u);
            EXPECT_EQ(m.args[0], "Pango");
            EXPECT_NE(m.args[1].find("UTF-8"), std::string::npos) << m.args[1];
        }
    EXPECT_TRUE(logged) << log.str();
}

}  // namespace
