// The data-service routines of the routine vector (the data-services section of
// HostRoutines in host/host.h; records in host/data.h). What each takes and gives:
//
//  xvdflst(ds, n, lists)          checks n VariableLists in place: a number that is not a
//                                 variable of ds becomes 0 (host error); a BY list, when no
//                                 BY variables are attached yet, attaches them (codes
//                                 by_code_descending / by_code_notsorted); an empty VAR list
//                                 (no VAR statement) gets the numeric variables of ds that no
//                                 other list names (the entries are the host's, kept while ds
//                                 is open). -> problems found, or data_out_of_memory
//                                 (memory message written) when that list cannot be made.
//  xffile(ds, mode, nums, count)  -> the number of entries that are not variables of ds
//                                 (0 or too large); a host error counts them. 0 = all there.
//  xvsele(ds)                     -> 0 (every variable is always read).
//  xvfind(ds, name, len, &num, 0) -> 0 and the 1-based number, or data_no_variable and 0.
//                                 The name may be blank-padded; len < 0: NUL-terminated.
//  xvname(ds, num, &info)         -> 0 and a pointer to the host's VariableInfo (valid while
//                                 ds is open), or data_no_variable and null.
//  xvnamei(info)                  clears a record for a new definition. -> 0.
//  xoinfo(ds, item, value)        items 1, 2, 11, 12, 17, 21, 22, 23, 97 (host/data.h). -> 0.
//  xvgeti(ds, capacity, &getter)  -> 0 and a getter; data_out_of_memory when the pool
//                                 refuses (out-of-memory message written).
//  xvgetd(getter, num, mode, length, destination)
//                                 modes 102 and 0: a double (numeric variables; missing
//                                 kinds kept); 4: the formatted value in `length` bytes,
//                                 numbers right-aligned; 8: raw bytes (text blank-padded to
//                                 `length`, or a number's 8 bytes). An entry beyond the
//                                 capacity is refused: data_capacity_exceeded, nothing bound.
//  xvgett(getter)                 ends a getter: nothing is delivered through it again. -> 0.
//  xvgete(getter) -> 0.           xyvget(getter, 0): the current observation into the
//                                 bound destinations -> 0.
//  xvget1v(ds, num, 8, dest), xvget1f(ds, num, &x), xvget1c(ds, num, length, dest):
//                                 one value of the current observation. -> 0 or a code.
//  xybyget(request)               the next observation of the current BY group: its 1-based
//                                 number in request->observation (also in the handle's
//                                 current_observation and by_observation); 0 there at the
//                                 end of the group. -> 0. The handle's read routine
//                                 (routines->read, operation 11) does the same.
//  xofprc(record, status, kind)   kind 1: a read status (record = ReadRequest): host error,
//                                 the observation word becomes 0, -> 1. kind 4: a write
//                                 status (record starts with the DataSet*): host error, the
//                                 output is not saved, -> 1 (stop); 0 when nothing to report.
//  xbynext(ds)                    > 0 (the group's number) when positioned at the start of
//                                 the next BY group; 0 at the end; < 0 when the data are not
//                                 sorted by the BY variables (host error naming the
//                                 variable and observation), also on every later call.
//  xbyrwnd(ds, 66)                back to the start of the current BY group (the same
//                                 observations with the same numbers follow); 70: back to the
//                                 start of the data set (BY groups start over). -> 0.
//  xbylist(ds, other)             -> the number of ds's BY variables that other lacks or has
//                                 with another type; 0 attaches the same BY list to other.
//  xbysync(ds, other)             positions other at its BY group equal to ds's current one:
//                                 0; 2 when other has no such group; 1 when they cannot be
//                                 compared (no current group, no BY variables attached).
//  xbyline(ds, field, length, &n) the current BY line ("A=1 B=x", formatted values) into a
//                                 blank-padded field -> its length (0 without BY groups).
//  xbytitl(ds, text, length)      replaces #BYVAL(name), #BYVALn, #BYVAR(name), #BYVARn and
//                                 #BYLINE in a blank-padded text -> 0; 1 when a reference is
//                                 unknown or the result had to be cut.
//  xopnt(ds)                      prepares ds for reading from its start. -> 0.
//  xopnt2(ds)                     back to the first observation (BY groups start over). -> 0.
//  xoreopn(ds, mode)              an output whose variables are defined becomes readable
//                                 from its first observation (what was written so far); the
//                                 handle reads from then on and writes no more. The file
//                                 stays a temporary one: it is removed when the handle is
//                                 closed or the step ends, never saved. -> 0 or a code.
//  xoopen(request)                opens (mode 1) or creates (mode 2) a data set by name. -> 0.
//  xoclose(ds, disposition)       an output with disposition 1 is discarded; otherwise saved
//                                 when the step ends normally. -> 0.
//  xvputi(ds, capacity, 32, &putter)  -> 0 and a putter for an output data set.
//  xvputcv(putter, input, nums, count, flags)  defines copies of input variables, whose
//                                 values come from the input's current BY group (flags 0) or
//                                 its current observation (copy_current_values). -> 0 or a code.
//  xvputd(putter, info, 0, buffer, length, 0, 0)  defines a variable read from `buffer`
//                                 (length 0: the record's). Duplicate, bad names, types or
//                                 formats -> data_definition_error (host error).
//  xvpute(putter)                 ends the definitions; the file is started. -> 0.
//  xyvput(putter, 0)              takes the bound values as the next observation. -> 0.
//  write routine (routines->write, DataSetCursor)  writes that observation -> 0 or a status
//                                 (also stored in the handle's write_status).
//  xvputt(putter)                 closes the putter. -> 0.
//  xcopen(file, 0)                -> 0, or negative when the scratch file cannot be made.
//  xcwrite(file, buffer, length)  -> 0, or negative.
//  xfxpn(x, w, d, format word, field)  x in w characters under the format -> w.
//  xpfs(x, field, w, d)           fixed |w|.d, or general when d is 99; w < 0 left-justified. -> |w|.
//  xpils(n, field, w)             an integer right-aligned in w characters. -> w.
#pragma once
#include <cstdint>

