// The host session: the global control block and task record handed to modules, the
// routine vector, pools, messages, log and listing, system options and step control.
// One session is current at a time; host routines reached through the vector act on it.
#pragma once
#include <functional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/message_id.h"  // the host names its own messages (qel::msg::host::NAME)
#include "qelhost/core/test_control.h"

namespace qelhost {

// Host catalog for the host's own messages.
inline constexpr int host_catalog = 1;

// A message as written to the log, kept so tests and the runner can inspect it.
struct LoggedMessage {
    int catalog = 0;
    int number = 0;
    char severity = 'N';  // N note, W warning, E error, I plain information
    std::vector<std::string> args;
    std::string text;  // the line as written, without its severity prefix
};

// The exception that ends a step: thrown by xexit and xytabrt, caught by the step runner.
struct StepEnd {
    int code;
    bool aborted;
};

struct PoolFault {
    int kind;       // pool creation flags
    long nth;       // 1-based
    bool creation;  // fail the n-th pool creation rather than the n-th allocation
    long seen = 0;
};

struct HostPool;
class Catalogs;
struct DataServices;
struct OutputServices;
struct GraphicsServices;

// Host return codes of the task resources and of module installation.
inline constexpr int host_slot_exists = static_cast<int>(0x80008027u);    // wtrscrt: the name is taken
inline constexpr int host_bad_slot_name = static_cast<int>(0x80008028u);  // empty, over 15 characters or with a NUL
inline constexpr int host_bad_task = static_cast<int>(0x80008029u);       // not this session's task record
inline constexpr int host_bad_slot = static_cast<int>(0x8000802Au);       // not a live slot, or no exit routine
inline constexpr int host_slot_refused = static_cast<int>(0x8000802Bu);   // the test fault switch refused it
inline constexpr int host_module_absent = static_cast<int>(0x80008060u);  // wiinstl: no such module here

// One named task slot. The slot record handed to modules is `slot`, so its address stays
// put while the slot lives.
struct TaskSlotEntry {
    qel::TaskSlot slot{};
    std::string name;
};

// A line as the listing shows it: cut at the line size, control bytes as '?', trailing
// blanks removed.
std::string listing_text(const std::string& line, int line_size);

// What the first title line of a page shows at its right end: the date and time of the run
// (OPTIONS DATE) and the page number (OPTIONS NUMBER).
struct PageMarks {
    bool number = true;
    std::string date;  // empty: none
};

class Listing {
public:
    explicit Listing(std::ostream* out) : out_(out) {}
    void set_marks(PageMarks marks) { marks_ = std::move(marks); }
    void set_stream(std::ostream* out) { out_ = out; }
    void write_line(const std::string& line, int line_size, int page_size, const std::map<int, std::string>& titles,
                    const std::map<int, std::string>& footnotes);
    void skip(int lines, int line_size, int page_size, const std::map<int, std::string>& titles,
              const std::map<int, std::string>& footnotes);
    void new_page() { line_on_page_ = 0; }
    // True when the next line starts a new page.
    bool page_ends(int page_size) const { return page_ == 0 || line_on_page_ == 0 || line_on_page_ >= page_size; }
    // Lines still free on the current page (0 when the next line starts a new page).
    int lines_left(int page_size) const { return page_ends(page_size) ? 0 : page_size - line_on_page_; }
    int page_number() const { return page_; }

private:
    void start_page(int line_size, const std::map<int, std::string>& titles);
    std::ostream* out_;
    PageMarks marks_;
    int page_ = 0;
    int line_on_page_ = 0;
};

// The text of the step being run and where each of its statements stands in it, so the
// statement parser can read the step and point at line and column.
struct StepSource {
    struct Statement {
        std::size_t begin = 0;  // offset of the statement's first character
        std::size_t end = 0;    // offset of its ';' (or the end of the text)
        int line = 0;
    };
    std::string program;
    std::vector<Statement> statements;
    // 1-based line and column of an offset in `program`
    void position(std::size_t offset, int* line, int* column) const;
};

class Session;

// The folder of the message catalogs: QEL_MESSAGE_DIR, else the one the build names.
std::string message_directory();
// The session a host routine runs in; without one the process ends (a module called the
// host outside any session).
Session& current_session();
// Puts the core's routines into a routine vector (the services put in theirs).
void put_core_routines(qel::HostRoutines& r);

class Session {
public:
    Session(std::ostream* log, std::ostream* listing);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    qel::GlobalControlBlock* gcb() { return &gcb_; }
    qel::MemoryPool* heap_pool() { return heap_pool_; }
    void set_message_directory(const std::string& directory);

