#include "qelhost/qds/html.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/core/whole_file.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/listing.h"
#include "qelhost/qds/services.h"

namespace qelhost {

namespace {

const char* stylesheet =
    "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;margin:1.5rem auto;max-width:70rem;color:#1a1a1a;"
    "line-height:1.4;padding:0 1rem}\n"
    // The contents sit beside the report on a wide window (and above it on a narrow one),
    // each BY group and section folded, so that the first screen shows the first results.
    "nav.contents{border:1px solid #ccd;background:#f6f7fb;padding:.5rem 1rem;margin-bottom:1.5rem;font-size:.92rem}\n"
    "nav.contents h2{font-size:1.05rem;margin:.2rem 0}\n"
    "nav.contents ul{list-style:none;padding-left:1.1rem;margin:.1rem 0}\n"
    "nav.contents>ul{padding-left:0}\n"
    "nav.contents li:not(:has(>details)){padding-left:1rem}\n"
    "nav.contents summary{cursor:pointer}\n"
    "@media (min-width:64rem){body{display:grid;grid-template-columns:17rem minmax(0,1fr);column-gap:1.5rem;"
    "max-width:92rem;align-items:start}\n"
    "body>header,body>main{grid-column:2}\n"
    "nav.contents{grid-column:1;grid-row:1/span 2;position:sticky;top:0;max-height:calc(100vh - 3rem);overflow:auto;"
    "margin:0}}\n"
    "h1{font-size:1.5rem}h2{font-size:1.3rem;border-bottom:1px solid #ccd}h3,h4,h5,h6{font-size:1.05rem}\n"
    ".headings p{text-align:center;margin:.1rem 0;font-weight:600}\n"
    ".byline{text-align:center;font-style:italic}\n"
    "header{text-align:center}.titles p,.footnotes p{text-align:center;margin:.1rem 0}\n"
    ".footnotes{margin-top:1.5rem;font-size:.9rem}\n"
    "table.qds{border-collapse:collapse;margin:1rem auto;font-variant-numeric:tabular-nums}\n"
    "table.qds caption{font-weight:600;padding:.3rem;caption-side:top}\n"
    "table.qds caption .subtitle{display:block;font-weight:400}\n"
    "table.qds th,table.qds td{padding:.15rem .6rem;border-bottom:1px solid #e2e4ee}\n"
    "table.qds thead th{border-bottom:1px solid #889;background:#eef0f7;vertical-align:bottom}\n"
    "table.qds th.span{text-align:center}\n"
    "table.qds .num{text-align:right;white-space:nowrap}\n"
    "table.qds .txt{text-align:left}\n"
    "table.qds tr.group-start>*{border-top:2px solid #99a}\n"
    "table.qds tbody th{font-weight:400}\n"
    "p.table-footnote{font-size:.9rem;text-align:center;margin-top:-.5rem}\n"
    "hr.page-break{border:0;border-top:1px dashed #aab;margin:2rem 0}\n"
    "figure.graph{text-align:center;margin:1rem auto}figure.graph img,figure.graph svg{max-width:100%;height:auto}\n";

// The id of a node's element ("n12"); built by appending, which also keeps GCC 12's
// -Wrestrict false positive on short literal concatenation quiet.
std::string anchor(int id)
{
    std::string text = "n";
    text += std::to_string(id);
    return text;
}

bool valid_utf8_at(const std::string& s, std::size_t i, std::size_t* length)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    *length = n;
    return true;
}

// The children of a step in runs of one BY group each (one run without BY groups).
struct GroupRun {
    std::string by_line;
    int id = 0;  // the first member's id: the run's anchor is "b<id>"
    std::vector<const OutputNode*> members;
};

std::vector<GroupRun> group_runs(const OutputNode& step)
{
    std::vector<GroupRun> runs;
    for (const auto& child : step.children) {
        const OutputNode& c = *child;
        if (!c.printed) continue;
        // a page break belongs to the group before it
        if (runs.empty() || (c.kind != NodeKind::page_break && c.by_line != runs.back().by_line)) runs.push_back({c.by_line, c.id, {}});
        runs.back().members.push_back(&c);
    }
    return runs;
}

bool run_has_content(const GroupRun& run)
{
    for (const OutputNode* n : run.members)
        if (n->kind != NodeKind::page_break && n->has_printed_content()) return true;
    return false;
}

std::string group_anchor(int id)
{
    std::string text = "b";
    text += std::to_string(id);
    return text;
}

// A graph file as the report refers to it: relative to the report's folder.
std::string relative_file(const std::string& file, const std::string& folder)
{
    namespace fs = std::filesystem;
    if (folder.empty()) return fs::path(file).filename().string();
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(file, ec), ec);
    const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    const fs::path relative = target.lexically_relative(base);
    return relative.empty() ? fs::path(file).filename().string() : relative.generic_string();
}

