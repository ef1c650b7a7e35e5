// Starting a step's output and parsing its statements through the host parser with the
// procedure's grammar tables.
#pragma once
#include "host/host.h"

namespace qel {

// Starts the step's output and reads the DEBUG trace words into a new control block.
void xinit();
// A fresh copy of the grammar's table record for this step.
ParserTables* capabg();
// Parses the step's statements; gives the host parser's result.
int xsparse(ParserTables* tables, int argument);
// Set the token routine, the semantic routine or the anchor from a caller's own.
void xsctok(ParserTables* tables, int (*routine)());
void xscsem(ParserTables* tables, int (*routine)());
void xsctrak(ParserTables* tables, void* anchor);

// Reads OPTIONS DEBUG= and sets named[k] when the text names words[k] (in any case).
void debug_words(const char* const* words, bool* named, int count);

// The control block xinit made for the step (hung where the host parser finds it).
ParseControlBlock* parse_control_block();

}  // namespace qel