    // ---- steps ----
    // Runs a module entry routine as one step; returns the step's return code.
    int run_step(qel::ModuleEntryRoutine entry, const std::string& procedure_name);
    bool in_step() const { return in_step_; }
    int step_number() const { return step_number_; }

    // ---- messages ----
    void log_message(int catalog, int number, int count, const qel::MessageArg* args);
    void host_note(int number, std::initializer_list<std::string> args);
    void host_error(int number, std::initializer_list<std::string> args);
    // by name (qel::msg::host::NAME, host/message_id.h): only the host's own catalog
    template <class M>
    requires(M::catalog == 1) void host_note(M message, std::initializer_list<std::string> args) { host_note(message.number, args); }
    template <class M>
    requires(M::catalog == 1) void host_error(M message, std::initializer_list<std::string> args) { host_error(message.number, args); }
    void log_line(char severity, const std::string& text);
    // The memory message when there is no memory to put one together (message 1/16 or a
    // fixed text): written in place of a message that could not be, and in place of the
    // report of a shortage caught where no step can report it. Makes the run fail.
    void log_memory_shortage() noexcept;
    // Where the step's output stands: its BY group and open sections ("BY group lot=2,
    // variable diameter, Histogram 1"); empty outside any.
    std::string step_place() const;
    // Names the step's place before a host note about the step's output (a graph's notes),
    // as before a module's note, when it has changed since the last one named.
    void name_step_place()
    {
        if (in_step_) place_in_step();
    }
    // The messages kept: all of them, unless a long run only keeps its warnings and errors
    // (its notes are in the log already, and would grow with its pages).
    const std::vector<LoggedMessage>& messages() const { return messages_; }
    // From now on notes are written to the log alone; the catalog/number of every message,
    // those kept so far and each one to come, goes to `ids` when it is given.
    void keep_notes_out(std::ostream* ids);
    bool host_error_written() const { return host_error_written_; }
    // ERROR lines written to the log so far, from any catalog.
    std::size_t error_count() const { return error_count_; }
    // The out-of-memory message (xmemmsg): counted per step, so the step's outputs are
    // not replaced when part of its work was dropped for want of memory.
    void memory_message(std::size_t size);
    bool memory_short_in_step() const { return step_memory_messages_ > 0; }
    // An ERROR line was written since the current step began (run_step): its outputs are
    // not saved. False outside a step.
    bool error_in_step() const { return step_first_error_ >= 0 && error_count_ > static_cast<std::size_t>(step_first_error_); }
    Catalogs& catalogs() { return *catalogs_; }
    std::string format_printf(const char* format, int count, const qel::MessageArg* args);

    // ---- options ----
    bool set_option(const std::string& name, const std::string& value, std::string* error);
    bool set_boolean_option(const std::string& name, bool value, std::string* error);
    const std::string* option_text(const std::string& name) const;
    int line_size() const;
    int page_size() const;

    // ---- titles and listing ----
    std::map<int, std::string>& titles() { return titles_; }
    std::map<int, std::string>& footnotes() { return footnotes_; }
    void listing_line(const std::string& text);
    // The listing line being built by xpfmtc, and taking it to write it.
    void put_pending(int at, const std::string& text);
    std::string take_pending_line();
    // Lines free on the current page; on a page not started yet, those under its titles.
    int lines_left_for_output() const;
    // Lines of an open character plot are also kept here (its node's lines), or null.
    void set_plot_capture(std::vector<std::string>* lines) { plot_capture_ = lines; }
    std::vector<std::string>* plot_capture() const { return plot_capture_; }
    void set_channel(int channel) { channel_ = channel; }
    int channel() const { return channel_; }
    Listing& listing() { return listing_; }

    // ---- pools ----
    qel::MemoryPool* create_pool(std::size_t first, std::size_t increment, int flags);
    void delete_pool(qel::MemoryPool* pool);
    void add_pool_fault(const PoolFault& fault) { faults_.push_back(fault); }
    bool parse_pool_faults(const std::string& spec, std::string* error);
    // Requests and pool creations seen so far per pool kind (counted whether or not a fault
    // is set), so a fault-injection test can learn how many requests a run makes.
    const std::map<int, long>& request_counts() const { return request_counts_; }
    const std::map<int, long>& creation_counts() const { return creation_counts_; }
    std::size_t live_pool_count() const;
    std::size_t live_block_count() const;
    void* pool_allocate(HostPool* pool, std::size_t size, int flags);
    int pool_release(HostPool* pool, void* block);

    // ---- math errors ----
    qel::MathErrorCallback math_callback = nullptr;
    // Called with its BY line when a BY group of an input data set begins: the output
    // services start the group's output under it.
    std::function<void(const std::string& by_line)> by_line_begun;

