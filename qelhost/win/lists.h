// The list, method and region-manager routines of the window services' vector.
#pragma once
#include "host/window.h"

namespace qelhost {

int l_slnitem(int list);
int l_slitype(int list, int index);
int l_slitmd(int list, int index, double* value);
int l_slitmc(int list, int index, char* field, int field_length, int* length);
int l_slitml(int list, int index);
int l_slfind(int list, const char* name, int length);
int l_slgnl(int list, const char* name, int length);
int l_slgnd(int list, const char* name, int length, double* value);
int l_slgnc(int list, const char* name, int length, char* field, int field_length, int* text_length);
int l_slgetnv(int list, int index, double* value);
int l_slnewl(const char* text, int length, int* list);
int l_slfree(int list);
int l_posargs(qel::MethodArguments* arguments, int minimum, int maximum, const int* types, qel::MethodArgument* out);
int l_virv2g(qel::WidgetMethod* routines, void* block, int count, void* task, void* pidb);
int l_rmsetbs(qel::RegionManager* manager, int value);
int l_rmblast(qel::RegionManager* manager, qel::WidgetRecord* widget, void* area);
int l_fmabpfs(int list, qel::FontAttributes* attributes);

}  // namespace qelhost