#include "host/host.h"

namespace qelhost {

int data_read_routine(qel::ReadRequest* request);
int data_write_routine(qel::DataSetCursor* cursor);

int data_xvdflst(qel::DataSet* ds, int list_count, qel::VariableList* lists);
int data_xffile(qel::DataSet* ds, int mode, const std::int32_t* numbers, int count);
int data_xvsele(qel::DataSet* ds);
int data_xvfind(qel::DataSet* ds, const char* name, int name_length, std::int32_t* number, int flags);
int data_xvname(qel::DataSet* ds, int number, qel::VariableInfo** info);
int data_xvnamei(qel::VariableInfo* info);
int data_xoinfo(qel::DataSet* ds, int item, void* value);
int data_xvgeti(qel::DataSet* ds, int capacity, qel::ValueGetter** getter);
int data_xvgetd(qel::ValueGetter* getter, int number, int mode, int length, void* destination);
int data_xvgete(qel::ValueGetter* getter);
int data_xyvget(qel::ValueGetter* getter, int flags);
int data_xvget1v(qel::DataSet* ds, int number, int length, void* destination);
int data_xvget1f(qel::DataSet* ds, int number, double* value);
int data_xvget1c(qel::DataSet* ds, int number, int length, char* destination);
int data_xybyget(qel::ReadRequest* request);
int data_xofprc(void* record, int status, int kind);
int data_xbynext(qel::DataSet* ds);
int data_xbyrwnd(qel::DataSet* ds, int mode);
int data_xbylist(qel::DataSet* ds, qel::DataSet* other);
int data_xbysync(qel::DataSet* ds, qel::DataSet* other);
int data_xbyline(qel::DataSet* ds, char* field, int field_length, int* length);
int data_xbytitl(qel::DataSet* ds, char* text, int length);
int data_xopnt(qel::DataSet* ds);
int data_xopnt2(qel::DataSet* ds);
int data_xoreopn(qel::DataSet* ds, int mode);
int data_xvgett(qel::ValueGetter* getter);
int data_xoopen(qel::DataSetOpenRequest* request);
int data_xoclose(qel::DataSet* ds, int disposition);
int data_xvputi(qel::DataSet* ds, int capacity, int name_width, qel::ValuePutter** putter);
int data_xvputcv(qel::ValuePutter* putter, qel::DataSet* input, const std::int32_t* numbers, int count, int flags);
int data_xvputd(qel::ValuePutter* putter, const qel::VariableInfo* info, int a, void* buffer, int length, int b, int c);
int data_xvpute(qel::ValuePutter* putter);
int data_xyvput(qel::ValuePutter* putter, int flags);
int data_xvputt(qel::ValuePutter* putter);
int data_xcopen(qel::UtilityFile* file, int flags);
int data_xcwrite(qel::UtilityFile* file, const void* buffer, int length);
int data_xfxpn(double value, int width, int decimals, std::int32_t format_word, char* field);
int data_xpfs(double value, char* field, int width, int decimals);
int data_xpils(std::int64_t value, char* field, int width);

}  // namespace qelhost
