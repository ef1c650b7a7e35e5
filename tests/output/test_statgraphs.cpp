// The statistical-graphics framework's own routines over the real host.
#include <gtest/gtest.h>

#include <string>

#include "output/output.h"
#include "qelhost/qds/services.h"
#include "tests/support/test_host.h"

namespace {

TEST(StatGraphFramework, NumberListAsTheHostFormatsEachValue)
{
    qeltest::TestHost host;
    std::string text;
    host.step([&] {
        const double values[] = {10, 20.5, 30, 1e-14, -1234567};
        ASSERT_TRUE(qelhost::text_of_handle(host.session.output(), qel::makenumlist(values, 5, 8), &text));
        std::string empty = "x";
        ASSERT_TRUE(qelhost::text_of_handle(host.session.output(), qel::makenumlist(values, 0, 8), &empty));
        EXPECT_EQ(empty, "");
    });
    // the last separator is sent too; the host keeps no trailing blank of a text
    EXPECT_EQ(text, "10 20.5 30 1E-14 -1234567");
    EXPECT_EQ(host.message_ids(), "");
}

}  // namespace
