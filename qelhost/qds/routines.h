// The output-delivery routines of the host routine vector.
#pragma once
#include "host/host.h"

namespace qelhost {

int qds_xobinit(void** instance, int flags);
// The returned handle stands for an entry among the current step's texts, not for characters to
// read through; once that step ends, text_of_handle no longer resolves it.
void* qds_qdstxt(const char* text, int length);
void* qds_qdsmsg(int catalog, int number);
void* qds_qdsmsgs(int catalog, int number, int count, const qel::MessageArg* args);
void* qds_qdstxts(const char* format, int length, int count, const qel::MessageArg* args);
int qds_qdsslen(void* text);
int qds_zfmtv(double value, int least_width, int most_decimals, int widest, int* width, int* decimals);

}  // namespace qelhost
