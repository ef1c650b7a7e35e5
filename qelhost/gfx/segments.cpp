// Graph catalogs (folders under the graph folder) and the segments opened in them, the
// page area left by titles, footnotes and the BY line, and the drawing calls recorded so
// far (gradients and background images).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/gfx/services.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

namespace fs = std::filesystem;

constexpr int max_catalog_name = 30;  // the segment record's catalog-name field
constexpr std::size_t entry_name_length = 8;
constexpr int max_text_length = 32767;

// A field of at most `limit` bytes: ends at a NUL, trailing blanks dropped.
std::string field_text(const char* field, std::size_t limit)
{
    std::string text;
    if (field == nullptr) return text;
    for (std::size_t i = 0; i < limit && field[i] != '\0'; ++i) text += field[i];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

int refuse(Session& session, const char* routine, const std::string& why)
{
    session.host_error(qel::msg::host::graphics_request, {routine, why});
    return 1;
}

GraphCatalog* catalog_of(GraphicsServices& g, const void* handle)
{
    for (auto& c : g.catalogs)
        if (c.get() == handle) return c.get();
    return nullptr;
}

// The numbered name of a stem: the stem shortened so the whole stays within eight characters.
std::string numbered_name(const std::string& stem, long k)
{
    const std::string digits = std::to_string(k);
    return stem.substr(0, entry_name_length - digits.size()) + digits;
}

// Whether the name was opened in the catalog: taken as named, or STEMk with k below the
// stem's next suffix. A name ending in d digits (no leading zero) is STEMk for the stems
// whose first 8 - d characters are the rest of it.
bool entry_name_taken(const GraphCatalog& catalog, const std::string& name)
{
    if (catalog.entry_names.count(name) != 0) return true;
    for (std::size_t d = 1; d <= name.size() && d <= entry_name_length; ++d) {
        const char c = name[name.size() - d];
        if (c < '0' || c > '9') break;
        if (c == '0') continue;
        const std::string rest = name.substr(0, name.size() - d);
        const long k = std::stol(name.substr(name.size() - d));
        for (const auto& [stem, next] : catalog.next_suffix)
            if (k < next && stem.substr(0, entry_name_length - d) == rest) return true;
    }
    return false;
}

// The entry name within the catalog: the name itself when free, else NAME1, NAME2, ...
// with the stem shortened so the whole stays within eight characters. Names are never
// given back, so the lowest free suffix of a stem only grows and the search resumes from
// where the stem's last one was found; *suffix is the one taken (0 for the name itself).
std::string unique_entry_name(const GraphCatalog& catalog, const std::string& name, long* suffix)
{
    *suffix = 0;
    if (!entry_name_taken(catalog, name)) return name;
    const auto resume = catalog.next_suffix.find(name);
    for (long k = resume == catalog.next_suffix.end() ? 1 : resume->second; k < 100000000L; ++k) {
        std::string candidate = numbered_name(name, k);
        if (!entry_name_taken(catalog, candidate)) {
            *suffix = k;
            return candidate;
        }
    }
    return std::string();
}

// Lets closed segments go, unless written pages are kept.
void forget_closed(GraphicsServices& g)
{
    if (g.keep_written_pages) return;
    std::erase_if(g.segments, [&](const auto& s) { return !s->open && s.get() != g.selected; });
}

void record_call(GraphicsServices& g, std::string line)
{
    if (g.selected != nullptr) g.selected->calls.push_back(std::move(line));
}

}  // namespace

std::string sanitise_file_name(const std::string& name)
{
    std::string safe = name;
    for (auto& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '.' || c == '-') || u >= 0x80) c = '_';
    }
    if (safe == ".") safe = "_";
    else if (safe == "..") safe = "__";
    return safe;
}

namespace {

std::string real_path(const std::string& path)
{
    // held so that a shortage while it is copied does not leak realpath's buffer
    const std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
    return r == nullptr ? std::string() : std::string(r.get());
}

}  // namespace

std::string link_leading_outside(const std::string& folder, std::size_t parts)
{
    std::vector<fs::path> prefixes;
    fs::path prefix;
    for (const fs::path& part : fs::path(folder)) {
        prefix /= part;
        if (part != "." && part != ".." && part != "/" && !part.empty()) prefixes.push_back(prefix);
    }
    const std::size_t first = parts == 0 || parts >= prefixes.size() ? 0 : prefixes.size() - parts;
    for (std::size_t i = first; i < prefixes.size(); ++i) {
        const fs::path& p = prefixes[i];
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) break;  // the rest does not exist yet
        if (!S_ISLNK(st.st_mode)) continue;
        const std::string target = real_path(p.string());
        const std::string holder = real_path(p.has_parent_path() ? p.parent_path().string() : std::string("."));
        if (target.empty() || holder.empty()) return p.string();
        const std::string inside = holder == "/" ? holder : holder + "/";
        if (target.compare(0, inside.size(), inside) != 0) return p.string();
    }
    return std::string();
}

