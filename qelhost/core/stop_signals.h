// What a run stopped by a signal leaves behind: nothing but the files it had finished. The
// temporary files being written and the run's own WORK folder are listed here as they come
// and go, and a handler removes them with async-signal-safe calls only, writes one line to
// the log and ends the process by the signal again.
#pragma once
#include <signal.h>

#include <string>

namespace qelhost {

// Holds the stopping signals back in this thread while it lives: a temporary file and its
// place on the list (made, renamed, removed) change together, so that a stop never finds
// the one without the other.
struct StopSignalsHeldBack {
    sigset_t before{};
    StopSignalsHeldBack() noexcept;
    ~StopSignalsHeldBack();
    StopSignalsHeldBack(const StopSignalsHeldBack&) = delete;
    StopSignalsHeldBack& operator=(const StopSignalsHeldBack&) = delete;
};

// Lists a temporary file (a path as given to open) for removal on a signal; a name too long
// for the table, or a full table, is only not removed. While a folder holds a listed
// temporary, the run holds its lock file there (see run_mark). Safe from several threads.
void stop_list_temporary(const std::string& path) noexcept;
// Takes it off the list (renamed into place, or removed).
void stop_forget_temporary(const std::string& path) noexcept;
// The WORK folder the run made for itself (empty: none); a folder the user named is never
// listed. The run's lock file in it is its mark there.
void stop_set_work_folder(const std::string& path) noexcept;
// A data set's pair being put in place (its commit record written, both new files whole):
// a stop completes it (the schema's and the data's renames, then the kept schema and the
// record removed) before it removes the listed temporaries, so the pair never ends half
// changed. Each path at most 4095 bytes; `kept` may be empty.
void stop_set_commit(const std::string& record, const std::string& schema_temp, const std::string& schema, const std::string& data_temp,
                     const std::string& data, const std::string& kept) noexcept;
// The commit is done (or undone): nothing to complete.
void stop_clear_commit() noexcept;
// This run's mark in the names of its temporaries ("q" and 16 random hexadecimal digits),
// so that a later run can tell those of a run that was killed (SIGKILL, a crash) from a
// live run's. Whether the run lives is told by its lock file ".qelrun.MARK" in each folder
// where it has something of its own: held locked (flock) for as long as it does, and
// removed before the lock goes; a run that can take the lock knows that run is gone. Unlike
// a process id, this holds for runs in other process-id namespaces and on other machines.
const std::string& run_mark();
// True when `text` has the form of a mark.
bool run_mark_form(const std::string& text);
// Removes, once per folder and run, what runs provably gone left in `folder`: temporaries
// (".NAME.MARK.XXXXXX", regular files), WORK folders ("qelwork-MARK-XXXXXX" holding the
// lock file of MARK) and their lock files; names of any other form are never touched. A
// data set's temporaries are kept while its commit record is there (the next read
// completes it).
void sweep_left_by_gone_runs(const std::string& folder);
// The same for the one run of `mark` (this run's own included, when its lock in `folder`
// is free), each time it is called: after its commit was completed, say.
void sweep_left_by_run(const std::string& folder, const std::string& mark);
// True when the run of `mark` holds its lock in `folder`: it is going now.
bool run_lock_held(const std::string& folder, const std::string& mark);
// Removes the folder's entries and the folder, async-signal-safe (no allocation).
void stop_remove_folder(const char* path) noexcept;
// Installs the handler for TERM, INT and HUP, and for PIPE unless it is ignored already (a
// caller that ignores it wants failed writes instead, which are reported). A signal ignored
// when the run began (nohup, a background job) stays ignored. The log line is `before`, the
// signal's name and `after`, written to the log file (appended) or to standard error while
// there is none. Called again, it only changes the line.
void stop_on_signals(const std::string& before, const std::string& after);
// The log file, once it is in place (empty: standard error); `descriptor`, when not -1, is
// the stream the run was given that the log is written to (/dev/stdout), written instead.
void stop_set_log_file(const std::string& path, int descriptor = -1) noexcept;
// The message-id file, once it is open (empty: none): the handler appends `line`, the stop
// message's id, to it as the log gets the stop's line (to `descriptor` when not -1, as above).
void stop_set_message_ids(const std::string& path, const std::string& line, int descriptor = -1) noexcept;

}  // namespace qelhost