    // ---- the step being run ----
    StepSource step_source;

    // ---- task resources (qelhost/core/tasks.cpp) ----
    // The task's slots and exit routines live until the end of the step that made them
    // (see end_task_resources).
    qel::TaskSlot* find_task_slot(const char* name, int name_length);
    int create_task_slot(const char* name, int name_length, qel::TaskSlot** slot);
    bool drop_task_slot(const std::string& name);
    bool is_task_slot(const qel::TaskSlot* slot) const;
    int add_task_exit(int (*routine)());
    std::size_t task_slot_count() const { return task_slots_.size(); }
    // Runs the registered exit routines once and drops every slot.
    void end_task_resources();

    // ---- sibling modules the host offers (wiinstl) ----
    // Names (comma-separated, any case) whose installation fails; also read from
    // QEL_FAIL_INSTALL when the session starts.
    void set_failing_installs(const std::string& names);
    bool install_fails(const std::string& name) const;

    // ---- services kept by their own folders ----
    DataServices& data() { return *data_; }
    OutputServices& output() { return *output_; }
    GraphicsServices& graphics() { return *graphics_; }
    // The fault switches and counters the tests set and read (qelhost/core/test_control.h).
    TestControl& test_control() { return test_control_; }

    // inline: data-set routines look it up on every observation
    static Session* current() { return current_; }

private:
    // The core's parts of the constructor and destructor, which the session's own file
    // (qelhost/session.cpp) completes with the services.
    void start_core(const qel::HostRoutines* routines);
    void end_core();
    void end_step_cleanup();
    void place_in_step();
    PageMarks page_marks();
    bool fault_hits(int kind, bool creation);

    std::ostream* log_;
    Listing listing_;
    std::unique_ptr<Catalogs> catalogs_;
    std::unique_ptr<DataServices> data_;
    std::unique_ptr<OutputServices> output_;
    std::unique_ptr<GraphicsServices> graphics_;
    TestControl test_control_;
    void keep_message(LoggedMessage&& logged);

    std::vector<LoggedMessage> messages_;
    bool notes_kept_ = true;
    std::ostream* message_ids_ = nullptr;
    bool host_error_written_ = false;
    std::size_t error_count_ = 0;
    long long step_first_error_ = -1;  // error_count_ when the step began; -1 between steps
    long step_memory_messages_ = 0;
    long step_refused_requests_ = 0;  // pool requests and creations refused in the step
    // Storage held back to be given up when a step runs out of memory, so that the step's
    // memory message can still be put together and the step ended in order.
    void* memory_reserve_ = nullptr;
    void take_memory_reserve() noexcept;
    void put_message(int catalog, int number, int count, const qel::MessageArg* args);
    void end_step(const std::string& procedure_name, bool aborted, bool out_of_memory, int& rc);
    void release_memory_reserve() noexcept;

    std::map<std::string, std::string> options_;
    std::string run_date_;  // the date and time the listing shows with OPTIONS DATE, fixed at the first page
    std::map<int, std::string> titles_;
    std::map<int, std::string> footnotes_;
    int channel_ = 2;
    std::string pending_line_;
    std::vector<std::string>* plot_capture_ = nullptr;

    std::vector<std::unique_ptr<HostPool>> pools_;
    std::vector<PoolFault> faults_;
    std::map<int, long> request_counts_;
    std::map<int, long> creation_counts_;

    bool in_step_ = false;
    int step_number_ = 0;
    std::string placed_;  // the step's place last named before a module's warning or error

    std::vector<std::unique_ptr<TaskSlotEntry>> task_slots_;
    std::vector<int (*)()> task_exits_;
    std::vector<std::string> failing_installs_;

    // records handed to modules
    qel::GlobalControlBlock gcb_{};
    qel::TaskRecord task_{};
    qel::TranslationTables translation_{};
    qel::EncodingRecord encoding_{};
    qel::LocaleRecord locale_{};
    qel::MissingValueRecord missing_{};
    qel::MemoryPool* heap_pool_ = nullptr;
    Session* previous_ = nullptr;
    static inline Session* current_ = nullptr;
};

// Task resources and module installation in the routine vector (qelhost/core/tasks.cpp).
int task_xytngl(qel::TaskRecord* task, int zero, const char* name, int name_length, qel::TaskSlot** slot, qel::TaskRecord** owner);
int task_wtrscrt(qel::TaskRecord* task, const char* name, int name_length, qel::TaskSlot** slot);
int task_wtrsset(qel::TaskSlot* slot, void* value);
int task_wtrsexit(qel::TaskRecord* task, int (*routine)());
int task_wiinstl(int install_code, const char* module_name, int mode);

}  // namespace qelhost