std::string graphics_folder(Session& session)
{
    GraphicsServices& g = session.graphics();
    std::string folder = g.gpath;
    if (folder.empty()) {
        const std::string work = library_folder(session, "WORK");
        if (work.empty()) return std::string();
        folder = (fs::path(work) / "graphs").string();
    }
    // checked where it is used: a link planted after the run started is not followed either
    const std::string link = link_leading_outside(folder, 1);
    if (!link.empty()) {
        session.host_error(qel::msg::host::graph_catalog_folder_cannot,
                           {folder, "it is a symbolic link that leads outside the folder holding it"});
        return std::string();
    }
    return folder;
}

// ---------------------------------------------------------------------------------------
// catalogs and the page area
// ---------------------------------------------------------------------------------------

int gfx_ggadcat(int, const char* library, std::int32_t lengths, const char* name, void** catalog, int, int)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    if (catalog == nullptr || name == nullptr) return refuse(*s, "ggadcat", "the catalog name or the handle's address is missing");
    if (s->test_control().fail_ggadcat) {
        s->host_note(qel::msg::host::test_fault_switch_fails, {"opening a graph catalog"});
        return 1;
    }
    // The catalog name's length stands in both 16-bit halves of the word.
    const int length = static_cast<int>(static_cast<std::uint32_t>(lengths) & 0xFFFFu);
    std::string catalog_name = length > 0 && length <= max_catalog_name ? field_text(name, static_cast<std::size_t>(length)) : "";
    if (catalog_name.empty()) {
        s->host_error(qel::msg::host::graph_catalog_name_length, {std::to_string(length), std::to_string(max_catalog_name)});
        return 1;
    }
    catalog_name = upper(catalog_name);
    std::string library_name = upper(field_text(library, 8));
    if (library_name == "WORK") library_name.clear();
    const std::string component =
        library_name.empty() ? sanitise_file_name(catalog_name) : sanitise_file_name(library_name) + "." + sanitise_file_name(catalog_name);

    const std::string root = graphics_folder(*s);
    if (root.empty()) return 1;
    std::error_code ec;
    fs::create_directories(root, ec);
    fs::path base;
    if (!ec) base = fs::canonical(root, ec);
    if (ec) {
        s->host_error(qel::msg::host::graph_catalog_folder_cannot, {root, ec.message()});
        return 1;
    }
    const fs::path folder = base / component;
    fs::create_directory(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        s->host_error(qel::msg::host::graph_catalog_folder_cannot,
                      {folder.string(), ec ? ec.message() : "a file of that name is in the way"});
        return 1;
    }
    // The component has no separators, but a link of that name could still lead elsewhere.
    const fs::path resolved = fs::canonical(folder, ec);
    if (ec || resolved.parent_path() != base) {
        s->host_error(qel::msg::host::graph_catalog_folder_cannot, {folder.string(), "it leads outside the graph folder " + base.string()});
        return 1;
    }
    for (auto& c : g.catalogs) {
        if (c->folder == folder.string()) {
            *catalog = c.get();
            return 0;
        }
    }
    auto made = std::make_unique<GraphCatalog>();
    made->library = library_name;
    made->name = catalog_name;
    made->folder = folder.string();
    *catalog = made.get();
    g.catalogs.push_back(std::move(made));
    return 0;
}

int gfx_ggphdrl(int, double* page_area, int by_line_value, const char* by_line)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    if (page_area == nullptr) return refuse(*s, "ggphdrl", "the page area is missing");
    double top_rows = 0, bottom_rows = 0;
    for (const HeadingLine& line : heading_lines(*s, by_line_value, by_line)) (line.top ? top_rows : bottom_rows) += heading_row(line);
    double bottom = std::min(50.0, bottom_rows);
    double top = std::max(bottom, 100.0 - top_rows);
    page_area[0] = 0.0;
    page_area[1] = bottom;
    page_area[2] = 100.0;
    page_area[3] = top;
    return 0;
}

// ---------------------------------------------------------------------------------------
// segments
// ---------------------------------------------------------------------------------------