// Each byte outside the unreserved set of a path is percent-encoded, so that the link is
// a plain relative reference whatever the file name holds.
std::string url_path(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A file written through a temporary one in the same folder, renamed into place once
// complete; dropped (the temporary file removed) when not committed.
struct Renderer {
    std::string html;
    // With a sink the document goes out in pieces as it is made, so a report of many
    // graphs is not held twice over in memory.
    WholeFile* sink = nullptr;
    static constexpr std::size_t spill_bytes = 1 << 20;

    void spill(std::size_t at_least = spill_bytes)
    {
        if (sink == nullptr || html.size() < at_least) return;
        whole_file_write(sink, html.data(), html.size());
        html.clear();
    }
    const OutputServices* output = nullptr;
    std::string failure;        // why the report cannot be whole; empty while all is well
    std::string report_folder;  // where the report is written: graph files are linked from there
    std::vector<std::string> shown_titles;
    std::vector<std::string> shown_headings;
    bool headings_shown = false;
    std::string shown_by_line;
    bool shown_since_break = false;  // something was shown since the step began or the last page break

    void headings(const std::vector<std::string>& lines_in, const std::string& by_line)
    {
        if (!by_line.empty() && by_line != shown_by_line) html += "<p class=\"byline\">" + html_escape(by_line) + "</p>\n";
        shown_by_line = by_line;
        std::vector<std::string> lines = lines_in;
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        if (headings_shown && lines == shown_headings) return;
        headings_shown = true;
        shown_headings = lines;
        if (lines.empty()) return;
        html += "<div class=\"headings\">";
        for (const auto& line : lines) html += "<p>" + (line.empty() ? std::string("&#160;") : html_escape(line)) + "</p>";
        html += "</div>\n";
    }

    void table(const OutputNode& node) { table(*node.table, anchor(node.id)); }

    void table(const TableInstance& t, const std::string& id)
    {
        headings(t.headings, t.by_line);
        TableView view = make_table_view(t);
        html += "<table class=\"qds\"";
        if (!id.empty()) html += " id=\"" + id + "\"";
        html += ">\n";
        if (!view.title.empty() || !view.subtitles.empty()) {
            html += "<caption>" + html_escape(view.title);
            for (const auto& s : view.subtitles) html += "<span class=\"subtitle\">" + html_escape(s) + "</span>";
            html += "</caption>\n";
        }
        html += "<thead>\n";
        const int n = static_cast<int>(view.columns.size());
        for (int level = view.levels; level >= 1; --level) {
            auto starting_at = [&](int c) -> const ViewSpanner* {
                for (const auto& s : view.spanners)
                    if (s.level == level && s.first == c) return &s;
                return nullptr;
            };
            html += "<tr>";
            int column = 0;
            while (column < n) {
                if (const ViewSpanner* hit = starting_at(column)) {
                    int span = hit->last - hit->first + 1;
                    html += "<th scope=\"colgroup\" class=\"span\" colspan=\"" + std::to_string(span) + "\">" + html_escape(hit->text) +
                            "</th>";
                    column += span;
                    continue;
                }
                int start = column++;
                while (column < n && starting_at(column) == nullptr) ++column;
                int span = column - start;
                html += span == 1 ? std::string("<td></td>") : "<td colspan=\"" + std::to_string(span) + "\"></td>";
            }
            html += "</tr>\n";
        }
        html += "<tr>";
        for (const auto& c : view.columns)
            html += std::string("<th scope=\"col\" class=\"") + (c.numeric ? "num" : "txt") + "\">" + html_escape(c.label) + "</th>";
        html += "</tr>\n</thead>\n<tbody>\n";
        const bool row_headers = n > 1 && !view.columns[0].numeric;
        for (std::size_t r = 0; r < view.rows.size(); ++r) {
            html += view.group_start[r] ? "<tr class=\"group-start\">" : "<tr>";
            for (int c = 0; c < n; ++c) {
                const std::string& cell = view.rows[r][static_cast<std::size_t>(c)];
                const char* cls = view.columns[static_cast<std::size_t>(c)].numeric ? "num" : "txt";
                if (c == 0 && row_headers) html += std::string("<th scope=\"row\" class=\"") + cls + "\">" + html_escape(cell) + "</th>";
                else html += std::string("<td class=\"") + cls + "\">" + html_escape(cell) + "</td>";
            }
            html += "</tr>\n";
        }
        html += "</tbody>\n</table>\n";
        if (!view.footnote.empty()) html += "<p class=\"table-footnote\">" + html_escape(view.footnote) + "</p>\n";
    }

    void factoid(const OutputNode& node)
    {
        const Factoid& f = *node.factoid;
        headings(f.headings, f.by_line);
        html += "<table class=\"qds factoid\" id=\"" + anchor(node.id) + "\">\n";
        if (!f.label.empty()) html += "<caption>" + html_escape(f.label) + "</caption>\n";
        html += "<tbody>\n";
        for (const auto& row : factoid_rows(f)) {
            html += "<tr>";
            for (std::size_t i = 0; i < 4; i += 2) {
                if (row[i].empty() && row[i + 1].empty()) {
                    html += "<td></td><td></td>";
                    continue;
                }
                html += "<th scope=\"row\" class=\"txt\">" + html_escape(row[i]) + "</th><td class=\"num\">" + html_escape(row[i + 1]) +
                        "</td>";
            }
            html += "</tr>\n";
        }
        html += "</tbody>\n</table>\n";
    }

    // The title lines when they differ from the ones shown last (the first line of the
    // document's title is its heading), and the lines of a step's footnotes.
    void titles(const std::vector<std::string>& lines)
    {
        if (lines == shown_titles) return;
        shown_titles = lines;
        std::string inner;
        for (const auto& line : lines) inner += "<p>" + (line.empty() ? std::string("&#160;") : html_escape(line)) + "</p>";
        if (!inner.empty()) html += "<div class=\"titles\">" + inner + "</div>\n";
    }

    void footnotes(const std::vector<std::string>& lines)
    {
        if (lines.empty()) return;
        html += "<footer class=\"footnotes\">";
        for (const auto& line : lines) html += "<p>" + (line.empty() ? std::string("&#160;") : html_escape(line)) + "</p>";
        html += "</footer>\n";
    }

    // Sections carry their label for assistive technology only: the listing does not
    // print them, so neither does the report.
    void node(const OutputNode& n)
    {
        if (!n.printed) return;
        switch (n.kind) {
        case NodeKind::step: {
            if (!n.has_printed_content()) return;
            html += "<section class=\"step\" id=\"" + anchor(n.id) + "\" aria-label=\"" + html_escape(n.label) + "\">\n";
            titles(n.titles);
            shown_since_break = false;
            for (const GroupRun& run : group_runs(n)) {
                const bool grouped = !run.by_line.empty() && run_has_content(run);
                if (grouped)
                    html +=
                        "<section class=\"bygroup\" id=\"" + group_anchor(run.id) + "\" aria-label=\"" + html_escape(run.by_line) + "\">\n";
                for (const OutputNode* member : run.members) {
                    node(*member);
                    spill();
                }
                if (grouped) html += "</section>\n";
            }
            footnotes(n.footnotes);
            html += "</section>\n";
            return;
        }
        case NodeKind::section: {
            if (!n.has_printed_content()) return;
            html += "<section id=\"" + anchor(n.id) + "\" aria-label=\"" + html_escape(n.label) + "\">\n";
            for (const auto& child : n.children) {
                node(*child);
                spill();
            }
            html += "</section>\n";
            return;
        }
        case NodeKind::table:
            if (n.complete && n.table && !n.table->graph_data) {
                table(n);
                shown_since_break = true;
            }
            return;
        case NodeKind::factoid:
            if (n.complete) {
                factoid(n);
                shown_since_break = true;
            }
            return;
        case NodeKind::page_break:
            // a rule between pages, none before the first thing shown
            if (shown_since_break) html += "<hr class=\"page-break\">\n";
            shown_since_break = false;
            headings_shown = false;
            return;
        case NodeKind::character_plot: {
            if (n.plot_lines.empty()) return;
            html += "<figure class=\"character-plot\" id=\"" + anchor(n.id) + "\"><pre>";
            for (const auto& line : n.plot_lines) html += html_escape(line) + "\n";
            html += "</pre></figure>\n";
            shown_since_break = true;
            return;
        }
        case NodeKind::device_graph:
            device_graph(n);
            shown_since_break = shown_since_break || !n.graph_file.empty();
            return;
        case NodeKind::graph:
            statistical_graph(n);
            shown_since_break = shown_since_break || n.graph != nullptr;
            return;
        default: return;  // graphs are drawn by the graphics renderers
        }
    }

    // A statistical graph inline; one whose template the host does not draw shows its data.
    // A drawn graph carries its label as its own title: a caption would only repeat it.
    void statistical_graph(const OutputNode& n)
    {
        if (!n.graph) return;
        const std::string label = n.graph->label.empty() ? n.name : n.graph->label;
        html += "<figure class=\"graph stat-graph\" id=\"" + anchor(n.id) + "\"";
        if (n.svg_spooled) {
            html += " aria-label=\"" + html_escape(label) + "\">";
            if (!read_spooled_svg(*output, n, &html, spill_bytes, [&] {
                    spill();
                    return sink == nullptr || sink->failure.empty();
                }))
                failure = "the graph " + label + " could not be read back from its spool file";
            html += "</figure>\n";
            return;
        }
        if (!n.graph_svg.empty()) {
            html += " aria-label=\"" + html_escape(label) + "\">" + n.graph_svg + "</figure>\n";
            return;
        }
        html += ">\n";
        for (const TableInstance* t : n.graph->data)
            if (t != nullptr) table(*t, "");
        html += "<figcaption>" + html_escape(label) + "</figcaption></figure>\n";
    }

    // The linked regions of a page (its bars' web links) as the image's map: the usemap
    // attribute, with the <map> after the image. Links are attribute text only, escaped.
    std::string pending_map;
    std::string image_map(const OutputNode& n)
    {
        pending_map.clear();
        Session* session = Session::current();
        if (session == nullptr) return "";
        const auto found = session->graphics().web_maps.find(n.graph_file);
        if (found == session->graphics().web_maps.end()) return "";
        const std::string name = "map-" + anchor(n.id);
        std::string areas;
        for (const WebRegion& r : found->second) {
            if (!is_safe_link(r.link)) continue;
            areas += std::string("<area shape=\"") + (r.polygon ? "poly" : "rect") + "\" coords=\"" + web_map_coordinates(r) +
                     "\" href=\"" + html_escape(r.link) + "\" alt=\"" + html_escape(r.link) + "\">";
        }
        if (areas.empty()) return "";
        pending_map = "<map name=\"" + name + "\">" + areas + "</map>";
        return " usemap=\"#" + name + "\"";
    }

    // PNG and SVG pages are shown, a PDF page is linked.
    void device_graph(const OutputNode& n)
    {
        if (n.graph_file.empty()) return;
        const std::string src = url_path(relative_file(n.graph_file, report_folder));
        const std::string label = n.label.empty() ? n.name : n.label;
        const std::string extension = std::filesystem::path(n.graph_file).extension().string();
        html += "<figure class=\"graph\" id=\"" + anchor(n.id) + "\">";
        if (extension == ".pdf") html += "<p>" + html_link(src, label + " (PDF)") + "</p>";
        else html += "<img src=\"" + html_escape(src) + "\" alt=\"" + html_escape(label) + "\"" + image_map(n) + ">";
        html += pending_map;
        pending_map.clear();
        if (!n.graph_description.empty()) html += "<figcaption>" + html_escape(n.graph_description) + "</figcaption>";
        html += "</figure>\n";
    }

    // The contents tree: steps, sections and the tables that have contents labels.
    static void contents(const OutputNode& n, std::string& items)
    {
        for (const auto& child : n.children) contents_entry(*child, items);
    }

    // An entry with entries under it: they fold away under its link (a step's stay open).
    static std::string folded_entry(const std::string& target, const std::string& label, const std::string& inner, bool open)
    {
        return std::string("<li><details") + (open ? " open=\"\"" : "") + "><summary>" + html_link(target, label) + "</summary>\n<ul>\n" +
               inner + "</ul>\n</details></li>\n";
    }

    static void contents_entry(const OutputNode& c, std::string& items)
    {
        if (!c.printed || !c.has_printed_content()) return;
        if (c.kind == NodeKind::step || c.kind == NodeKind::section) {
            std::string inner;
            if (c.kind == NodeKind::step) {
                // a level per BY group, named by its BY line
                for (const GroupRun& run : group_runs(c)) {
                    std::string group;
                    for (const OutputNode* member : run.members) contents_entry(*member, group);
                    if (run.by_line.empty() || group.empty()) inner += group;
                    else inner += folded_entry("#" + group_anchor(run.id), run.by_line, group, false);
                }
            } else {
                contents(c, inner);
            }
            if (c.kind == NodeKind::section && !c.in_contents) {
                items += inner;  // its entries move up a level
                return;
            }
            items += inner.empty() ? "<li>" + html_link("#" + anchor(c.id), c.label) + "</li>\n"
                                   : folded_entry("#" + anchor(c.id), c.label, inner, c.kind == NodeKind::step);
        } else if ((c.kind == NodeKind::table || c.kind == NodeKind::factoid || c.kind == NodeKind::character_plot ||
                    c.kind == NodeKind::graph) &&
                   c.in_contents && !c.label.empty()) {
            items += "<li>" + html_link("#" + anchor(c.id), c.label) + "</li>\n";
        }
    }
};

}  // namespace

