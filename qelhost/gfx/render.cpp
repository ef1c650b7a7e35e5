// The cairo back end: fonts and text measurement over pango, the page of a device, and
// the rendering of a segment's recording into a PNG, SVG or PDF file (or, for the RECORD
// devices, the recording itself as text). Files are written to a temporary name in the
// catalog folder and renamed into place, so a failed write leaves nothing behind.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "host/machine.h"
#include "qelhost/core/depth.h"
#include "qelhost/core/folders.h"
#include "qelhost/core/png_writer.h"
#include "qelhost/core/session.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

namespace fs = std::filesystem;

using qel::pi;
constexpr const char* dejavu_folder = "/usr/share/fonts/truetype/dejavu";

// One font set-up for the process: a fontconfig of the DejaVu folder only (no system or
// user configuration, no font from a user path) and metric hinting off, so text widths
// agree across surfaces and machines.
struct FontSetup {
    PangoFontMap* map = nullptr;
    bool ok = false;
};

void set_font_options(PangoContext* context)
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
}

bool& fonts_for_whole_process()
{
    static bool whole = false;
    return whole;
}

// Reading every font file for its coverage takes longer than anything else at start-up;
// fontconfig's cache of the folder (made by fc-cache when the fonts are installed) holds the
// same descriptions. It is used only when it is valid and lists exactly the font files we
// would add, so nothing is written and no other font comes in.
bool add_from_system_cache(FcConfig* config, const std::set<std::string>& files)
{
    static const char cache_folder[] =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
        "<fontconfig><cachedir>/var/cache/fontconfig</cachedir></fontconfig>";
    const auto* folder = reinterpret_cast<const FcChar8*>(dejavu_folder);
    if (files.empty() || !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(cache_folder), FcFalse)) return false;
    FcCache* cache = FcDirCacheLoad(folder, config, nullptr);
    if (cache == nullptr) return false;
    std::set<std::string> cached;
    if (FcFontSet* set = FcCacheCopySet(cache)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) cached.insert(reinterpret_cast<const char*>(file));
        }
        FcFontSetDestroy(set);
    }
    const bool same = FcCacheNumSubdir(cache) == 0 && cached == files;
    FcDirCacheUnload(cache);
    return same && FcConfigAppFontAddDir(config, folder);
}

// The thread that set up the fonts: the one that draws and writes the log.
std::thread::id drawing_thread;

// The text library (pango, over GLib) writes its complaints (a text that is not UTF-8, a
// font it cannot load) to standard error; they go to the log of the running session
// instead, beside the step that caused them. Debugging chatter is left out; without a
// session, or from another thread (the log is the drawing thread's), GLib's own way.
GLogWriterOutput text_library_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    Session* session = Session::current();
    if (session == nullptr || std::this_thread::get_id() != drawing_thread) return g_log_writer_default(level, fields, count, nullptr);
    if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) return G_LOG_WRITER_HANDLED;
    try {
        std::string domain = "GLib", message;
        for (gsize i = 0; i < count; ++i) {
            const GLogField& f = fields[i];
            if (f.value == nullptr) continue;
            const auto* text = static_cast<const char*>(f.value);
            const std::string value = f.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(f.length));
            if (std::strcmp(f.key, "GLIB_DOMAIN") == 0) domain = value;
            else if (std::strcmp(f.key, "MESSAGE") == 0) message = value;
        }
        session->host_note(qel::msg::host::text_library_reported, {domain, message});
    } catch (const std::bad_alloc&) {
        session->log_memory_shortage();
    }
    return G_LOG_WRITER_HANDLED;
}

