// What the statement parser needs of the data services: data-set handles made while
// parsing, and variable lookup for resolving variable lists.
#pragma once
#include <string>
#include <vector>

namespace qelhost {

class Session;

struct ParseVariable {
    std::string name;  // spelling as stored
    int type = 0;      // 1 numeric, 2 character
};

// Opens an existing input data set; null with a reason when it cannot be had.
void* parse_open_input(Session& session, const std::string& library, const std::string& member, std::string* error);
// Makes the handle of an output data set to be written by the step.
void* parse_create_output(Session& session, const std::string& library, const std::string& member, std::string* error);
// The input data set used when DATA= is not given: the most recently created one, or null.
void* parse_default_input(Session& session);
// A new output data set with a unique WORK name.
void* parse_default_output(Session& session, std::string* error);
// The variables of a data set in order (variable number = position + 1).
bool parse_variables(Session& session, void* handle, std::vector<ParseVariable>* variables);
// The variable number of a name (case-blind) in a data set, 0 when it has none: one look-up
// in the data set's index, so that a list of many names takes linear time.
int parse_variable_number(void* handle, const std::string& name);
// Notes that the parser logged `count` names of the step's lists that the data set does
// not have, so that the data services do not report them again.
void parse_unknown_names_logged(void* handle, int count);
// Why a variable that a list needs numeric is character: the first cell of the file that
// is not a number ("line 3 holds 'abc'"), or that the schema says so. Empty when unknown.
std::string parse_why_character(void* handle, int variable_number);
// The name a data set is shown by ("LIB.MEMBER"), or "" for a handle that is not one.
std::string parse_data_set_name(void* handle);
// The optimal string alignment distance: edits of one character (insert, delete, change)
// and swaps of two neighbours, each costing 1, so that "NROMAL" is one step from "NORMAL"
// and "WEIGTH" from "WEIGHT".
std::size_t edit_distance(const std::string& a, const std::string& b);
// A variable of the data set a name not in it likely means: the new name of a header that
// was renamed and has the name as a word ("Filling Head" became Filling_Head), else a name
// one slip of the keys away; empty when there is none.
std::string parse_suggest_variable(void* handle, const std::string& name);
// Records the BY variables of an input data set.
bool parse_attach_by(Session& session, void* handle, const std::vector<std::string>& names, const std::vector<bool>& descending,
                     bool notsorted, std::string* error);

}  // namespace qelhost
