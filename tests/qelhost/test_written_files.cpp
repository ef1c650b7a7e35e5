// Files the host writes for the user: whole or not at all, never through a planted link,
// never outside the graph folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/png_writer.h"
#include "qelhost/core/session.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process whose files may not grow past 4,096 bytes (SIGXFSZ
// ignored, so a write past it fails with EFBIG); the child's exit status.
int under_file_size_limit(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(WholeFile, LinksUnderOldTemporaryNamesAreNotFollowed)
{
    qeltest::TempFolder folder, outside;
    const fs::path target = folder.path / "page.png";
    for (const std::string name : {"page.png.part", ".page.png.part", "page.png.tmp"})
        fs::create_symlink(outside.path / name, folder.path / name);
    std::string why;
    ASSERT_TRUE(qelhost::write_whole_file(target.string(), "picture", 0666, &why)) << why;
    EXPECT_EQ(read_file(target), "picture");
    EXPECT_TRUE(fs::is_empty(outside.path));
    // a link at the name itself is replaced, not written through
    fs::remove(target);
    fs::create_symlink(outside.path / "victim", target);
    ASSERT_TRUE(qelhost::write_whole_file(target.string(), "picture", 0666, &why)) << why;
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_TRUE(fs::is_empty(outside.path));
}

TEST(WholeFile, AFileThatCannotBeWholeLeavesTheEarlierOne)
{
    qeltest::TempFolder folder;
    const fs::path target = folder.path / "report.html";
    write_file(target, "earlier");
    // written in pieces past the limit: the reason is the system's, nothing else changes
    const int rc = under_file_size_limit([&] {
        qelhost::WholeFile file;
        std::string why;
        if (!qelhost::whole_file_begin(&file, target.string(), 0666, &why)) return 1;
        const std::string piece(1000, 'x');
        for (int i = 0; i < 100; ++i) qelhost::whole_file_write(&file, piece.data(), piece.size());
        if (qelhost::whole_file_commit(&file, &why)) return 2;
        if (why != "File too large") return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0) << "check " << rc << " failed";
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"report.html"});
    // a producer that failed: its reason, the earlier file kept
    {
        qelhost::WholeFile file;
        std::string why;
        ASSERT_TRUE(qelhost::whole_file_begin(&file, target.string(), 0666, &why)) << why;
        qelhost::whole_file_write(&file, "half", 4);
        qelhost::whole_file_fail(&file, "the drawing failed");
        EXPECT_FALSE(qelhost::whole_file_commit(&file, &why));
        EXPECT_EQ(why, "the drawing failed");
    }
    // a record dropped before its commit (a shortage on the way) leaves nothing behind
    {
        qelhost::WholeFile file;
        std::string why;
        ASSERT_TRUE(qelhost::whole_file_begin(&file, target.string(), 0666, &why)) << why;
        qelhost::whole_file_write(&file, "half", 4);
    }
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"report.html"});
}