FontSetup& fonts()
{
    // GLib takes a log writer once per process: routed apart from the font set-up, which a
    // shortage can leave to be tried again on the next call.
    static const bool routed = [] {
        drawing_thread = std::this_thread::get_id();
        g_log_set_writer_func(text_library_message, nullptr, nullptr);
        return true;
    }();
    (void)routed;
    static FontSetup setup = [] {
        FontSetup f;
        std::error_code ec;
        if (!fs::exists(fs::path(dejavu_folder) / "DejaVuSans.ttf", ec)) return f;
        // Font by font rather than the folder (adding a folder without a valid cache makes
        // fontconfig write one), unless the system's cache of the folder holds these very fonts.
        // Listed before the configuration exists, so a memory shortage leaves nothing behind.
        std::set<std::string> files;
        for (const std::string& name : folder_entry_names(dejavu_folder))
            if (fs::path(name).extension() == ".ttf") files.insert(std::string(dejavu_folder) + "/" + name);
        FcConfig* config = FcConfigCreate();
        if (config == nullptr) return f;
        bool added = add_from_system_cache(config, files);
        for (const std::string& file : added ? std::set<std::string>{} : files)
            if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) added = true;
        if (!added) {
            FcConfigDestroy(config);
            return f;
        }
        // Pango starts loading the system's fontconfig set-up (every configuration file and
        // font cache) in a thread with its first font map, and waits for it before the first
        // text, though it draws with our set-up only. Where nothing else in the process uses
        // fonts, ours is made the process's set-up first, so that load finds it and stops.
        if (fonts_for_whole_process()) FcConfigSetCurrent(config);
        f.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (f.map == nullptr) {
            FcConfigDestroy(config);
            return f;
        }
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(f.map), config);
        FcConfigDestroy(config);  // the font map keeps its own reference
        f.ok = true;
        return f;
    }();
    return setup;
}

// A context for measuring, made once.
PangoContext* measuring_context()
{
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(fonts().map);
        set_font_options(c);
        return c;
    }();
    return context;
}

PangoLayout* make_layout(PangoContext* context, const std::string& text, const std::string& family, double size)
{
    // "DejaVu Sans Bold" is the family's bold face, not a family of its own. Taken before
    // any pango object is made, so that a shortage here leaves none behind.
    constexpr std::string_view bold = " Bold";
    const bool is_bold = family.size() > bold.size() && family.compare(family.size() - bold.size(), bold.size(), bold) == 0;
    const std::string face = is_bold ? family.substr(0, family.size() - bold.size()) : family;
    // pango keeps sizes in an int of 1/1024 points: a larger one would wrap to a negative
    // size, and cairo would fail to make the font (leaking what it made on the way)
    constexpr double largest_size = 100000;  // pixels, ten times the largest page side
    size = std::clamp(size, 0.0, largest_size);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, face.c_str());
    if (is_bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));  // plain text, never markup
    return layout;
}

void set_rgb(cairo_t* cr, const Rgb& rgb) { cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0); }

void add_paths(cairo_t* cr, const std::vector<std::vector<double>>& paths, bool closed)
{
    for (const auto& path : paths) {
        if (path.size() < 2) continue;
        cairo_move_to(cr, path[0], path[1]);
        for (std::size_t i = 2; i + 1 < path.size(); i += 2) cairo_line_to(cr, path[i], path[i + 1]);
        if (closed) cairo_close_path(cr);
    }
}

void draw_text(cairo_t* cr, PangoContext* context, const Primitive& p)
{
    if (!p.fill || p.text.empty() || p.font_size <= 0 || p.paths.empty() || p.paths[0].size() < 2) return;
    set_rgb(cr, p.colour);
    cairo_translate(cr, p.paths[0][0], p.paths[0][1]);
    cairo_rotate(cr, -p.angle * pi / 180.0);
    pango_cairo_update_context(cr, context);
    auto show = [&](const std::string& text, double x, double baseline) {
        PangoLayout* layout = make_layout(context, text, p.font, p.font_size);
        cairo_move_to(cr, x, baseline - pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE));
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    };
    if (!p.stacked) {
        show(p.text, 0, 0);
        return;
    }
    double row = 0;
    for (std::size_t i = 0; i < p.text.size();) {
        std::size_t n = 1;
        while (i + n < p.text.size() && (static_cast<unsigned char>(p.text[i + n]) & 0xC0) == 0x80) ++n;
        double w = 0, h = 0;
        measure_text(p.text.substr(i, n), p.font, p.font_size, &w, &h);
        show(p.text.substr(i, n), (p.width - w) / 2, row);
        row += p.font_size;
        i += n;
    }
}