std::string html_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&#39;"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            if (c == '\t' || c == '\n') out += static_cast<char>(c);
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        std::size_t n = 0;
        if (valid_utf8_at(text, i, &n)) {
            out.append(text, i, n);
            i += n - 1;
            continue;
        }
        if (c < 0xA0) continue;  // C1 controls of Latin-1
        char ref[16];
        std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
        out += ref;
    }
    return out;
}

bool is_safe_link(const std::string& target)
{
    if (target.empty()) return false;
    for (unsigned char c : target)
        if (c < 0x21 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') return false;
    if (target.rfind("//", 0) == 0) return false;  // another host without a scheme
    // A scheme is whatever stands before the first ':' ahead of any '/', '?' or '#'.
    std::size_t colon = target.find(':');
    std::size_t stop = target.find_first_of("/?#");
    if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return true;  // relative
    std::string scheme = target.substr(0, colon);
    for (auto& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return (scheme == "http" || scheme == "https") && target.compare(colon, 3, "://") == 0;
}

std::string html_link(const std::string& target, const std::string& text)
{
    if (!is_safe_link(target)) return html_escape(text);
    return "<a href=\"" + html_escape(target) + "\">" + html_escape(text) + "</a>";
}

std::string render_html(const OutputServices& output, const std::string& title) { return render_html(output, title, std::string()); }

namespace {

void render(Renderer& r, const OutputServices& output, const std::string& title)
{
    r.output = &output;
    const std::string document_title = title.empty() ? std::string("Output report") : title;
    r.html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        html_escape(document_title) + "</title>\n<style>\n" + stylesheet + "</style>\n</head>\n<body>\n<header><h1>" +
        html_escape(document_title) + "</h1>\n";
    // The document's heading stands for the first title line of the first step with
    // output; its other title lines follow it.
    for (const auto& step : output.root.children) {
        if (!step->has_printed_content()) continue;
        if (!step->titles.empty() && step->titles.front() == title) {
            r.titles(std::vector<std::string>(step->titles.begin() + 1, step->titles.end()));
            r.shown_titles = step->titles;
        }
        break;
    }
    r.html += "</header>\n";
    std::string items;
    Renderer::contents(output.root, items);
    if (!items.empty()) r.html += "<nav class=\"contents\" aria-label=\"Contents\">\n<h2>Contents</h2>\n<ul>\n" + items + "</ul>\n</nav>\n";
    r.html += "<main>\n";
    bool any = false;
    for (const auto& step : output.root.children) {
        if (!step->has_printed_content()) continue;
        any = true;
        r.headings_shown = false;
        r.node(*step);
    }
    if (!any) r.html += "<p>The run produced no printed output.</p>\n";
    r.html += "</main>\n</body>\n</html>\n";
    r.spill(0);
}

}  // namespace

std::string render_html(const OutputServices& output, const std::string& title, const std::string& report_folder)
{
    Renderer r;
    r.report_folder = report_folder;
    render(r, output, title);
    return r.html;
}

bool write_html(const OutputServices& output, const std::string& title, const std::string& path, std::string* error)
{
    WholeFile file;
    if (!whole_file_begin(&file, path, 0666, error)) return false;
    file.use = "the --html report";
    Renderer r;
    r.report_folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    r.sink = &file;
    render(r, output, title);
    if (!r.failure.empty()) whole_file_fail(&file, r.failure);
    return whole_file_commit(&file, error);
}

namespace {

bool write_html_file(Session& session, const std::string& path)
{
    // the first title line of the first step with output, else the one in force now
    std::string title;
    if (!session.titles().empty()) title = session.titles().begin()->second;
    for (const auto& step : session.output().root.children) {
        if (!step->has_printed_content()) continue;
        if (!step->titles.empty()) title = step->titles.front();
        break;
    }
    std::string error;
    if (!write_html(session.output(), title, path, &error)) {
        session.host_error(qel::msg::host::html_report_cannot_written, {path, error});
        return false;
    }
    return true;
}

}  // namespace

bool write_html_report(Session& session, const std::string& path)
{
    RendererScope scope;
    try {
        return write_html_file(session, path);
    } catch (const CellSpoolError& e) {
        // the data shown for a graph could not be read back: nothing was written
        session.host_error(qel::msg::host::html_report_cannot_written,
                           {path, std::string("graph data could not be read back from their temporary file: ") + e.what()});
        return false;
    } catch (const std::bad_alloc&) {
        // the partly written report is dropped: nothing was written
        session.host_error(qel::msg::host::out_memory_could_not, {"the HTML report " + path});
        return false;
    }
}

}  // namespace qelhost
