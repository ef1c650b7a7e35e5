// The statement parser's view of the data services.
#include "qelhost/lang/parse_data.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"

namespace qelhost {

// The parser sees a data set only as an untyped pointer. The functions below cast it back to
// qel::DataSet, so they must be given nothing but handles of that type.
void* parse_open_input(Session& session, const std::string& library, const std::string& member, std::string* error)
{
    return open_input_data_set(session, library, member, error);
}

void* parse_create_output(Session& session, const std::string& library, const std::string& member, std::string* error)
{
    qel::DataSet* handle = create_output_data_set(session, library, member, error);
    // The state supplies the path for the comparison below. Without one there is nothing to
    // compare, and the handle is passed on as it came.
    const DataSetState* made = state_of(handle);
    if (made == nullptr) return handle;
    // Two outputs of one step on one file: the second written would replace the first
    // without a word, so the step is refused instead.
    for (const auto& other : session.data().open_sets)
        if (other.get() != made && other->output && other->path == made->path) {
            // Only another set opened for output on the same path leads here; this check lets a
            // step read the file it also writes.
            session.host_error(qel::msg::host::output_data_set_named_twice, {other->library + "." + other->member});
            if (error) *error = "the data set is named for two outputs";
            return nullptr;
        }
    return handle;
}

void* parse_default_input(Session& session) { return most_recent_data_set(session); }

void* parse_default_output(Session& session, std::string* error) { return create_output_data_set(session, "WORK", "", error); }

bool parse_variables(Session&, void* handle, std::vector<ParseVariable>* variables)
{
    // Cleared before the handle is tested, so a false result leaves an empty list and not the
    // variables of an earlier call.
    variables->clear();
    DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    if (state == nullptr) return false;
    for (const auto& v : state->variables) variables->push_back({v.name, v.type});
    return true;
}

int parse_variable_number(void* handle, const std::string& name) { return variable_number(static_cast<qel::DataSet*>(handle), name); }

void parse_unknown_names_logged(void* handle, int count)
{
    // Adds to the running total, so each call passes only the names logged since the last one.
    if (DataSetState* state = state_of(static_cast<qel::DataSet*>(handle)); state != nullptr) state->unknown_names_logged += count;
}

std::string parse_why_character(void* handle, int variable_number)
{
    DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    // Variable numbers start at 1 on the parser's side, while why_character takes a position that
    // starts at 0.
    return state == nullptr ? std::string() : why_character(*state, variable_number - 1);
}

namespace {

std::string upper_text(std::string_view text)
{
    std::string u(text);
    // The cast to unsigned char is required: toupper is undefined for the negative values that
    // bytes above 127 can have as plain char.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

}  // namespace

std::size_t edit_distance(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the least number of edits that turns the first i letters of a into the first j of
    // b. The first row and column are pure insertions and deletions, and each other cell builds on
    // cells already filled.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two neighbouring letters swapped count as one edit, so HIEGHT is 1 away from HEIGHT
            // and not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string parse_suggest_variable(void* handle, const std::string& name)
{
    const DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    if (state == nullptr || name.empty()) return {};
    const std::string wanted = upper_text(name);
    // a word of a header that was renamed into a valid name ("Filling Head" is Filling_Head)
    for (const auto& v : state->variables) {
        // A label that differs from the name in case alone adds no new words to search.
        if (v.label.empty() || upper_text(v.label) == upper_text(v.name)) continue;
        const std::string label = upper_text(v.label);
        // Splits the label into runs of letters and digits and compares whole runs, so HEAD finds
        // "Filling Head" and HEA does not. The first variable that matches wins.
        for (std::size_t at = 0; at < label.size();) {
            std::size_t end = at;
            while (end < label.size() && std::isalnum(static_cast<unsigned char>(label[end]))) ++end;
            if (end > at && label.compare(at, end - at, wanted) == 0 && end - at == wanted.size() && upper_text(v.name) != wanted)
                return v.name;
            // Steps over the one separator at end; where several follow each other, the empty runs
            // between them fail the end > at test.
            at = end + 1;
        }
    }
    // else the nearest name a slip of the keys away: at most one edit in four letters (a
    // name of fewer than four letters is too short to say what it was meant to be)
    if (wanted.size() < 4) return {};
    // Names of 4 to 7 letters allow 1 edit, 8 to 11 allow 2, and so on.
    const std::size_t most = std::max<std::size_t>(1, wanted.size() / 4);
    std::string best;
    // Starts one above the limit, so the test below accepts only names within it. As that test is
    // strict, the earlier variable wins a tie.
    std::size_t best_edits = most + 1;
    for (const auto& v : state->variables) {
        const std::string candidate = upper_text(v.name);
        // names whose lengths differ by more than `most` are further away than that
        if ((wanted.size() > candidate.size() ? wanted.size() - candidate.size() : candidate.size() - wanted.size()) > most) continue;
        const std::size_t e = edit_distance(wanted, candidate);
        if (e < best_edits) {
            best_edits = e;
            best = v.name;
        }
    }
    return best;
}

std::string parse_data_set_name(void* handle)
{
    DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    return state == nullptr ? std::string() : state->name();
}

bool parse_attach_by(Session&, void* handle, const std::vector<std::string>& names, const std::vector<bool>& descending, bool notsorted,
                     std::string* error)
{
    std::vector<ByVariable> by;
    // A descending list shorter than the names is allowed; names beyond its end are ascending.
    for (std::size_t k = 0; k < names.size(); ++k) by.push_back({names[k], k < descending.size() && descending[k]});
    return attach_by_variables(static_cast<qel::DataSet*>(handle), by, notsorted, error);
}

}  // namespace qelhost