// What libpng writes decodes to the pixels given: opaque pictures as RGB, others as RGBA
// with straight colour. A page-sized picture is deflated in two halves joined into one
// stream (an odd height splits unevenly; long runs and noise both cross the joint); a
// window's picture of repeating rows goes row by row.
TEST(WholeFile, PngPicturesDecodeToTheirPixels)
{
    qeltest::TempFolder folder;
    const std::uint32_t opaque[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    const std::uint32_t half[2] = {0x80800000u, 0x00000000u};  // premultiplied: red at half alpha, clear
    constexpr int page_width = 641, page_height = 481;
    std::vector<std::uint32_t> page(static_cast<std::size_t>(page_width) * page_height, 0xFFFFFFFFu);
    std::uint32_t noise = 12345;
    for (int y = 0; y < page_height; ++y)
        for (int x = 0; x < page_width; ++x) {
            noise = noise * 1103515245u + 12345u;
            std::uint32_t& p = page[static_cast<std::size_t>(y) * page_width + x];
            if (y % 97 < 40 && x % 131 < 60) p = 0xFFA0B4D6u;  // flat bars
            else if ((x + y) % 7 == 0) p = 0xFF000000u | (noise >> 8);
        }
    std::vector<std::uint32_t> translucent = page;
    for (std::size_t i = 0; i < translucent.size(); i += 3) translucent[i] = 0x40000000u | (translucent[i] & 0x003F3F3Fu);
    struct Case {
        const char* name;
        const std::uint32_t* pixels;
        int width, height;
        bool rows_repeat;
        cairo_format_t expected_format;
    } cases[] = {{"opaque.png", opaque, 3, 2, false, CAIRO_FORMAT_RGB24},
                 {"half.png", half, 2, 1, false, CAIRO_FORMAT_ARGB32},
                 {"page.png", page.data(), page_width, page_height, false, CAIRO_FORMAT_RGB24},
                 {"translucent.png", translucent.data(), page_width, page_height, false, CAIRO_FORMAT_ARGB32},
                 {"window.png", page.data(), page_width, page_height, true, CAIRO_FORMAT_RGB24}};
    for (const Case& c : cases) {
        qelhost::WholeFile file;
        std::string why;
        const fs::path path = folder.path / c.name;
        ASSERT_TRUE(qelhost::whole_file_begin(&file, path.string(), 0666, &why)) << why;
        qelhost::PngPicture picture;
        picture.pixels = c.pixels;
        picture.width = c.width;
        picture.height = c.height;
        picture.stride_words = static_cast<std::size_t>(c.width);
        picture.rows_repeat = c.rows_repeat;
        auto sink = [](void* closure, const unsigned char* data, std::size_t size) {
            return qelhost::whole_file_write(static_cast<qelhost::WholeFile*>(closure), data, size);
        };
        ASSERT_TRUE(qelhost::encode_png(picture, sink, &file, &why)) << why;
        ASSERT_TRUE(qelhost::whole_file_commit(&file, &why)) << why;
        cairo_surface_t* decoded = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(decoded), CAIRO_STATUS_SUCCESS) << c.name;
        EXPECT_EQ(cairo_image_surface_get_format(decoded), c.expected_format) << c.name;
        const auto* data = cairo_image_surface_get_data(decoded);
        const int stride = cairo_image_surface_get_stride(decoded);
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint32_t word = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
                if (c.expected_format == CAIRO_FORMAT_RGB24) word |= 0xFF000000u;
                const std::uint32_t given = c.pixels[y * c.width + x];
                if (word != given && differing++ == 0)
                    ADD_FAILURE() << c.name << " first differs at " << x << "," << y << ": " << std::hex << word << " for " << given;
            }
        EXPECT_EQ(differing, 0) << c.name;
        cairo_surface_destroy(decoded);
    }
}

// A folder named graphs in WORK that is a link out of WORK is not followed: the step's
// graphs are refused with an error naming the folder, nothing lands outside.
TEST(GraphFolder, ALinkOutOfTheWorkFolderIsNotFollowed)
{
    for (const qelhost::GraphicsMode mode : {qelhost::GraphicsMode::device, qelhost::GraphicsMode::stat}) {
        qeltest::TempFolder work, outside;
        write_file(work.path / "parts.csv", "x\n1\n2\n2\n3\n3\n3\n4\n4\n5\n");
        fs::create_symlink(outside.path, work.path / "graphs");
        std::ostringstream log, listing;
        qelhost::Session session(&log, &listing);
        session.data().libraries["WORK"] = work.path.string();
        qelhost::set_graphics_mode(session, mode);
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        const int status = runner.run("proc capability data=work.parts noprint; var x; histogram x; run;");
        EXPECT_NE(status, 0) << log.str();
        EXPECT_TRUE(fs::is_empty(outside.path)) << log.str();
        EXPECT_NE(log.str().find((work.path / "graphs").string()), std::string::npos) << log.str();
        EXPECT_NE(log.str().find("leads outside"), std::string::npos) << log.str();
    }
    // a link that stays inside WORK is followed, as a data set's is
    qeltest::TempFolder work;
    write_file(work.path / "parts.csv", "x\n1\n2\n2\n3\n3\n3\n4\n4\n5\n");
    fs::create_directory(work.path / "pictures");
    fs::create_symlink("pictures", work.path / "graphs");
    std::ostringstream log, listing;
    qelhost::Session session(&log, &listing);
    session.data().libraries["WORK"] = work.path.string();
    qelhost::set_graphics_mode(session, qelhost::GraphicsMode::stat);
    qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
    EXPECT_EQ(runner.run("proc capability data=work.parts noprint; var x; histogram x; run;"), 0) << log.str();
    EXPECT_FALSE(fs::is_empty(work.path / "pictures"));
}

}  // namespace
