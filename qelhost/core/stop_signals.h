// What a run stopped by a signal leaves behind: nothing but the files it had finished. The
// temporary files being written and the run's own WORK folder are listed here as they come
// and go, and a handler removes them with async-signal-safe calls only, writes one line to
// the log and ends the process by the signal again.
#pragma once
#include <string>

namespace qelhost {

// Lists a temporary file (a path as given to open) for removal on a signal; a name too long
// for the table, or a full table, is only not removed. Safe from several threads.
void stop_list_temporary(const std::string& path) noexcept;
// Takes it off the list (renamed into place, or removed).
void stop_forget_temporary(const std::string& path) noexcept;
// The WORK folder the run made for itself (empty: none); a folder the user named is never
// listed.
void stop_set_work_folder(const std::string& path) noexcept;
// Removes the folder's entries and the folder, async-signal-safe (no allocation).
void stop_remove_folder(const char* path) noexcept;
// Installs the handler for TERM, INT and HUP, and for PIPE unless it is ignored already (a
// caller that ignores it wants failed writes instead, which are reported). A signal ignored
// when the run began (nohup, a background job) stays ignored. The log line is `before`, the
// signal's name and `after`, written to the file `log_path` (appended) or to standard error
// when it is empty.
void stop_on_signals(const std::string& log_path, const std::string& before, const std::string& after);
// The message-id file, once it is open (empty: none): the handler appends `line`, the stop
// message's id, to it as the log gets the stop's line.
void stop_set_message_ids(const std::string& path, const std::string& line) noexcept;

}  // namespace qelhost
