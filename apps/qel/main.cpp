// qel: runs a program of global statements and procedure steps.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "qelhost/core/folders.h"
#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"

namespace {

const char* usage =
    "usage: qel [options] program.qel\n"
    "Runs a program of global statements and PROC CAPABILITY steps. The log goes to standard\n"
    "error, the listing to standard output, graph files to the graph folder.\n"
    "  --log FILE          write the log to FILE instead of standard error\n"
    "  --listing FILE      write the listing to FILE instead of standard output\n"
    "  --html FILE         also write the report as one HTML file (tables, contents and graphs)\n"
    "  --graphics stat|device|none\n"
    "                      stat: statistical graphics (the default); device: device graphics\n"
    "                      handed to the output; none: no graphics device, character-cell plots\n"
    "  --device NAME       device of --graphics device: png (the default), svg, pdf or another\n"
    "                      device of the host's device catalog\n"
    "  --gpath DIR         folder of the graph files (default: graphs beside the listing file,\n"
    "                      else beside the HTML report, else in the current folder); only its\n"
    "                      last part is made\n"
    "  --graph-data DIR    also write the data of every statistical graph as CSV files to DIR\n"
    "  --lib REF=DIR       assign library REF to folder DIR\n"
    "  --work DIR          use DIR as the WORK library (default: a temporary folder removed at exit)\n"
    "  -o NAME=VALUE       set a system option (-o NAME or -o NONAME for a switch)\n"
    "  --message-ids FILE  also write the catalog/number of every logged message to FILE\n"
    "  --fail-alloc SPEC   make chosen memory requests fail (KIND:N or create-KIND:N, comma-separated)\n"
    "  --alloc-counts FILE write the number of memory requests and pool creations per pool kind\n"
    "                      to FILE at exit (lines KIND:N and create-KIND:N, as --fail-alloc takes)\n"
    "  --test-devices      also offer the recording devices the tests draw on (TESTHW and others)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "The exit status is 0 when every step ended normally and no error was logged, 1 when a\n"
    "step or the host wrote an error, 2 when the command line is refused.\n";

std::filesystem::path executable_folder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// A library reference as LIBNAME takes it: letters, digits and _, not starting with a
// digit, at most 8 characters.
bool valid_library_ref(const std::string& ref)
{
    if (ref.empty() || ref.size() > 8 || std::isdigit(static_cast<unsigned char>(ref[0]))) return false;
    for (char c : ref)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

int fail(const std::string& message)
{
    std::cerr << "qel: " << message << '\n';
    return 2;
}

// True when `path` names a regular file or one yet to be made: not a device, FIFO or
// socket, nor a stream of the run (/dev/stdout), whose folder is the system's.
bool names_regular_file(const std::string& path) { return qelhost::whole_file_renamed_onto(path); }

// True when two descriptors of the run write one file or stream (`> all.txt 2>&1`).
bool same_open_file(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The graph folder of the run: --gpath as given, else "graphs" beside the listing file,
// else beside the HTML report, else in the current folder (a listing or report that is
// no regular file, such as /dev/null, is passed over). Only its last part is made (by
// the first graph written), so a mistyped path is refused instead of grown; a symbolic
// link in its place would take the graphs elsewhere. Empty with a reason when refused.
std::string choose_graph_folder(const std::string& gpath, const std::string& listing_path, const std::string& html_path, std::string* why)
{
    namespace fs = std::filesystem;
    fs::path folder;
    std::string beside;  // the option and file the folder is taken beside, as the user gave them
    if (!gpath.empty()) {
        std::string given = gpath;
        while (given.size() > 1 && given.back() == '/') given.pop_back();  // "out/graphs/" is "out/graphs"
        folder = given;
    } else if (names_regular_file(listing_path)) {
        folder = fs::path(listing_path).parent_path() / "graphs";
        beside = "--listing " + listing_path;
    } else if (names_regular_file(html_path)) {
        folder = fs::path(html_path).parent_path() / "graphs";
        beside = "--html " + html_path;
    } else {
        folder = "graphs";
    }
    const std::string option = gpath.empty() ? "the graph folder " : "--gpath: the graph folder ";
    std::error_code ec;
    const fs::path parent = folder.has_parent_path() && folder.parent_path() != folder ? folder.parent_path() : fs::path(".");
    if (folder.filename().empty() || folder.filename() == "." || folder.filename() == "..") {
        *why = option + folder.string() + " must end in the name of a folder";
        return std::string();
    }
    if (!fs::is_directory(parent, ec)) {
        // the file the user typed is what cannot be written there, before any graph
        if (!beside.empty()) *why = beside + ": the folder " + parent.string() + " does not exist";
        else *why = option + folder.string() + " cannot be made: the folder " + parent.string() + " does not exist";
        return std::string();
    }
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::is_symlink(status)) {
        *why = option + folder.string() + " is a symbolic link: name the folder itself";
        return std::string();
    }
    if (fs::exists(status) && !fs::is_directory(status)) {
        *why = option + folder.string() + " is not a folder";
        return std::string();
    }
    // a folder named in full is confined part by part, as a data set is to its library
    const std::string link = qelhost::link_leading_outside(folder.string(), gpath.empty() ? 1 : 0);
    if (!link.empty()) {
        *why = option + folder.string() + " leads through the symbolic link " + link +
               " outside the folder holding it: name the folder itself";
        return std::string();
    }
    return folder.string();
}

// A step takes and gives back many blocks of some kilobytes to a few hundred (a cell's
// gathered values, its value nodes), first in fresh memory. The heap's first 30 MB are
// advised for huge pages, so that the kernel maps them 2 MB at a fault instead of 4 KB at a
// time; blocks up to 32 MB come from the heap and what is given back stays there for the
// next step. Advice only: where it is not followed, nothing changes but the time.
void prepare_heap()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{2} << 20, first_stretch = std::size_t{30} << 20;
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0 || mallopt(M_TRIM_THRESHOLD, 64 << 20) == 0) return;
    void* stretch = std::malloc(first_stretch);
    if (stretch == nullptr) return;
    const auto start = reinterpret_cast<std::uintptr_t>(stretch);
    const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t last = (start + first_stretch) / huge_page * huge_page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    std::free(stretch);
#endif
}

