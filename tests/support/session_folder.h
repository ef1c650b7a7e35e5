// A test with its own host session whose library T is a fresh folder, removed afterwards
// (the session goes first: it may hold the folder's files open).
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"

namespace qeltest {

class SessionFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qeltest-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        session = std::make_unique<qelhost::Session>(&log, nullptr);
        session->data().libraries["T"] = dir;
    }
    void TearDown() override
    {
        session.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    const qel::HostRoutines& r() { return *session->gcb()->routines; }
    // Puts `text` in the library folder as file `name`.
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f << text;
    }

    // Reads the data set's one BY group through `getter`, calling check(i) after the
    // getter has delivered observation i (from 0), at most `most` observations; gives the
    // observations read.
    template <class Check>
    std::size_t read_group(qel::DataSet* ds, qel::ValueGetter* getter, std::size_t most, Check check)
    {
        EXPECT_EQ(r().xbynext(ds), 1);
        qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
        std::size_t read = 0;
        for (;; ++read) {
            EXPECT_EQ(r().xybyget(&request), 0);
            if (request.observation == 0) break;
            if (read == most) {
                ADD_FAILURE() << "more than " << most << " observations";
                break;
            }
            EXPECT_EQ(r().xyvget(getter, 0), 0);
            check(read);
            if (HasFailure()) break;
        }
        return read;
    }

    std::ostringstream log;
    std::string dir;
    std::unique_ptr<qelhost::Session> session;
};

}  // namespace qeltest
