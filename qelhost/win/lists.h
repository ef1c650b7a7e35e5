// The list, method and region-manager routines of the window services' vector.
#pragma once
#include "host/window.h"

namespace qelhost {

// Most of these routines are installed by address in window_routines (window.cpp), so a changed
// signature here must still match the slot's function type there or the table no longer compiles.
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
// The vector does not hold this form: window_routines fills its slfree slot with l_slfree_mode.
// The handle is passed by value, so the caller's own variable still holds the old number after the
// call.
int l_slfree(int list);
// This is the routine behind the vector's slfree slot, although the slot's name matches l_slfree.
// A caller that goes through the vector therefore has to supply the mode and the environment too.
int l_slfree_mode(int list, int mode, qel::FrameEnvironment* environment);
// Shares its signature with l_slfind, so the compiler would accept either one in the other's slot;
// in window_routines only the slot names keep the two apart.
int l_slsrchn(int list, const char* name, int length);
int l_slditm(int list, int index);
int l_slcopy(int list, int* copy);
int l_slsnp(int list, void* pointer, const char* name, int length, int replace, int insert);
int l_slgnp(int list, const char* name, int length, void** pointer);
// Gives a ListHeader pointer for an int list handle. f_posend takes both forms side by side, the
// pointer and the id.
qel::ListHeader* l_slistp(int list, qel::FrameEnvironment* environment);
int l_slsnd(int list, double value, const char* name, int length, int replace, int insert);
// The value is an int here and in l_slsni but a double in l_slsnd. A double passed to this routine
// converts silently and loses its fraction, so 2.7 would arrive as 2.
int l_slsnb(int list, int value, const char* name, int length, int replace, int insert);
int l_slgnb(int list, const char* name, int length, int* value);
int l_slsni(int list, int value, const char* name, int length, int replace, int insert);
// Takes one position where l_slsnd takes the replace and insert pair. Both trailing forms are
// plain ints, so check the argument count when changing a call from one to the other.
int l_slinsd(int list, double value, const char* name, int length, int position);
// Of this setter and its reader l_slgattr only the setter has a slot in window_routines; the
// reader is reached by linking to it directly.
int l_slsattr(int list, int index, int first, int second);
// The two attribute words slsattr gave item `index` (-1: the last); 0 when there is the item.
int l_slgattr(int list, int index, int* first, int* second);
// The window system's control block, and the word at 236 that tests set.
const qel::WindowSystemBlock* l_xugtcbp();
// Has no slot in window_routines, so it is reached by a direct call and not through the vector.
void set_instance_defaults_word(std::int32_t value);
// A sublist item by name; the list it names is the list's own from then on. Sublist 0 removes
// the item.
int l_slsnl(int list, int sublist, const char* name, int length, int replace, int insert);
int l_posargs(qel::MethodArguments* arguments, int minimum, int maximum, const int* types, qel::MethodArgument* out);
int l_virv2g(qel::WidgetMethod* routines, void* block, int count, void* task, void* pidb);
int l_rmsetbs(qel::RegionManager* manager, int value);
int l_rmblast(qel::RegionManager* manager, qel::WidgetRecord* widget, void* area);
int l_fmabpfs(int list, qel::FontAttributes* attributes);

// The frame routines (frame.cpp).
int f_fmdsmsg(qel::FrameRecord* frame, int catalog, int number, const char* text, int length);
int f_rmpmsg(qel::FrameRecord* frame, const char* text, int length);
int f_yugecur(qel::FrameRecord* frame, int shape);
int f_xuupwnd(qel::FrameRecord* frame);
int f_fmpumnu(qel::FrameRecord* frame, const qel::PopupMenuEntry* entries, int count);
int f_afxqf(qel::FrameRecord* frame, const char* entry, qel::DialogBlock* block);
int f_yugctrk(int device, const std::int16_t* start, std::int16_t* release);
int f_yugsmsm(int device, const std::int16_t* bounds, void* handle, void* record, int a, int b, int c);
// The result is a plain void pointer, so the routine's type is lost and the compiler cannot check
// what a later user of the pointer takes it for.
void* f_vir2g(qel::TrackFeedback routine);
int f_xncdrcm(qel::FrameRecord* frame);
int f_xncpcmd(qel::FrameRecord* frame, const char* command, int length);
int f_xuschlp(qel::FrameRecord* frame, const char* entry, int length);
int f_wiloadv(qel::FrameRecord* frame, const char* name, void** handle);
int f_viidb2g(void* handle, qel::ImageModuleEntry* entry);
int f_widelet(void* handle);
int f_slfile(const char* name, int length, int* list);
int f_xjsymgc(const char* name, char* field, int field_length, int* length);
const qel::WindowClassRecord* f_fmabotp(const qel::WindowClassRecord* record, const std::int32_t* key, int store);
int f_afiniob(const char* class_name, qel::FrameRecord* frame, int a, int b, int c);
const char* f_afcache(qel::FrameEnvironment* environment, int number);
// The list arrives twice, as header pointer and as id, and both names carry their own lengths;
// keep each length next to the text it belongs to.
int f_posend(qel::ListHeader* list, int list_id, const char* region_name, int region_name_length, const char* name, int name_length,
             qel::MethodArguments* arguments, qel::FrameRecord* frame, int flags);
int f_affrapl(qel::FrameRecord* frame, int list, int kind, qel::RegionRecord* region, std::int32_t* list_id, int a, int b, int c, int d);
int f_afplist(qel::FrameRecord* frame, const char* region_name, int number, int length, int flags);
int f_rmrgopt(qel::RegionManager* manager, qel::RegionRecord* region, std::int32_t option, int on);
int f_rmrgxcc(qel::RegionManager* manager, qel::RegionRecord* region, int on);
int f_afstklb(qel::FrameRecord* frame, const qel::WidgetLabel* label);
int f_fmabrsz(qel::FrameRecord* frame, qel::WidgetRecord* widget, int kind, void* argument);
// Names its target frame by environment and id, where f_posend is handed the FrameRecord itself.
int f_afsend(qel::FrameEnvironment* environment, int frame_id, int list, int flags, const char* name, int length,
             qel::MethodArguments* arguments);
int f_fmaberr(qel::FrameRecord* frame, qel::RegionRecord* region, void* argument, qel::WidgetInstance** instance, qel::MemoryPool* pool,
              int catalog, int code, int zero);
// The parent class's routines and steps of a widget's making (qelhost/win/frame.cpp).
qel::WidgetInstance* f_f03fill(qel::FrameRecord* frame, qel::RegionRecord* region, void* argument);
int f_fmabedx(qel::FrameRecord* frame, qel::WidgetRecord* widget, qel::RegionRecord* region, int event, int action);
qel::WidgetInstance* f_f03copy(qel::FrameRecord* frame, void* request, qel::WidgetRecord* source, qel::RegionRecord* region);
// f_fmabfil, f_fmabred and f_fmabcpy end in the same parameters, from instance to services, and
// differ in what the widget is made from: an untyped argument, a StoredWidget or an existing
// WidgetRecord.
int f_fmabfil(qel::FrameRecord* frame, qel::RegionRecord* region, void* argument, qel::WidgetInstance** instance, qel::MemoryPool* pool,
              void* object, const qel::FrameCallbacks* callbacks, const qel::FrameCallbacks* zero, void* services);
int f_fmabred(qel::FrameRecord* frame, qel::RegionRecord* region, const qel::StoredWidget* request, qel::WidgetInstance** instance,
              qel::MemoryPool* pool, void* object, const qel::FrameCallbacks* callbacks, const qel::FrameCallbacks* zero, void* services);
// The source widget comes before the region here, whereas f_fmabfil and f_fmabred take the region
// second and their source third.
int f_fmabcpy(qel::FrameRecord* frame, qel::WidgetRecord* source, qel::RegionRecord* region, qel::WidgetInstance** instance,
              qel::MemoryPool* pool, void* object, const qel::FrameCallbacks* callbacks, const qel::FrameCallbacks* zero, void* services);

}  // namespace qelhost