// A file's identity as the up-front checks compare it: device and inode, links followed.
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity identity_of(const std::string& path)
{
    FileIdentity id;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

bool same_identity(const FileIdentity& a, const FileIdentity& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

std::string absolute_name(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.lexically_normal().string();
}

std::string upper_text(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A run's own output named as the program, as another output, or as a file of a data set
// of a library the run assigns (by any name: a link, a second hard link): the reason,
// else empty. Files are compared by identity, and only regular files: a device, FIFO or
// socket (/dev/null) may take two outputs. A data set met only while the program runs is
// checked by the data services before its step opens it, and no output is ever put in
// place over a file the run has read.
std::string same_file_refusal(const std::vector<std::pair<std::string, std::string>>& outputs, const std::string& program_path,
                              const std::string& program, const std::vector<std::pair<std::string, std::string>>& libs)
{
    const FileIdentity program_id = identity_of(program_path);
    std::vector<FileIdentity> ids;
    std::vector<bool> streams;
    for (const auto& output : outputs) {
        ids.push_back(identity_of(output.second));
        streams.push_back(qelhost::whole_file_standard_stream(output.second) >= 0);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [use, path] = outputs[i];
        if (ids[i].exists && !ids[i].regular) continue;
        if (same_identity(ids[i], program_id)) return use + " " + path + " is the program file " + program_path + ": name another file";
        for (std::size_t j = 0; j < i; ++j) {
            // two streams of the run are written through their descriptors, in order
            if (streams[i] && streams[j]) continue;
            const bool same =
                ids[i].exists ? same_identity(ids[i], ids[j]) : !ids[j].exists && absolute_name(path) == absolute_name(outputs[j].second);
            if (same)
                return outputs[j].first + " " + outputs[j].second + " and " + use + " " + path + " name the same file: name two files";
        }
    }
    // the libraries known before the run: --lib and --work, and the program's LIBNAME statements
    std::vector<std::pair<std::string, std::string>> folders = libs;
    for (const auto& library : qelhost::program_libraries(program)) folders.push_back(library);
    bool any_existing = false;
    for (const FileIdentity& id : ids) any_existing |= id.exists && id.regular;
    if (!any_existing) return std::string();
    for (const auto& [ref, folder] : folders)
        for (const std::string& name : qelhost::folder_entry_names(folder)) {
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0) continue;
            const std::string extension = upper_text(name.substr(dot));
            if (extension != ".CSV" && extension != ".SCHEMA") continue;
            const FileIdentity file = identity_of(folder + "/" + name);
            if (!file.regular) continue;
            for (std::size_t i = 0; i < outputs.size(); ++i)
                if (ids[i].regular && same_identity(ids[i], file)) {
                    const std::string library = upper_text(ref), member = upper_text(name.substr(0, dot));
                    return outputs[i].first + " " + outputs[i].second + " is the file " + name + " of the data set " + library + "." +
                           member + " in the library " + library + " (" + folder + "): name another file";
                }
        }
    return std::string();
}

// A stream of the run that failed (a full disk, a closed or broken standard output): said on
// standard error, since the stream itself cannot say it.
bool stream_failed(std::ostream& stream, const std::string& what)
{
    stream.flush();
    if (stream.good()) return false;
    std::cerr << "qel: " << what << " could not be written in full (a write failed); the run's results may be incomplete\n";
    return true;
}

int run_qel(int argc, char** argv)
{
    // past a file-size limit a write fails and is reported, instead of the process being killed
    std::signal(SIGXFSZ, SIG_IGN);
    // A stop before any output is opened still removes what is listed and says so (on
    // standard error until the log is in place); the catalog's wording replaces this line
    // once the catalogs are read.
    qelhost::stop_on_signals("ERROR: The run was stopped by the signal ",
                             "; the files it was writing and its own WORK folder were removed.\n");
    // Standard output or error closed when the run began: the first file opened would take
    // its number, and the listing or log would be written into it. A descriptor that takes
    // no writes holds the place, so that writes there fail and are reported.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) close(held);
        }
    // TMPDIR naming no folder would leave the run without a WORK library: /tmp serves
    std::string tmpdir_note, tmpdir_value;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        struct stat st {};
        const bool found = stat(tmp, &st) == 0;
        if (!found || !S_ISDIR(st.st_mode)) {
            tmpdir_value = tmp;
            tmpdir_note = found ? "is not a folder" : "does not exist";
            setenv("TMPDIR", "/tmp", 1);
        }
    }
    prepare_heap();
    qelhost::use_fonts_for_whole_process();  // the runner shows no window: only our drawing uses fonts
    std::string log_path, listing_path, ids_path, program_path, fail_spec, counts_path, why;
    bool test_devices = false;
    std::string html_path, graphics_mode = "stat", device, gpath, graph_data_path;
    std::vector<std::pair<std::string, std::string>> libs, options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        } else if (a == "--version") {
            std::cout << "qel " QEL_VERSION "\n";
            return 0;
        } else if (a == "--log") {
            if (!value(&log_path) || log_path.empty()) return fail("--log needs a file name");
        } else if (a == "--listing") {
            if (!value(&listing_path) || listing_path.empty()) return fail("--listing needs a file name");
        } else if (a == "--html") {
            if (!value(&html_path) || html_path.empty()) return fail("--html needs a file name");
        } else if (a == "--graphics") {
            if (!value(&graphics_mode)) return fail("--graphics takes stat, device or none");
        } else if (a == "--device") {
            if (!value(&device) || device.empty()) return fail("--device needs a device name");
        } else if (a == "--gpath") {
            if (!value(&gpath) || gpath.empty()) return fail("--gpath needs a folder");
        } else if (a == "--graph-data") {
            if (!value(&graph_data_path) || graph_data_path.empty()) return fail("--graph-data needs a folder");
        } else if (a == "--message-ids") {
            if (!value(&ids_path) || ids_path.empty()) return fail("--message-ids needs a file name");
        } else if (a == "--work") {
            if (!value(&v) || v.empty()) return fail("--work needs a folder");
            libs.push_back({"WORK", v});
        } else if (a == "--test-devices") {
            test_devices = true;
        } else if (a == "--fail-alloc") {
            if (!value(&fail_spec)) return fail("--fail-alloc needs KIND:N");
        } else if (a == "--alloc-counts") {
            if (!value(&counts_path) || counts_path.empty()) return fail("--alloc-counts needs a file name");
        } else if (a == "--lib" || a == "-o") {
            if (!value(&v)) return fail(a + " needs a value");
            auto eq = v.find('=');
            if (a == "--lib" && (eq == std::string::npos || eq == 0 || eq + 1 == v.size())) return fail("--lib takes REF=DIR");
            if (a == "--lib" && !valid_library_ref(v.substr(0, eq)))
                return fail(
                    "--lib: '" + v.substr(0, eq) +
                    "' is not a valid library reference: use letters, digits and _, not starting with a digit, at most 8 characters");
            std::string name = v, setting = "\x01";  // no "=VALUE": a switch
            if (eq != std::string::npos) {
                name.resize(eq);
                setting.assign(v, eq + 1);
            }
            (a == "--lib" ? libs : options).push_back({name, setting});
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << usage;
            return fail("unknown option " + a);
        } else if (program_path.empty()) {
            program_path = a;
        } else {
            return fail("only one program can be run at a time");
        }
    }
    if (program_path.empty()) {
        std::cerr << usage;
        return 2;
    }

    // what the command line asks is checked before any output file is opened
    const std::string graph_folder = choose_graph_folder(gpath, listing_path, html_path, &why);
    if (graph_folder.empty()) return fail(why);
    if (!graph_data_path.empty()) {
        const std::string link = qelhost::link_leading_outside(graph_data_path, 0);
        if (!link.empty())
            return fail("--graph-data: the folder " + graph_data_path + " leads through the symbolic link " + link +
                        " outside the folder holding it: name the folder itself");
    }
    qelhost::GraphicsMode mode{};
    if (!qelhost::parse_graphics_mode(graphics_mode, &mode)) return fail("--graphics takes stat, device or none, not " + graphics_mode);
    // statistical graphics are PNG files: another device would be silently passed over
    if (!device.empty() && mode != qelhost::GraphicsMode::device)
        return fail("--device " + device +
                    " chooses the device of device graphics: add --graphics device "
                    "(statistical graphics, the default, are written as PNG files)");

    // The program is read before any output file is opened: no output may be one of its files.
    std::error_code program_ec;
    const bool program_regular = std::filesystem::is_regular_file(program_path, program_ec);
    std::ifstream program_file;
    if (program_regular) program_file.open(program_path);
    std::string program_text;
    if (program_file) program_text.assign(std::istreambuf_iterator<char>(program_file), std::istreambuf_iterator<char>());
    const bool program_read = program_regular && !program_file.bad() && program_file.is_open();
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const auto& [use, path] : {std::pair<std::string, const std::string&>{"--listing", listing_path},
                                    {"--log", log_path},
                                    {"--html", html_path},
                                    {"--message-ids", ids_path},
                                    {"--alloc-counts", counts_path}})
        if (!path.empty()) outputs.push_back({use, path});
    if (const std::string refusal = same_file_refusal(outputs, program_path, program_text, libs); !refusal.empty()) return fail(refusal);

    // No output opens an existing file for writing: each is made new beside its name and
    // renamed onto it (a link at that name is replaced, never written through). The listing
    // goes into place whole at the end, the earlier one kept until then; the log and the
    // message ids, which grow as the run goes, go into place as they begin.
    qelhost::WholeFile log_out, listing_out, ids_out;
    qelhost::WholeFileBuffer log_buffer(&log_out), listing_buffer(&listing_out), ids_buffer(&ids_out);
    std::ostream log_file(&log_buffer), listing_file(&listing_buffer), ids_file(&ids_buffer);
    qelhost::run_files_note(program_path, "the program file");
    if (!listing_path.empty() && !qelhost::whole_file_open_output(&listing_out, listing_path, "the --listing file", 0666, &why))
        return fail("cannot write the listing file " + listing_path + ": " + why);
    // A listing left on standard output (or a log on standard error) that another output is
    // written to as well (--log /dev/stdout) goes through the same descriptor a line at a
    // time, so that their lines keep their order.
    const int log_stream = qelhost::whole_file_standard_stream(log_path), ids_stream = qelhost::whole_file_standard_stream(ids_path),
              listing_stream = qelhost::whole_file_standard_stream(listing_path);
    auto shared = [](int stream, int standard) { return stream >= 0 && same_open_file(stream, standard); };
    const bool listing_shares_stdout = listing_path.empty() && (shared(log_stream, STDOUT_FILENO) || shared(ids_stream, STDOUT_FILENO));
    const bool log_shares_stderr = log_path.empty() && (shared(listing_stream, STDERR_FILENO) || shared(ids_stream, STDERR_FILENO));
    if (listing_shares_stdout && !qelhost::whole_file_open_stream(&listing_out, STDOUT_FILENO, &why))
        return fail("cannot write the listing to standard output: " + why);
    if (log_shares_stderr && !qelhost::whole_file_open_stream(&log_out, STDERR_FILENO, &why))
        return fail("cannot write the log to standard error: " + why);
    // the names of the outputs put in place at the end are held for them from now on
    if (!listing_out.direct && !listing_path.empty()) qelhost::run_files_reserve(listing_path, "the --listing file");
    if (!html_path.empty()) qelhost::run_files_reserve(html_path, "the --html report");
    if (!counts_path.empty()) qelhost::run_files_reserve(counts_path, "the --alloc-counts file");
    // the log is made now but put in place only once the run is set up: a refused set-up
    // leaves an earlier log as it was
    if (!log_path.empty() && !qelhost::whole_file_open_output(&log_out, log_path, "the --log file", 0666, &why))
        return fail("cannot write the log file " + log_path + ": " + why);
    qelhost::Session session(log_path.empty() && !log_shares_stderr ? &std::cerr : &log_file,
                             listing_path.empty() && !listing_shares_stdout ? &std::cout : &listing_file);
    if (test_devices) session.graphics().add_test_devices();
    auto folder = executable_folder();
    if (!std::getenv("QEL_MESSAGE_DIR") && std::filesystem::is_directory(folder / "messages"))
        session.set_message_directory((folder / "messages").string());
    // Without its catalogs a run could log nothing but message numbers: refuse it at once.
    if (session.catalogs().find(1, 71) == nullptr || session.catalogs().find(308, 1) == nullptr)
        return fail("the message catalogs are not in " + session.catalogs().directory() +
                    " (1.txt and 308.txt are missing or unreadable); set QEL_MESSAGE_DIR to the folder that holds them");
    // the data services refuse a data set that is one of these files
    for (const auto& [use, path] : outputs) session.data().run_files.push_back({use, path});
    if (!tmpdir_note.empty()) session.host_note(qel::msg::host::temporary_folder_not_usable, {tmpdir_value, tmpdir_note});
    {
        // A signal removes what is half written and the WORK folder made for the run, and the
        // log says so in one line, made now (the handler can put nothing together).
        const char marker[] = "\x01";
        std::string before = "ERROR: The run was stopped by a signal.", after = "\n";
        if (const qelhost::CatalogMessage* m = session.catalogs().find(qelhost::host_catalog, qel::msg::host::run_stopped_signal.number);
            m != nullptr) {
            const qel::MessageArg arg = qel::message_arg(marker);
            std::string text, mismatch;
            if (qelhost::fill_message(*m, 1, &arg, &text, &mismatch)) {
                const std::size_t at = text.find(marker);
                if (at != std::string::npos) {
                    before = "ERROR: " + text.substr(0, at);
                    after = text.substr(at + 1) + "\n";
                }
            }
        }
        qelhost::stop_on_signals(before, after);
    }

    std::string error;
    if (const char* env = std::getenv("QEL_FAIL_ALLOC"); env && *env && !session.parse_pool_faults(env, &error))
        return fail("QEL_FAIL_ALLOC: " + error);
    if (!fail_spec.empty() && !session.parse_pool_faults(fail_spec, &error)) return fail("--fail-alloc: " + error);
    // The graphics mode first: it sets option GRAPHICS, which -o may then override.
    qelhost::set_graphics_mode(session, mode);
    qelhost::GraphicsServices& graphics = session.graphics();
    if (!device.empty()) {
        if (graphics.find_device(device) == nullptr) return fail("--device " + device + " is not a device of the device catalog");
        for (auto& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        graphics.device = device;
    }
    graphics.gpath = graph_folder;
    // The listing has no place for a device graph: with a report, graphs go to the report
    // alone, one file per page.
    if (!html_path.empty()) graphics.destinations = {"HTML"};
    // Each graph goes once it is written; only what the report and the graph-data files
    // will show is kept.
    graphics.keep_written_pages = false;
    session.output().keep_graph_svg = !html_path.empty();
    // each graph's SVG waits for the report in a file beside it, not in memory
    if (!html_path.empty()) session.output().svg_spool.folder = std::filesystem::absolute(html_path).parent_path().string();
    session.output().keep_graph_records = !graph_data_path.empty();
    session.output().keep_document = !html_path.empty() || !graph_data_path.empty();

    for (auto& [name, value] : options) {
        bool ok = value == "\x01" ? session.set_boolean_option(name, true, &error) : session.set_option(name, value, &error);
        if (!ok) return fail(error);
    }

    qelhost::ProgramRunner runner(session, {(folder / "modules").string()});
    for (auto& [ref, dir] : libs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) return fail("the folder " + dir + " of library " + ref + " does not exist");
        std::string upper_ref = ref;
        for (auto& c : upper_ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        session.data().libraries[upper_ref] = dir;
    }

    if (!log_path.empty()) {
        // a stop between putting the log in place and telling the handler where it is would
        // leave it empty, without the stop's line: the stopping signals wait for both
        qelhost::StopSignalsHeldBack held;
        if (!qelhost::whole_file_place(&log_out, &why)) return fail("cannot write the log file " + log_path + ": " + why);
        std::error_code log_ec;
        qelhost::stop_set_log_file(std::filesystem::absolute(log_path, log_ec).string(), log_stream);
    }
    // Only a regular file is read: a named pipe or a device would hold the run.
    std::error_code ec;
    if (!program_regular) {
        session.host_error(qel::msg::host::program_file_cannot_read,
                           {program_path, std::filesystem::exists(program_path, ec) ? "it is not a regular file" : "it does not exist"});
        return 1;
    }
    if (!program_read) {
        session.host_error(qel::msg::host::program_file_cannot_read, {program_path, "it cannot be opened"});
        return 1;
    }
    // The ids are written as the messages come, and notes are not kept past the log: neither
    // grows with the run's pages.
    if (!ids_path.empty()) {
        qelhost::StopSignalsHeldBack held;  // as for the log: placed and known to the handler as one
        if (!qelhost::whole_file_open_output(&ids_out, ids_path, "the --message-ids file", 0666, &why) ||
            !qelhost::whole_file_place(&ids_out, &why)) {
            session.host_error(qel::msg::host::run_file_cannot_written, {"message-id file", ids_path, why});
            return 1;
        }
        std::error_code ids_ec;
        const std::string ids_absolute = std::filesystem::absolute(ids_path, ids_ec).string();
        if (!ids_ec)
            qelhost::stop_set_message_ids(
                ids_absolute,
                std::to_string(qelhost::host_catalog) + "/" + std::to_string(qel::msg::host::run_stopped_signal.number) + "\n", ids_stream);
    }
    session.keep_notes_out(ids_path.empty() ? nullptr : &ids_file);
    // A memory shortage outside a step (the program read, the report and the notes at the
    // end) is said in the log and fails the run, never ends it by a signal.
    int status = 0;
    try {
        status = runner.run(program_text);
    } catch (const std::bad_alloc&) {
        session.log_memory_shortage();
        status = 1;
    }
    std::cout.flush();
    try {
        if (!graph_data_path.empty() && !qelhost::write_graph_data(session, graph_data_path) && status == 0) status = 1;
        if (!html_path.empty()) {
            if (qelhost::write_html_report(session, html_path)) session.host_note(qel::msg::host::html_report_written, {html_path});
            else if (status == 0) status = 1;
        }
        // graphs are let go once written: their counts are the host's
        const std::size_t graphs = session.output().graph_files_written + static_cast<std::size_t>(graphics.pages_written);
        if (graphs > 0) session.host_note(qel::msg::host::graph_file_written_folder, {std::to_string(graphs), graph_folder});
    } catch (const std::bad_alloc&) {
        session.log_memory_shortage();
        status = 1;
    }
    // a note that could not be written left the memory message in its place
    if (session.host_error_written()) status = 1;
    // Each output file is put in place (or closed) here; a failure is the run's error (exit 1)
    // and leaves an earlier file of that name as it was.
    bool lost = false;
    try {
        if (!counts_path.empty()) {
            qelhost::WholeFile counts_out;
            std::string text;
            for (const auto& [kind, n] : session.request_counts()) text += std::to_string(kind) + ':' + std::to_string(n) + '\n';
            for (const auto& [kind, n] : session.creation_counts())
                text += "create-" + std::to_string(kind) + ':' + std::to_string(n) + '\n';
            if (!qelhost::whole_file_open_output(&counts_out, counts_path, "the --alloc-counts file", 0666, &why) ||
                !qelhost::whole_file_write(&counts_out, text.data(), text.size()) || !qelhost::whole_file_commit(&counts_out, &why)) {
                if (why.empty()) why = counts_out.failure;
                session.host_error(qel::msg::host::run_file_cannot_written, {"request-count file", counts_path, why});
                if (!log_path.empty()) std::cerr << "qel: cannot write the request-count file " << counts_path << ": " << why << '\n';
                qelhost::whole_file_discard(&counts_out);
                lost = true;
            }
        }
        if (listing_path.empty() && !listing_shares_stdout) {
            lost |= stream_failed(std::cout, "the listing (standard output)");
        } else {
            listing_file.flush();
            const bool in_place = listing_out.direct;
            const std::string listing_name = listing_path.empty() ? std::string("/dev/stdout") : listing_path;
            if (!qelhost::whole_file_commit(&listing_out, &why)) {
                session.host_error(qel::msg::host::run_file_cannot_written, {"listing file", listing_name, why});
                if (!log_path.empty())
                    std::cerr << "qel: the listing file " << listing_name << " could not be written: " << why
                              << (in_place ? "\n" : "; an earlier file of that name was kept\n");
                lost = true;
            }
        }
        if (!ids_path.empty()) {
            ids_file.flush();
            if (!qelhost::whole_file_commit(&ids_out, &why)) {
                session.host_error(qel::msg::host::run_file_cannot_written, {"message-id file", ids_path, why});
                if (!log_path.empty()) std::cerr << "qel: cannot write the message-id file " << ids_path << ": " << why << '\n';
                lost = true;
            }
        }
    } catch (const std::bad_alloc&) {
        session.log_memory_shortage();
        lost = true;
    }
    // Every write of the log is checked here, where the file keeps the first failure; the
    // end's flush and close are the last writes.
    if (log_path.empty() && !log_shares_stderr) {
        lost |= !std::cerr.good();
    } else {
        log_file.flush();
        if (!qelhost::whole_file_commit(&log_out, &why)) {
            std::cerr << "qel: the log " << (log_path.empty() ? std::string("(standard error)") : "file " + log_path)
                      << " could not be written in full (" << why << "); the run's results may be incomplete\n";
            lost = true;
        }
    }
    return lost && status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run_qel(argc, argv);
    } catch (const std::bad_alloc&) {
        // before the log is open (the command line, the session's set-up)
        std::cerr << "qel: out of memory\n";
        return 1;
    }
}
