// A test whose library LIB is a fresh folder, removed afterwards; write() puts the data
// set LIB.X there.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qelhost/data/services.h"
#include "tests/support/test_host.h"

namespace qeltest {

class LibraryFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qeltest-library-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        host.session.data().libraries["LIB"] = dir;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write(const std::string& csv)
    {
        std::ofstream f(dir + "/x.csv", std::ios::binary);
        f << csv;
    }
    TestHost host;
    std::string dir;
};

}  // namespace qeltest
