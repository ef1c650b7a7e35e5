// Files written whole or not at all: every file the host writes for the user (graph pages
// and pictures, the HTML report, graph data, data-set schemas, the window's pages, pictures
// and lists) goes through here.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace qelhost {

// A file on its way to `path`. It is written to a new temporary file beside the target
// (".NAME.XXXXXX", created exclusively, so a link planted under any name is never
// followed), every write checked; on commit it is closed, synced when it replaces an earlier
// file (so a crash cannot cost that file), and renamed over `path`, which replaces a link
// at that name instead of writing through it. A file that is not committed is removed when
// the record ends; an earlier file at `path` stays as it was.
struct WholeFile {
    std::string path;
    std::string temporary;
    // What the file is to the run ("the listing", "the graph file"): a file with a use is
    // never renamed onto a file the run has read or written as something else, and is noted
    // among the run's files once in place. Empty: a file of no run (the window's).
    std::string use;
    bool direct = false;  // written straight into an existing device, FIFO or socket, or a stream
    bool stream = false;  // a descriptor the run was given (standard output): whole lines as they end
    bool placed = false;  // renamed into place already; the writes go on under its name
    int fd = -1;
    std::string failure;  // why the file cannot be whole; empty while all is well
    std::size_t buffered = 0;
    char buffer[32768];

    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();
};

// Starts the file; false with the reason when no temporary file can be made. What is at
// `path` decides: a name that leads to a descriptor the run was given (/dev/stdout,
// /dev/fd/N) is written through that descriptor, with its offset and append mode
// (`stream`); a character device, FIFO or socket is opened and written as it is, never
// renamed onto (`direct`); a block device, or a device, FIFO or socket reached through a
// symbolic link at the name, is refused. Anything else, wherever it is, is made new: a
// file that replaces a regular file takes its permission bits, its group where the user
// may, its access list and other extended attributes; a new one `mode` less the umask.
bool whole_file_begin(WholeFile* file, const std::string& path, mode_t mode, std::string* why);
// Starts the file on the run's descriptor `stream` (as whole_file_begin on /dev/fd/N).
bool whole_file_open_stream(WholeFile* file, int stream, std::string* why);
// The descriptor of the run that `path` leads to through links (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), else -1.
int whole_file_standard_stream(const std::string& path);
// True when an output at `path` is made new and renamed onto it: nothing is there, a
// regular file, or a symbolic link to one or to nothing.
bool whole_file_renamed_onto(const std::string& path);
// Adds bytes; false once anything has failed (the first reason is kept).
bool whole_file_write(WholeFile* file, const void* data, std::size_t size);
// Writes out what is buffered; false once anything has failed.
bool whole_file_flush(WholeFile* file);
// Marks the file as not whole for a reason of its producer (a drawing that failed).
void whole_file_fail(WholeFile* file, const std::string& why);
// Closes the temporary file, keeping it under its temporary name (for a writer that puts
// several files in place together); false with the reason, the file then removed.
bool whole_file_finish(WholeFile* file, std::string* why);
// Finishes the file and puts it in place; false with the reason, the file then removed.
bool whole_file_commit(WholeFile* file, std::string* why);
// Removes the temporary file (closing it first).
void whole_file_discard(WholeFile* file);
// Starts an output of the run of `use` (whole_file_begin). False with the reason.
bool whole_file_open_output(WholeFile* file, const std::string& path, const std::string& use, mode_t mode, std::string* why);
// Renames the file into place at once and keeps it open for writing (a stream that grows
// while the run goes, such as the log); whole_file_commit then only closes it.
bool whole_file_place(WholeFile* file, std::string* why);

// The run's files by identity (device and inode): what it has read (the program, data
// sets) and what it has written. A file with a use is never renamed onto one of them
// noted under another use or name.
// Notes the file at `path` (links followed) under `use`; nothing when it does not exist.
void run_files_note(const std::string& path, const std::string& use);
// Why a file of `use` may not be put at `path` (the file now at that name is one the run
// has read or written as something else), else empty.
std::string run_files_conflict(const std::string& path, const std::string& use);
// Holds `path` for an output of `use` put in place at the end (the listing): no file of
// another use is put there meanwhile.
void run_files_reserve(const std::string& path, const std::string& use);
// Forgets every noted file (a test's next run).
void run_files_clear();

// `bytes` written whole to `path`, or false with the reason.
bool write_whole_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* why);

// A stream's buffer that writes into a WholeFile (the listing, the log): a failed write
// sets the stream's badbit, and the file's `failure` keeps the reason.
class WholeFileBuffer : public std::streambuf {
public:
    explicit WholeFileBuffer(WholeFile* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return whole_file_write(file_, &ch, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        return whole_file_write(file_, s, static_cast<std::size_t>(n)) ? n : 0;
    }
    int sync() override { return whole_file_flush(file_) ? 0 : -1; }

private:
    WholeFile* file_;
};

}  // namespace qelhost
