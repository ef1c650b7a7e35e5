#include "qelhost/core/messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qelhost {

Catalogs::Catalogs(std::string directory) : directory_(std::move(directory)) {}

void Catalogs::set_directory(std::string directory)
{
    directory_ = std::move(directory);
    loaded_.clear();
    tried_.clear();
}

bool Catalogs::parse(const std::string& content, std::map<int, CatalogMessage>* out, std::string* error)
{
    std::istringstream in(content);
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int number = 0;
        std::string name, severity;
        // a string stream goes bad only when it cannot get memory: that is no malformed line
        if (!(fields >> number >> severity) && fields.bad()) throw std::bad_alloc();
        // a name is longer than a severity letter and starts in lower case, so either reads
        if (severity.size() > 1 && std::islower(static_cast<unsigned char>(severity[0])) &&
            severity.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
            name = std::move(severity);
            if (!(fields >> severity) && fields.bad()) throw std::bad_alloc();
        }
        if (!fields || severity.size() != 1 || std::string("NWEI").find(severity[0]) == std::string::npos) {
            *error = "line " + std::to_string(line_number) + ": expected NUMBER [NAME] SEVERITY TEXT";
            return false;
        }
        std::string text;
        std::getline(fields, text);
        if (fields.bad()) throw std::bad_alloc();  // the text cut short by a shortage
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        CatalogMessage message;
        message.name = std::move(name);
        message.severity = severity[0];
        message.text = text;
        for (std::size_t i = 0; i + 2 < text.size(); ++i) {
            if (text[i] != '{' || text[i + 2] != '}') continue;
            switch (text[i + 1]) {
            case 's': message.placeholders.push_back(qel::MessageArgKind::text); break;
            case 'd': message.placeholders.push_back(qel::MessageArgKind::integer); break;
            case 'g': message.placeholders.push_back(qel::MessageArgKind::number); break;
            default: break;
            }
        }
        (*out)[number] = std::move(message);
    }
    if (in.bad()) throw std::bad_alloc();  // cut short by a shortage, not at its end
    return true;
}

const CatalogMessage* Catalogs::find(int catalog, int number)
{
    // Marked as tried only once read and parsed: a memory shortage part way leaves it to be
    // read again, instead of a catalog taken for absent for the rest of the run.
    if (tried_.find(catalog) == tried_.end()) {
        const std::string path = directory_ + "/" + std::to_string(catalog) + ".txt";
        std::ifstream file(path);
        if (file) {
            // not `stream << file.rdbuf()`, which takes a shortage for the end of the file
            const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            if (file.bad()) return nullptr;  // not read whole: tried again next time
            std::string error;
            std::map<int, CatalogMessage> messages;
            if (parse(content, &messages, &error)) loaded_[catalog] = std::move(messages);
        } else {
            // a file that is there but could not be opened (a shortage) is tried again
            std::error_code ec;
            if (std::filesystem::exists(path, ec) || ec) return nullptr;
        }
        tried_[catalog] = true;
    }
    auto c = loaded_.find(catalog);
    if (c == loaded_.end()) return nullptr;
    auto m = c->second.find(number);
    return m == c->second.end() ? nullptr : &m->second;
}

std::string format_number(double value)
{
    if (std::isnan(value)) return ".";
    // 12 significant digits, or up to 15 where those give the value back exactly: a value
    // of the data (1000000046.9984) keeps the digits it has at origin 0 (46.9984)
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    for (int digits = 13; digits <= 15 && std::strtod(buffer, nullptr) != value; ++digits) {
        char longer[64];
        std::snprintf(longer, sizeof longer, "%.*g", digits, value);
        if (std::strtod(longer, nullptr) == value) std::memcpy(buffer, longer, sizeof longer);
    }
    std::string text = buffer;
    // an exponent in the system's own form, as its tables and graphs write it: 1E-9, 1.5E+9
    if (const std::size_t e = text.find('e'); e != std::string::npos && e + 2 < text.size()) {
        text[e] = 'E';
        std::size_t digits = e + 2;
        while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    }
    return text;
}

std::string message_arg_text(const qel::MessageArg& arg)
{
    switch (arg.kind) {
    case qel::MessageArgKind::integer: return std::to_string(arg.integer);
    case qel::MessageArgKind::number: return format_number(arg.number);
    case qel::MessageArgKind::text:
        if (arg.text == nullptr) return std::string();
        if (arg.length < 0) return std::string(arg.text);
        return std::string(arg.text, static_cast<std::size_t>(arg.length));
    }
    return std::string();
}

namespace {
const char* kind_name(qel::MessageArgKind kind)
{
    switch (kind) {
    case qel::MessageArgKind::integer: return "integer";
    case qel::MessageArgKind::number: return "number";
    case qel::MessageArgKind::text: return "text";
    }
    return "unknown";
}

// Blank-padded texts arrive with their padding; the log shows them trimmed.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
}  // namespace

bool fill_message(const CatalogMessage& message, int count, const qel::MessageArg* args, std::string* out, std::string* mismatch)
{
    bool ok = count == static_cast<int>(message.placeholders.size());
    for (int i = 0; ok && i < count; ++i) ok = args[i].kind == message.placeholders[static_cast<std::size_t>(i)];
    if (!ok) {
        std::string expected, given;
        for (auto k : message.placeholders) expected += std::string(expected.empty() ? "" : ", ") + kind_name(k);
        for (int i = 0; i < count; ++i) given += std::string(i ? ", " : "") + kind_name(args[i].kind);
        *mismatch = "expects (" + expected + ") but was given (" + given + ")";
        return false;
    }
    std::string text;
    int next = 0;
    const std::string& t = message.text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{' && i + 2 < t.size() && t[i + 2] == '}' && (t[i + 1] == 's' || t[i + 1] == 'd' || t[i + 1] == 'g')) {
            text += trimmed(message_arg_text(args[next++]));
            i += 2;
        } else {
            text += t[i];
        }
    }
    *out = text;
    return true;
}

std::string escaped_controls(const std::string& text)
{
    const auto control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
    if (std::none_of(text.begin(), text.end(), [&](char c) { return control(static_cast<unsigned char>(c)); })) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!control(c)) out += ch;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace qelhost
