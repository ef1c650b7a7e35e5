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

    std::ostringstream log;
    std::string dir;
    std::unique_ptr<qelhost::Session> session;
};

}  // namespace qeltest
