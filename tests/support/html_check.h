// A small well-formedness check for the HTML the host writes: every element closed in
// order (void elements excepted), attribute values quoted, no raw '<' or '>' in text and
// only known character references. Gives "" when the document passes, else the fault.
#pragma once
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qeltest {

// Reads the text once from left to right, keeping the names of the elements still open on a stack,
// and returns at the first fault. Positions in the messages are byte offsets from 0.
inline std::string html_fault(const std::string& html)
{
    static const std::set<std::string> void_elements = {"meta", "br", "hr", "link", "img", "input"};
    // Matched against the 12 characters from the '&', so a reference with its '&' and ';' must fit
    // in that. Hex digits must be upper case: "&#xA0;" passes, "&#xa0;" does not.
    static const std::regex reference("^&(amp|lt|gt|quot|#39|#160|#x[0-9A-F]+|#[0-9]+);");
    // Each attribute needs white space before it, a lower-case name and a double-quoted value; no
    // attributes at all also match. The slash in "<br />" fits nowhere and is a fault.
    static const std::regex attributes(R"(^(\s+[a-z-]+="[^"<>]*")*\s*$)");
    std::vector<std::string> open;
    std::size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '&') {
            std::smatch m;
            std::string rest = html.substr(i, 12);
            if (!std::regex_search(rest, m, reference)) return "bad character reference at " + std::to_string(i);
            i += static_cast<std::size_t>(m.length(0));
            continue;
        }
        if (c == '>') return "raw '>' in text at " + std::to_string(i);
        if (c != '<') {
            ++i;
            continue;
        }
        // The first '>' ends the tag even inside quotes. For <a title="x>y"> the tag is cut after
        // x, its quote stays open and the attribute pattern refuses it.
        std::size_t end = html.find('>', i);
        if (end == std::string::npos) return "unclosed tag at " + std::to_string(i);
        std::string tag = html.substr(i + 1, end - i - 1);
        i = end + 1;
        if (tag.rfind("!DOCTYPE", 0) == 0) continue;
        if (!tag.empty() && tag[0] == '/') {
            std::string name = tag.substr(1);
            // Only the innermost open element may be closed: "<b><i></b>" gives "</b> closes <i>".
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
            open.pop_back();
            continue;
        }
        std::size_t space = tag.find_first_of(" \t\n");
        std::string name = tag.substr(0, space);
        std::string attrs = space == std::string::npos ? "" : tag.substr(space);
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
            return "bad element name <" + name + ">";
        if (!std::regex_match(attrs, attributes)) return "bad attributes in <" + tag + ">";
        // Void elements are not put on the stack, so an end tag such as "</br>" counts as closing
        // something else or nothing.
        if (void_elements.count(name)) continue;
        // A style element is stepped over whole, 8 being the length of "</style>". It is not
        // pushed, since its end tag is not seen by the loop, and a '>' in its rules is no fault.
        if (name == "style") {  // raw text up to its end tag
            std::size_t close = html.find("</style>", i);
            if (close == std::string::npos) return "unclosed <style>";
            if (html.substr(i, close - i).find('<') != std::string::npos) return "'<' inside <style>";
            i = close + 8;
            continue;
        }
        open.push_back(name);
    }
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    return "";
}

// The elements of a well-formed document (as html_fault accepts it), in document order,
// each with its parent's index (-1 at the top), attributes and own text.
struct HtmlElement {
    std::string name;
    // Parents are stored before their children, so this index is smaller than the element's own.
    int parent = -1;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Text directly inside this element, joined over its children: "<p>a<b>c</b>d</p>" gives "ad"
    // for p and "c" for b. Character references stay as written.
    std::string text;

    // A missing attribute and an empty one both give "".
    std::string attribute(const std::string& key) const
    {
        for (const auto& [k, v] : attributes)
            if (k == key) return v;
        return {};
    }
};

// `current` is the index of the innermost open element: a start tag moves it to the new element,
// an end tag back to the parent. End tag names are not compared, so the document must have passed
// html_fault first.
inline std::vector<HtmlElement> html_elements(const std::string& html)
{
    static const std::set<std::string> void_elements = {"meta", "br", "hr", "link", "img", "input"};
    static const std::regex attribute(R"re(([a-z-]+)="([^"]*)")re");
    std::vector<HtmlElement> elements;
    int current = -1;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            std::size_t next = html.find('<', i);
            // Text outside every element is dropped. With no further '<', substr stops at the end
            // of the document.
            if (current >= 0) elements[static_cast<std::size_t>(current)].text += html.substr(i, next - i);
            i = next == std::string::npos ? html.size() : next;
            continue;
        }
        std::size_t end = html.find('>', i);
        if (end == std::string::npos) break;
        std::string tag = html.substr(i + 1, end - i - 1);
        i = end + 1;
        if (tag.empty() || tag[0] == '!') continue;
        if (tag[0] == '/') {
            if (current >= 0) current = elements[static_cast<std::size_t>(current)].parent;
            continue;
        }
        HtmlElement e;
        std::size_t space = tag.find(' ');
        e.name = tag.substr(0, space);
        e.parent = current;
        if (space != std::string::npos) {
            std::string rest = tag.substr(space);
            // The iterators point into `rest`, which therefore has to be a named string that
            // outlives the loop; the pairs are stored as copies.
            for (std::sregex_iterator m(rest.begin(), rest.end(), attribute), stop; m != stop; ++m)
                e.attributes.emplace_back((*m)[1], (*m)[2]);
        }
        elements.push_back(e);
        if (e.name == "style") {
            // The rules are skipped, leaving the element's text empty and `current` unchanged. The
            // end tag must exist, as html_fault has checked.
            i = html.find("</style>", i) + 8;
            continue;
        }
        if (!void_elements.count(e.name)) current = static_cast<int>(elements.size()) - 1;
    }
    return elements;
}

// True when element `inner` lies inside element `outer`.
inline bool html_inside(const std::vector<HtmlElement>& elements, int inner, int outer)
{
    // Starts at the parent, so an element is not inside itself, and ends at the top level's -1.
    for (int k = elements[static_cast<std::size_t>(inner)].parent; k >= 0; k = elements[static_cast<std::size_t>(k)].parent)
        if (k == outer) return true;
    return false;
}

}  // namespace qeltest