void draw_primitive(cairo_t* cr, PangoContext* context, const Primitive& p)
{
    cairo_save(cr);
    if (!p.clip.empty()) {
        for (const DeviceRect& r : p.clip) cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        cairo_clip(cr);
    }
    if (p.kind == PrimitiveKind::text) {
        draw_text(cr, context, p);
    } else if (p.kind != PrimitiveKind::dropped) {
        const double width = p.width > 0 ? p.width : 1;
        cairo_set_line_width(cr, width);
        std::vector<double> dashes = dash_pattern(p.line_type);
        for (double& d : dashes) d *= width;
        cairo_set_dash(cr, dashes.empty() ? nullptr : dashes.data(), static_cast<int>(dashes.size()), 0);
        // each marker of a batch filled and stroked on its own, as a lone marker would be
        const std::size_t markers = p.kind == PrimitiveKind::marker ? marker_count(p) : 1;
        for (std::size_t i = 0; i < markers; ++i) {
            const std::vector<std::vector<double>> shape =
                p.kind == PrimitiveKind::marker ? marker_paths(p.text, p.marker_centres[2 * i], p.marker_centres[2 * i + 1], p.marker_half)
                                                : std::vector<std::vector<double>>{};
            const auto& paths = p.kind == PrimitiveKind::marker ? shape : p.paths;
            if (p.fill && p.closed) {
                add_paths(cr, paths, p.closed);
                set_rgb(cr, p.fill_colour);
                cairo_fill(cr);
            }
            if (p.stroke) {
                add_paths(cr, paths, p.closed);
                set_rgb(cr, p.colour);
                cairo_stroke(cr);
            }
        }
    }
    cairo_restore(cr);
}

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length)
{
    return whole_file_write(static_cast<WholeFile*>(closure), data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool png_to_file(void* closure, const unsigned char* data, std::size_t size)
{
    return whole_file_write(static_cast<WholeFile*>(closure), data, size);
}

// The drawn image surface as a PNG file (the page is painted opaque first).
bool write_png_page(cairo_surface_t* surface, WholeFile* file, std::string* why)
{
    cairo_surface_flush(surface);
    PngPicture picture;
    picture.pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    picture.stride_words = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4;
    picture.opaque = true;  // draw_page paints an opaque background first
    return encode_png(picture, png_to_file, file, why);
}

// A memory shortage while a page is drawn (std::bad_alloc from our own strings) ends the
// drawing; these release cairo's and pango's objects on the way out.
struct CairoOwner {
    cairo_t* cr;
    ~CairoOwner() { cairo_destroy(cr); }
};
struct PangoOwner {
    PangoContext* context;
    ~PangoOwner() { g_object_unref(context); }
};
struct SurfaceOwner {
    cairo_surface_t* surface;
    ~SurfaceOwner() { cairo_surface_destroy(surface); }
};

bool draw_page(cairo_surface_t* surface, const GraphSegment& segment, std::string* why)
{
    const CairoOwner owner{cairo_create(surface)};
    cairo_t* cr = owner.cr;
    const PangoOwner pango{pango_font_map_create_context(fonts().map)};
    PangoContext* context = pango.context;
    set_font_options(context);
    set_rgb(cr, segment.page.background);
    cairo_paint(cr);
    for (const Primitive& p : segment.primitives) draw_primitive(cr, context, p);
    const cairo_status_t status = cairo_status(cr);
    if (status != CAIRO_STATUS_SUCCESS) {
        *why = cairo_status_to_string(status);
        return false;
    }
    return true;
}

bool render_to(WholeFile* file, const GraphSegment& segment, std::string* why)
{
    const PageGeometry& page = segment.page;
    const std::string& driver = page.driver;
    if (driver == "RECORD") {
        const std::string text = recording_text(segment);
        whole_file_write(file, text.data(), text.size());
        return true;
    }
    if (!fonts().ok) {
        *why = "the DejaVu fonts are not installed";
        return false;
    }
    cairo_surface_t* surface = nullptr;
    if (driver == "SVG") {
        surface = cairo_svg_surface_create_for_stream(write_to_file, file, page.width, page.height);
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
    } else if (driver == "PDF") {
        surface = cairo_pdf_surface_create_for_stream(write_to_file, file, page.width, page.height);
    } else {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(page.width)),
                                             static_cast<int>(std::lround(page.height)));
    }
    const SurfaceOwner owner{surface};
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && draw_page(surface, segment, why);
    if (ok && driver != "SVG" && driver != "PDF") ok = write_png_page(surface, file, why);
    // the SVG and PDF surfaces write the rest of the file here
    cairo_surface_finish(surface);
    if (ok && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *why = cairo_status_to_string(cairo_surface_status(surface));
        ok = false;
    } else if (!ok && why->empty()) {
        *why = cairo_status_to_string(cairo_surface_status(surface));
    }
    return ok;
}

