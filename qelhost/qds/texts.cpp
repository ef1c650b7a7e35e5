// Text handles: host-owned texts of the current step, named by numbers so that a stale or
// foreign handle is recognised instead of being read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qelhost/core/messages.h"
#include "qelhost/core/session.h"
#include "qelhost/qds/routines.h"
#include "qelhost/qds/services.h"

namespace qelhost {

namespace {

// Longest text a handle may hold; longer texts are cut.
constexpr std::size_t max_text_length = 32767;

std::string trim_right(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::string hex_of(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

}  // namespace

qel::TextHandle make_text(OutputServices& output, std::string text)
{
    if (text.size() > max_text_length) text.resize(max_text_length);
    text = trim_right(std::move(text));
    auto found = output.distinct_text_index.find(text);
    std::uint32_t id = 0;
    if (found != output.distinct_text_index.end()) {
        id = found->second;
        output.texts.push_back(id);
    } else {
        // a shortage at any point leaves neither the text nor its handle
        id = static_cast<std::uint32_t>(output.distinct_texts.size());
        output.texts.push_back(id);
        try {
            output.distinct_texts.push_back(std::move(text));
            try {
                output.distinct_text_index.emplace(output.distinct_texts.back(), id);
            } catch (...) {
                output.distinct_texts.pop_back();
                throw;
            }
        } catch (...) {
            output.texts.pop_back();
            throw;
        }
    }
    const std::uint64_t number = output.text_base + output.texts.size();
    return reinterpret_cast<qel::TextHandle>(static_cast<std::uintptr_t>(number));
}

bool text_of_handle(const OutputServices& output, qel::TextHandle handle, std::string* text)
{
    const auto number = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    if (number == 0) {
        text->clear();
        return true;
    }
    if (number <= output.text_base || number - output.text_base > output.texts.size()) return false;
    *text = output.distinct_texts[output.texts[static_cast<std::size_t>(number - output.text_base - 1)]];
    return true;
}

void* qds_qdstxt(const char* text, int length)
{
    Session& s = *Session::current();
    if (text == nullptr) return make_text(s.output(), {});
    std::size_t n = length < 0 ? strnlen(text, max_text_length) : static_cast<std::size_t>(length);
    return make_text(s.output(), std::string(text, n));
}

void* qds_qdsmsg(int catalog, int number) { return qds_qdsmsgs(catalog, number, 0, nullptr); }

void* qds_qdsmsgs(int catalog, int number, int count, const qel::MessageArg* args)
{
    Session& s = *Session::current();
    const CatalogMessage* message = s.catalogs().find(catalog, number);
    std::string text;
    std::string mismatch;
    if (message == nullptr) {
        // The text still shows which message it should have been.
        s.host_note(qel::msg::host::message_no_text_output, {std::to_string(catalog), std::to_string(number)});
        text = "[" + std::to_string(catalog) + "/" + std::to_string(number) + "]";
    } else if (count < 0 || (count > 0 && args == nullptr) || !fill_message(*message, count, args, &text, &mismatch)) {
        s.host_error(qel::msg::host::message_output_text,
                     {std::to_string(catalog), std::to_string(number), mismatch.empty() ? "has a bad argument list" : mismatch});
        text = "[" + std::to_string(catalog) + "/" + std::to_string(number) + "]";
    }
    return make_text(s.output(), std::move(text));
}

void* qds_qdstxts(const char* format, int, int count, const qel::MessageArg* args)
{
    Session& s = *Session::current();
    if (count < 0 || (count > 0 && args == nullptr)) count = 0;
    // The format is the module's own literal; arguments are typed, so a directive without
    // a matching argument prints "?" rather than reading what is not there.
    return make_text(s.output(), s.format_printf(format, count, args));
}

int qds_qdsslen(void* handle)
{
    Session& s = *Session::current();
    std::string text;
    if (!text_of_handle(s.output(), handle, &text)) {
        s.host_error(qel::msg::host::handle_not_text_handle, {hex_of(handle)});
        return qel::qds_bad_text;
    }
    return static_cast<int>(text.size());
}

}  // namespace qelhost