int gfx_ggoseg(int, int size, void* catalog, std::int32_t* segment, char* entry_field, const char* entry_name,
               const qel::SegmentLongName* long_name, const char* description, int, int name_given, int, const char* by_line,
               int by_line_value)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    GraphCatalog* target = catalog_of(g, catalog);
    if (target == nullptr) return refuse(*s, "ggoseg", "the catalog handle was not made by ggadcat");
    if (segment == nullptr || entry_field == nullptr) return refuse(*s, "ggoseg", "the segment or entry-name field is missing");
    if (size < 0 || size > max_text_length)
        return refuse(*s, "ggoseg", "the description length " + std::to_string(size) + " is out of range");

    std::string stem = sanitise_file_name(upper(field_text(entry_name ? entry_name : entry_field, entry_name_length)));
    if (stem.empty()) stem = "GRAPH";
    long suffix = 0;
    const std::string name = unique_entry_name(*target, stem, &suffix);
    if (name.empty()) return refuse(*s, "ggoseg", "the catalog has no free entry name left");
    // taken before anything else is made: a shortage from here on can waste a name, never
    // give one out twice
    if (suffix > 0) target->next_suffix[stem] = suffix + 1;
    else target->entry_names.insert(name);

    auto made = std::make_unique<GraphSegment>();
    made->number = g.next_segment++;
    made->catalog = target;
    made->entry_name = name;
    made->step = s->in_step() ? s->step_number() : 0;
    if (long_name != nullptr && long_name->text != nullptr && long_name->length > 0)
        made->long_name.assign(long_name->text, static_cast<std::size_t>(std::min(long_name->length, max_text_length)));
    made->description = field_text(description, static_cast<std::size_t>(size));
    if (by_line != nullptr && by_line_value > 0)
        made->by_line = field_text(by_line, static_cast<std::size_t>(std::min(by_line_value, max_text_length)));
    made->calls.push_back("open " + name + (name_given ? " (NAME=)" : ""));
    made->page = page_geometry(*s);

    // One segment is drawn at a time: opening one closes the one before (only the newest
    // can be open).
    if (!g.segments.empty()) g.segments.back()->open = false;
    g.selected = nullptr;
    forget_closed(g);
    std::memset(entry_field, ' ', entry_name_length);
    std::memcpy(entry_field, name.data(), name.size());
    *segment = made->number;
    g.segments.push_back(std::move(made));
    g.selected = g.segments.back().get();
    return 0;
}

void segment_closed(GraphicsServices& g, GraphSegment* segment)
{
    segment->open = false;
    if (g.selected == segment) g.selected = nullptr;
    if (segment->rendered && segment->catalog != nullptr)
        segment->catalog->written[segment->entry_name] = WrittenPage{segment->file, ++g.pages_written};
    forget_closed(g);
}

void close_segments(GraphicsServices& g)
{
    for (auto& segment : g.segments) segment->open = false;
    g.selected = nullptr;
    forget_closed(g);
}

std::string take_written_page(GraphicsServices& g, const std::string& library, const std::string& catalog, const std::string& entry_name)
{
    GraphCatalog* newest = nullptr;
    std::unordered_map<std::string, WrittenPage>::iterator found;
    for (auto& c : g.catalogs) {
        if (c->library != library || c->name != catalog) continue;
        const auto it = c->written.find(entry_name);
        if (it != c->written.end() && (newest == nullptr || it->second.sequence > found->second.sequence)) {
            newest = c.get();
            found = it;
        }
    }
    if (newest == nullptr) return std::string();
    std::string file = found->second.file;
    if (!g.keep_written_pages) newest->written.erase(found);
    return file;
}

int gfx_ggsel(int, std::int32_t number)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    GraphSegment* segment = g.find_segment(number);
    if (segment == nullptr || !segment->open) return refuse(*s, "ggsel", "segment " + std::to_string(number) + " is not an open segment");
    g.selected = segment;
    return 0;
}

// No output style of this host defines gradients; a query made while a segment is open is
// recorded with the segment's calls (the element asked for).
int gfx_gqdsgrad(void*, const char* element, int length, qel::GradientRecord*)
{
    Session* s = Session::current();
    if (s == nullptr || element == nullptr || length < 0) return 0;
    record_call(s->graphics(), "style gradient " + std::string(element, static_cast<std::size_t>(std::min(length, 32))));
    return 0;
}

int gfx_gdrwgrad(int, double x1, double y1, double x2, double y2, const qel::GradientRecord* gradient)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    if (gradient == nullptr) return refuse(*s, "gdrwgrad", "the gradient is missing");
    if (g.selected == nullptr) return refuse(*s, "gdrwgrad", "no segment is selected");
    record_call(g, "gradient " + number(x1) + " " + number(y1) + " " + number(x2) + " " + number(y2) + " " +
                       upper(field_text(gradient->start_colour, 8)) + " " + upper(field_text(gradient->end_colour, 8)) + " " +
                       std::to_string(gradient->direction));
    return 0;
}

int gfx_ggbimg(int, const qel::BackgroundImageRequest* request)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    if (request == nullptr) return refuse(*s, "ggbimg", "the request is missing");
    if (g.selected == nullptr) return refuse(*s, "ggbimg", "no segment is selected");
    const double* r = request->rectangle;
    record_call(
        g, "image " + field_text(request->image, 64) + " " + number(r[0]) + " " + number(r[1]) + " " + number(r[2]) + " " + number(r[3]));
    return 0;
}

}  // namespace qelhost
