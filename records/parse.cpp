/*
 * Prepares a step's parse and hands it to the host parser. xinit must come first, because it hangs
 * the control block on the task, and xsparse reads its trace flags from there. capabg then
 * supplies a table record, in which a caller may set its own routines or anchor before xsparse
 * fills those still null and runs the parser. Storage comes from the task's allocator, and a
 * failed allocation of the control block or table record ends the step.
 */
#include "records/parse.h"

#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "records/grammar/tables.h"

namespace qel {

namespace {

// The template every step's table record is copied from.
ParserTables table_template()
{
    const GrammarTables& g = capability_grammar;
    // Value initialization leaves the token routine, semantic routine and anchor null, which
    // xsparse takes as a request for the defaults.
    ParserTables t{};
    t.table_format = 1;
    t.first_nonterminal = static_cast<std::uint16_t>(grammar_first_nonterminal);
    t.terminal_count = g.terminal_count;
    t.repair_limit = 127;
    t.repair_mask = 63;
    t.insertion_entries = g.insertion_entries;
    t.token_classes = grammar_token_classes;
    t.parse_table_entries = g.parse_table_entries;
    t.nonterminal_count = g.nonterminal_count;
    t.production_count = g.production_count;
    t.action_count = g.action_count;
    t.nonterminal_names = g.nonterminal_names;
    return t;
}

void* task_handle()
{
    GlobalControlBlock* gcb = v_global_gcb_anchor;
    void* override_handle = gcb->task_override;
    // Both null and the value 1 mean that there is no override; the task's own handle is then
    // used, or null without a task.
    if (override_handle != nullptr && override_handle != reinterpret_cast<void*>(1)) return override_handle;
    return gcb->task ? gcb->task->task_handle : nullptr;
}

// A routine handle for one of the host's parser routines; the step ends when there is none.
void* routine_handle(int (*routine)())
{
    void* handle = nullptr;
    if (vir2g(routine, &handle, task_handle(), v_global_pidb_anchor) != 0) {
        xpmlog(msg::parse::statement_parser_could_not);
        xexit(return_code::statement_error, 0);
    }
    return handle;
}

}  // namespace

ParseControlBlock* parse_control_block() { return static_cast<ParseControlBlock*>(v_global_gcb_anchor->task->parser_control_block); }

void xinit()
{
    TaskRecord* task = v_global_gcb_anchor->task;
    auto* pcb = static_cast<ParseControlBlock*>(
        vmalcp_handler(task->task_allocator, sizeof(ParseControlBlock), host_request | pool_bit_4 | pool_zero_fill));
    // xexit must not return here, since the block is used right below.
    if (pcb == nullptr) {
        xmemmsg(sizeof(ParseControlBlock));
        xexit(return_code::memory_shortage, 0);
    }
    // Hung on the task before anything else is set up, so parse_control_block gives a null pointer
    // until this has run.
    task->parser_control_block = pcb;
    xpopen(task->task_handle);
    xpoutl(task->task_handle, &pcb->output_line);
    pcb->print_line_size = xpprnl(0);
    pcb->log_line_size = xplogl(0);
    pcb->message_line_size = xpmsgl(0);
    xpselec(0, -2);

    bool trace[2] = {false, false};
    static constexpr const char* trace_words[2] = {"SYN", "SEM"};
    debug_words(trace_words, trace, 2);
    pcb->syn_trace = trace[0];
    pcb->sem_trace = trace[1];
}

void debug_words(const char* const* words, bool* named, int count)
{
    // Cleared before the option is read, so that a missing or empty option, or a shortage of
    // storage, leaves every word unnamed.
    for (int k = 0; k < count; ++k) named[k] = false;
    // The host gives the option's full length; a text longer than the buffer is read
    // again into a block of its own, released when the words are found.
    TaskRecord* task = v_global_gcb_anchor->task;
    char buffer[200];
    int length = 0;
    if (xoptcgt("DEBUG", buffer, sizeof buffer, &length) != 0 || length <= 0) return;
    char* text = buffer;
    char* block = nullptr;
    // With the 200-byte buffer, a length of 200 is used as it stands and 201 takes the block path.
    if (length > static_cast<int>(sizeof buffer)) {
        block = static_cast<char*>(vmalcp_handler(task->task_allocator, static_cast<std::size_t>(length), module_request | pool_bit_4));
        if (block == nullptr) {
            // Unlike the allocations in xinit and capabg, a shortage here does not end the step;
            // it only leaves the words off.
            xmemmsg(static_cast<std::size_t>(length));
            return;
        }
        xoptcgt("DEBUG", block, length, &length);
        text = block;
    }
    if (wzstrip(text, length) > 0) {
        wztxxlt(2, text, text, length);
        // The text has been upper-cased but the words are compared as given, so callers must pass
        // them in upper case. The match is a plain substring search: "syntax" also names SYN.
        for (int k = 0; k < count; ++k) named[k] = wzstndx(text, length, words[k], static_cast<int>(std::strlen(words[k]))) >= 0;
    }
    if (block) vmfree_handler(task->task_allocator, block);
}

ParserTables* capabg()
{
    // The block is not requested zero-filled; the assignment of the whole template below gives
    // every field its value.
    auto* tables = static_cast<ParserTables*>(
        vmalcp_handler(v_global_gcb_anchor->task->task_allocator, sizeof(ParserTables), module_request | pool_bit_4));
    if (tables == nullptr) {
        xmemmsg(sizeof(ParserTables));
        xexit(return_code::memory_shortage, 0);
    }
    *tables = table_template();
    const GrammarTables& g = capability_grammar;
    tables->prdlst = g.prdlst;
    tables->prdndx = g.prdndx;
    tables->lhstbl = g.lhstbl;
    tables->prslst = g.prslst;
    tables->actmap = g.actmap;
    tables->argndx = g.argndx;
    tables->argtbl = g.argtbl;
    tables->symtbl = g.symtbl;
    tables->symndx = g.symndx;
    tables->symmap = g.symmap;
    tables->delcost = g.delcost;
    tables->inscost = g.inscost;
    tables->insndx = g.insndx;
    tables->instbl = g.instbl;
    tables->prsndx = g.prsndx;
    // Takes the address of the pointer, so the record returned is whichever one it points to after
    // this call.
    if ((wztxdotr() & 0xFFFF) != 0) xsfixsym(grammar_token_classes, g.terminal_count, g.symbol_text_bytes, &tables);
    return tables;
}

int xsparse(ParserTables* tables, int argument)
{
    // Only null entries get the host's defaults, so xsctok, xscsem and xsctrak take effect when
    // called before this. The handles stay in the record and a second parse with it reuses them.
    if (tables->token_routine == nullptr) tables->token_routine = routine_handle(host().xttk);
    if (tables->semantic_routine == nullptr) tables->semantic_routine = routine_handle(host().xsem);
    if (tables->parser_anchor == nullptr) tables->parser_anchor = xtanch();
    ParseControlBlock* pcb = parse_control_block();
    // SYN counts 2 and SEM 1, so both together give 3 and neither gives 0.
    int trace_mode = (pcb->syn_trace ? 2 : 0) + (pcb->sem_trace ? 1 : 0);
    return xsproc(tables, pcb, trace_mode, argument, 0, 0);
}

// The routine is turned into a host handle at once, and the step ends here if that fails; xsctrak
// stores its anchor unchanged.
void xsctok(ParserTables* tables, int (*routine)()) { tables->token_routine = routine_handle(routine); }
void xscsem(ParserTables* tables, int (*routine)()) { tables->semantic_routine = routine_handle(routine); }
void xsctrak(ParserTables* tables, void* anchor) { tables->parser_anchor = anchor; }

}  // namespace qel