std::string trimmed_upper(const char* field, std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n && field[i] != '\0'; ++i) text += static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void append_number(std::string& out, double v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    out += buffer;
}

std::string hex(const Rgb& rgb)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return buffer;
}

}  // namespace

bool fonts_available(std::string* folder)
{
    if (folder != nullptr) *folder = dejavu_folder;
    return fonts().ok;
}

void use_fonts_for_whole_process() { fonts_for_whole_process() = true; }

PangoContext* new_text_context()
{
    if (!fonts().ok) return nullptr;
    PangoContext* context = pango_font_map_create_context(fonts().map);
    if (context != nullptr) set_font_options(context);
    return context;
}

std::string font_family(const std::string& name, bool* known)
{
    *known = true;
    if (name.empty() || name == "SIMPLEX" || name == "SANS" || name == "SWISS" || name == "ARIAL" || name == "HELVETICA" ||
        name == "DEJAVU")
        return "DejaVu Sans";
    if (name == "MONO" || name == "COURIER" || name == "CENTX" || name == "TYPEWRIT" || name == "FIXED") return "DejaVu Sans Mono";
    if (name == "SERIF" || name == "TIMES" || name == "ROMAN" || name == "DUPLEX" || name == "COMPLEX" || name == "GERMAN")
        return "DejaVu Serif";
    *known = false;
    return "DejaVu Sans";
}

bool measure_text(const std::string& text, const std::string& family, double size, double* width, double* height)
{
    *width = 0;
    *height = 0;
    if (!fonts().ok) return false;
    if (text.empty() || !(size > 0)) return true;
    // Charts measure the same few texts (tick values, labels) again and again.
    static std::unordered_map<std::string, std::pair<double, double>> measured;
    std::string key = family;
    key += '\x1f';
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key += text;
    if (auto it = measured.find(key); it != measured.end()) {
        *width = it->second.first;
        *height = it->second.second;
        return true;
    }
    PangoLayout* layout = make_layout(measuring_context(), text, family, size);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    *width = logical.width / static_cast<double>(PANGO_SCALE);
    *height = logical.height / static_cast<double>(PANGO_SCALE);
    if (measured.size() >= 4096) measured.clear();
    measured.emplace(std::move(key), std::make_pair(*width, *height));
    return true;
}

std::vector<double> dash_pattern(int line_type)
{
    // 46 types: 1 solid, then every pairing of five dash lengths with nine gaps (in line
    // widths); 47 and 48 dash-dot and long dash-dot; the graph style's and the limits' own patterns; other
    // types draw solid.
    if (line_type == line_type_dash_dot) return {6, 3, 1, 3};
    if (line_type == line_type_long_dash_dot) return {16, 4, 1, 4};
    switch (line_type) {
    case style_dash: return {5, 3};
    case style_dot: return {1, 2.5};
    case style_dash_dot: return {5, 2.5, 1, 2.5};
    case style_long_dash: return {11, 3};
    case style_long_dash_dot: return {11, 2.5, 1, 2.5};
    case lsl_line_type: return {13, 2};
    case target_line_type: return {1, 2, 1, 2, 1, 6};
    case usl_line_type: return {5, 2.5, 5, 6};
    default: break;
    }
    if (line_type <= 1 || line_type > 46) return {};
    static constexpr double dashes[5] = {1, 3, 6, 10, 16};
    static constexpr double gaps[9] = {2, 3, 4, 6, 8, 10, 12, 16, 20};
    const int k = line_type - 2;
    return {dashes[k % 5], gaps[k / 5]};
}

