// Message catalogs: one text file per catalog, one message per line:
//   NUMBER SEVERITY TEXT
// where SEVERITY is N (note), W (warning), E (error) or I (plain text), and TEXT holds
// typed placeholders: {s} a text, {d} an integer, {g} a number.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace qelhost {

struct CatalogMessage {
    char severity = 'N';
    std::string text;
    std::vector<qel::MessageArgKind> placeholders;
};

class Catalogs {
public:
    explicit Catalogs(std::string directory);
    void set_directory(std::string directory);
    const std::string& directory() const { return directory_; }
    // The message, or null when the catalog or the number is unknown.
    const CatalogMessage* find(int catalog, int number);
    // Parses one catalog's text; returns false with a reason on a malformed line.
    static bool parse(const std::string& content, std::map<int, CatalogMessage>* out, std::string* error);

private:
    std::string directory_;
    std::map<int, std::map<int, CatalogMessage>> loaded_;
    std::map<int, bool> tried_;
};

// Fills a message's placeholders. Returns false, with a description of the mismatch, when
// the count or the kinds of the arguments do not match the placeholders.
bool fill_message(const CatalogMessage& message, int count, const qel::MessageArg* args, std::string* out,
                  std::string* mismatch);

std::string message_arg_text(const qel::MessageArg& arg);
std::string format_number(double value);

}  // namespace qelhost
