// The HTML report: one self-contained document with a contents tree of the steps and
// sections, the heading lines, tables with header cells and spanners, and footnotes.
#pragma once
#include <string>

namespace qelhost {

struct OutputServices;

// Escapes a text for HTML element content and quoted attribute values. Bytes that are not
// valid UTF-8 are taken as Latin-1; control characters other than tab and newline go.
std::string html_escape(const std::string& text);

// Whether a link target is allowed: http, https or relative (no other scheme).
bool is_safe_link(const std::string& target);

// An anchor to the target, or the escaped text alone when the target is not allowed.
std::string html_link(const std::string& target, const std::string& text);

// The whole document. `title` is the document title (the first TITLE line, say).
std::string render_html(const OutputServices& output, const std::string& title);
// The same with device graphs linked relative to the folder the report is written to.
std::string render_html(const OutputServices& output, const std::string& title, const std::string& report_folder);

// Writes the document to path as it is made, through a temporary file renamed into place
// (device graphs linked relative to the path's folder). False with a reason on failure.
bool write_html(const OutputServices& output, const std::string& title, const std::string& path, std::string* error);

}  // namespace qelhost