PageGeometry page_geometry(Session& session)
{
    GraphicsServices& g = session.graphics();
    PageGeometry page;
    const qel::GraphicsState* state = g.library.current;
    std::string name = state != nullptr ? trimmed_upper(state->device_name, sizeof state->device_name) : std::string();
    const DeviceMember* member = g.find_device(name.empty() ? g.device : name);
    if (member == nullptr) member = g.find_device(g.device);
    qel::DeviceHeaderRecord header{};
    if (member == nullptr || !device_header(*member, &header)) return page;
    double width = header.width, height = header.height;
    if (state != nullptr && (state->flags & qel::graphics_hsize_given) && state->hsize > 0) width = state->hsize;
    if (state != nullptr && (state->flags & qel::graphics_vsize_given) && state->vsize > 0) height = state->vsize;
    page.driver = trimmed_upper(header.driver, sizeof header.driver);
    page.units_per_inch = page.driver == "SVG" || page.driver == "PDF" ? 72.0 : (header.dpi > 0 ? header.dpi : 96);
    page.width = width * page.units_per_inch;
    page.height = height * page.units_per_inch;
    page.extension = page.driver == "PNG" ? ".png" : page.driver == "SVG" ? ".svg" : page.driver == "PDF" ? ".pdf" : ".txt";
    if (page.driver != "PNG" && page.driver != "SVG" && page.driver != "PDF") page.driver = "RECORD";
    page.hardware_text = header.hardware_text != 0;
    const std::string background = trimmed_upper(header.background, sizeof header.background);
    for (const PlainColour& c : plain_colours())
        if (background == c.name) page.background = c.rgb;
    return page;
}

std::string recording_text(const GraphSegment& segment)
{
    static const char* const kinds[] = {"line", "polyline", "rectangle", "polygon", "marker", "text", "dropped"};
    std::string out = "page ";
    append_number(out, segment.page.width);
    out += ' ';
    append_number(out, segment.page.height);
    out += '\n';
    auto line = [&](const Primitive& p) {
        out += kinds[static_cast<int>(p.kind)];
        out += ' ' + p.call + " args";
        for (double v : p.arguments) {
            out += ' ';
            append_number(out, v);
        }
        out += " | paths";
        for (const auto& path : p.paths) {
            out += " [";
            for (std::size_t i = 0; i < path.size(); ++i) {
                if (i) out += ' ';
                append_number(out, path[i]);
            }
            out += ']';
        }
        out += " | stroke " + (p.stroke ? hex(p.colour) : std::string("none")) + " type " + std::to_string(p.line_type) + " width ";
        append_number(out, p.width);
        out += " | fill " + (p.fill ? hex(p.fill_colour) : std::string("none")) + " | clip " + std::to_string(p.clip.size());
        if (p.kind == PrimitiveKind::text) {
            out += " | font " + p.font + " size ";
            append_number(out, p.font_size);
            out += " angle ";
            append_number(out, p.angle);
            out += " | text ";
            for (char c : p.text) out += c == '\n' ? ' ' : c;
        }
        out += '\n';
    };
    for (const Primitive& p : segment.primitives) {
        if (p.kind != PrimitiveKind::marker) line(p);
        else
            for (std::size_t i = 0; i < marker_count(p); ++i) line(single_marker(p, i));
    }
    return out;
}

bool render_segment(const GraphSegment& segment, const std::string& path, std::string* why)
{
    WholeFile file;
    if (!whole_file_begin(&file, path, 0666, why)) return false;
    file.use = "a graph file";
    // A shortage while the page is drawn ends the step (the caller reports it); the record
    // removes the temporary file on the way out.
    std::string drawing;
    if (!render_to(&file, segment, &drawing)) whole_file_fail(&file, drawing);
    return whole_file_commit(&file, why);
}

int gfx_ggcseg(int)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    GraphSegment* segment = g.selected;
    if (segment == nullptr || !segment->open || segment->catalog == nullptr) {
        s->host_error(qel::msg::host::graphics_request, {"ggcseg", "no segment is open"});
        return 1;
    }
    segment->open = false;
    segment->marker_pixels = {};  // drawing into it has ended
    g.selected = nullptr;
    if (s->test_control().fail_ggcseg) {
        s->host_note(qel::msg::host::test_fault_switch_fails, {"writing a graph segment"});
        segment_closed(g, segment);
        return 1;
    }
    const std::string path = (fs::path(segment->catalog->folder) / (segment->entry_name + segment->page.extension)).string();
    std::string why;
    bool written = false;
    {
        // a shortage while the file is drawn ends the step (the step runner reports it)
        RendererScope scope;
        written = render_segment(*segment, path, &why);
    }
    if (!written) {
        s->host_error(qel::msg::host::graph_file_cannot_written, {path, why});
        segment_closed(g, segment);
        return 1;
    }
    segment->file = path;
    segment->rendered = true;
    web_regions_written(*s, g, *segment, g.library.current);
    segment_closed(g, segment);
    return 0;
}

}  // namespace qelhost
