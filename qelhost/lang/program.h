// Reading a program: statements split at semicolons (outside quotes and comments), the
// host's global statements, and procedure steps handed to their modules.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qelhost/core/loader.h"
#include "qelhost/core/session.h"

namespace qelhost {

struct ProgramStatement {
    std::string text;       // without the closing semicolon, comments removed
    int line = 0;           // where the statement starts
    std::size_t begin = 0;  // offsets in the program: first character and the ';'
    std::size_t end = 0;
    std::string keyword;  // first word, upper case
};

// Splits a program into statements. On an unterminated quote or comment, or a last
// statement without its semicolon, logs the error and gives false (the statements read
// before the fault are still given).
bool split_statements(Session& session, const std::string& program, std::vector<ProgramStatement>* out);

// The library reference and folder of each LIBNAME statement, read as the runner reads
// them; nothing is logged (the run itself says what is wrong with the program).
std::vector<std::pair<std::string, std::string>> program_libraries(const std::string& program);

struct RunnerConfig {
    std::string module_folder;
};

class ProgramRunner {
public:
    ProgramRunner(Session& session, RunnerConfig config) : session_(session), config_(std::move(config)) {}
    ~ProgramRunner();
    // Runs every statement; gives the process exit status (0 when every step ended below
    // 1000 and no host error was written).
    int run(const std::string& program);
    const std::vector<int>& step_codes() const { return step_codes_; }

private:
    bool global_statement(const ProgramStatement& statement);
    void run_step(const std::string& procedure, const std::string& module, const std::vector<ProgramStatement>& statements);

    Session& session_;
    RunnerConfig config_;
    std::map<std::string, LoadedModule> modules_;
    std::vector<int> step_codes_;
    const std::string* program_ = nullptr;
    bool failed_ = false;
    bool stopped_ = false;  // the program could not be read on: nothing more runs
};

// The module that runs a procedure, or an empty text for an unknown procedure.
std::string procedure_module(const std::string& procedure);

}  // namespace qelhost
