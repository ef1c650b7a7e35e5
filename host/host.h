// The boundary between the host and its modules: the records both sides read, the host
// routine vector, and inline wrappers that let module code call each host routine by its
// own name. Modules never link against the host; every call goes through the vector that
// the global control block handed to mcn_main points at.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "host/codes.h"
#include "host/graphics.h"
#include "host/missing.h"
#include "host/parser.h"
#include "host/tree.h"

namespace qel {

// ---------------------------------------------------------------------------------------
// Memory pools
// ---------------------------------------------------------------------------------------

// A host memory pool. Modules rely on the first two members only: every allocation goes
// through `allocate` and every release through `release`; the rest is the host's.
struct MemoryPool {
    void* (*allocate)(MemoryPool* pool, std::size_t size, int flags);
    int (*release)(MemoryPool* pool, void* block, int a, int b);
    void* host_state;
};

// ---------------------------------------------------------------------------------------
// Message arguments: typed, so the host can check them against the catalog's placeholders.
// ---------------------------------------------------------------------------------------

enum class MessageArgKind : std::int32_t { integer = 1, number = 2, text = 3 };

struct MessageArg {
    MessageArgKind kind;
    std::int32_t length;  // text: byte count, or -1 for a NUL-terminated text
    std::int64_t integer;
    double number;
    const char* text;
};

// A text argument given by pointer and length (a blank-padded field, say).
struct MessageText {
    const char* text;
    int length;
};

inline MessageArg message_arg(int v) { return {MessageArgKind::integer, 0, v, 0.0, nullptr}; }
inline MessageArg message_arg(long v) { return {MessageArgKind::integer, 0, v, 0.0, nullptr}; }
inline MessageArg message_arg(long long v) { return {MessageArgKind::integer, 0, v, 0.0, nullptr}; }
inline MessageArg message_arg(double v) { return {MessageArgKind::number, 0, 0, v, nullptr}; }
inline MessageArg message_arg(const char* v) { return {MessageArgKind::text, -1, 0, 0.0, v}; }
inline MessageArg message_arg(MessageText v) { return {MessageArgKind::text, v.length, 0, 0.0, v.text}; }

// ---------------------------------------------------------------------------------------
// Output objects: host records that wobmth walks.
// ---------------------------------------------------------------------------------------

struct OutputAttribute;
using OutputMethodRoutine = int (*)(void* object, void* method_data, void* routine_data, int count, OutputAttribute* attributes);

struct OutputRoutineRecord {
    OutputMethodRoutine routine;
    void* reserved;
    void* routine_data;
};

struct OutputMethodEntry {
    OutputMethodEntry* next;  // next entry of the same bucket
    void* method_data;
    OutputRoutineRecord* routine;
    std::int32_t key;
};

struct OutputClass {
    OutputClass* parent;  // null at the root
    OutputMethodEntry** buckets;
    std::uint32_t bucket_mask;
    const char* name;
};

// Every output object starts with its class.
struct OutputObjectHeader {
    OutputClass* object_class;
};

// Value types of an OutputAttribute.
enum AttributeValueType : std::uint16_t {
    attr_byte = 1,
    attr_int32 = 3,
    attr_double = 5,
    attr_record = 7,        // pointer to a record
    attr_out = 12,          // the host stores the created object through `out`
    attr_flag = 13,         // 32-bit flag or integer
    attr_cell = 17,         // address of the row cell a column reads at row time
    attr_text = 20,         // counted text
    attr_handles = 27,      // counted array of object handles
    attr_dynamic = 28,      // counted array of OutputAttribute
    attr_text_handle = 66,  // a host text handle made by qdstxt or qdsmsg (null: no text)
    attr_handle_slot = 67,  // address of a slot that receives a handle
};

// One attribute handed to an output-object method: the host's tags, types and meanings,
// with the value area widened to hold 64-bit pointers.
struct OutputAttribute {
    std::uint16_t tag;
    std::uint16_t type;
    union {
        std::uint8_t byte;
        std::int32_t i32;  // types 3 and 13
        double number;
        void* pointer;  // types 7, 17, 66, 67
        void** out;     // type 12
        struct {
            std::uint16_t count;
            const void* pointer;
        } counted;  // types 20, 27, 28
    } value;
};

// Host return code when no class in an object's chain has a method key.
inline constexpr int host_no_method = static_cast<int>(0x80008001u);
// Host return codes keep their code in the low 22 bits and the sign bit.
inline constexpr std::uint32_t host_code_mask = 0x803FFFFFu;

// ---------------------------------------------------------------------------------------
// Parsed item lists that the host keeps per task (released by gpspnot).
// ---------------------------------------------------------------------------------------

// One slot of an item area. Items of type 'M' and 'D' take three slots, all others one;
// an item of type 'F', 'G' or 'V' owns a buffer.
struct ParsedItem {
    char type;
    char reserved[7];
    void* buffer;
    void* value;
};

struct ParsedItemList {
    ParsedItemList* next;
    void* buffer;
    std::int32_t area_length;  // bytes in `area`
    ParsedItem* area;
};

struct ParsedItemChainHolder {
    void* reserved[2];
    ParsedItemList* first;
};

struct TaskParseRecord {
    MemoryPool* pool;  // owns the chain
    ParsedItemChainHolder* chain_holder;
};

// ---------------------------------------------------------------------------------------
// Global control block and task record
// ---------------------------------------------------------------------------------------

struct HostRoutines;
struct WindowRoutines;

// The host's encoding record (single-byte in this host).
struct EncodingRecord {
    std::uint8_t multibyte;    // nonzero under a multibyte encoding
    std::int32_t encoding_id;  // 20 names the encoding whose upper-casing goes wholly to the host
};

struct LocaleRecord {
    EncodingRecord* encoding;
};

struct TranslationTables {
    const unsigned char* table[5];  // table 2 is upper case
};

struct MissingValueRecord {
    double missing;
};

struct TaskRecord {
    void* task_handle;
    TaskParseRecord* parse_record;
    std::jmp_buf* jump_point;    // where a resumed math error comes back
    void* parser_control_block;  // the parser control block the host parser finds
    MemoryPool* task_allocator;
};

struct GlobalControlBlock {
    const HostRoutines* routines;
    TaskRecord* task;
    const unsigned char* case_fold;  // 256 bytes; bytes >= 0x80 unchanged
    TranslationTables* translation;
    LocaleRecord* locale;
    MissingValueRecord* missing;
    MemoryPool* global_pool;
    std::uintptr_t kernel_handle;
    void* task_override;  // a task handle standing in for the task record's, unless null or 1
};

// ---------------------------------------------------------------------------------------
// Module image records (read by the host loader)
// ---------------------------------------------------------------------------------------

using ModuleEntryRoutine = void (*)();

struct ProgramConnection {
    std::uint16_t zero;
    std::uint16_t all_ones;
    std::uint32_t size_a;
    std::uint32_t size_b;
    char program_name[12];
    ModuleEntryRoutine entry;
    std::uint32_t host_word_kind;
    std::uint32_t host_word_release;
    std::uint32_t build_stamp;
    std::uint32_t host_word_last;
};

struct ModuleImageInfo {
    char eye_catcher[24];  // "QEL_Image_Information=" NUL-padded
    std::uint32_t magic;
    std::uint32_t format_version;
    char host_release[6];
    char build_identifier[18];
    std::uint8_t reserved1[2];
    char build_date[14];
    std::uint8_t reserved2[12];
    ProgramConnection* const* connections;  // ended by a null pointer
    const char* notice;
    char image_level[4];
};

inline constexpr char module_eye_catcher[] = "QEL_Image_Information=";
inline constexpr std::uint32_t module_image_magic = 0xB0BDEBEDu;
inline constexpr std::uint32_t module_image_format = 8;

using ModuleConnectEntry = ModuleImageInfo* (*)(GlobalControlBlock* gcb, void* pidb);

// ---------------------------------------------------------------------------------------
// The routine vector
// ---------------------------------------------------------------------------------------

using MathErrorCallback = int (*)(int error_code);

// A locale item: its length and text. List items (month, weekday, quarter names) are
// consecutive entries of this size, one per name.
struct LocaleItem {
    std::int32_t length;
    char text[136];
};
static_assert(sizeof(LocaleItem) == 140);

// The record a numeric conventions item holds in its text (item 115: numbers; 113 and 114:
// money). A sign position of 0 means the sign is written as parentheses.
struct NumericConventions {
    char currency[16];
    std::int32_t currency_length;
    char decimal_point;
    char grouping;
    char positive_sign;  // 0: none
    char negative_sign;  // 0: none
    std::int32_t positive_position;
    std::int32_t negative_position;
};
static_assert(sizeof(NumericConventions) <= sizeof(LocaleItem::text));
inline constexpr int locale_number_conventions = 115;

// The host's call record of a numeric informat.
struct InformatRecord {
    std::int32_t width;
    std::int32_t decimals;
    const char* text;
    std::int32_t text_length;
    double* result;
    void* unused1;
    std::int32_t result_kind;
    void* unused2;
    void* unused3;
    std::int32_t options;  // bit 1 (value 2): check the width and decimals
};

// The run's global catalog of stored definitions (AXISn): a member to open with xlmopen,
// and one record to read with xlmread. A record longer than `capacity` is refused.
struct MemberDescription {
    void* catalog;             // the catalog handle (the one ggzread gives)
    std::int32_t name_length;  // at most 8
    char name[8];              // blank-padded, upper case
    char type[8];              // "GLOBAL  "
    std::int32_t buffer_size;
    std::int32_t mode;  // 1: read
};
struct MemberReadRequest {
    void* buffer;
    std::int32_t bytes_read;  // written by the host
    std::int32_t capacity;    // bytes the buffer holds
};

struct HostRoutines {
    // run control
    // xexit, xytabrt and wtresum never return (the wrappers below say so)
    void (*xexit)(int code, int flag);
    void (*xytabrt)(int a, int code);
    void (*xebug)(const char* format, int count, const MessageArg* args);
    void (*xytmath)(MathErrorCallback callback);
    void (*wtresum)(std::jmp_buf* jump_point, int value);
    int (*xymerr)(int error_code);  // raise a math error through the installed callback
    // memory
    MemoryPool* (*xmpoolc)(std::size_t first_size, std::size_t increment, int flags);
    void (*xmpoold)(MemoryPool* pool);
    MemoryPool* (*xymheap)();
    void (*xmemmsg)(std::size_t size);
    // messages and log
    void (*xpmlog)(int catalog, int number, int count, const MessageArg* args);
    int (*xpmstr)(char* field, int field_length, int catalog, int number);
    void (*xpslog)(const char* format, int count, const MessageArg* args);
    int (*xpsstr)(char* field, int field_length, const char* format, int count, const MessageArg* args);
    void (*xprrlog)(int zero, int code);
    int (*wkread)(int catalog, int number, char* field, int field_length);
    // listing
    int (*xpopen)(void* task_handle);
    int (*xpoutl)(void* task_handle, void* output_line_record);
    int (*xpselec)(int a, int channel);
    int (*xppage)(int a);
    int (*xpskip)(int lines);
    int (*xpprnl)(int a);
    int (*xplogl)(int a);
    int (*xpmsgl)(int a);
    int (*xpline)(const char* text, int length);  // one line to the selected channel
    // system options
    int (*xoptbgt)(const char* name, int* value);
    int (*xoptcgt)(const char* name, char* field, int field_length, int* length);
    // single-byte character services
    int (*wzsxupr)(const char* source, char* destination, int length);
    int (*wzsxeqn)(const char* a, int length_a, const char* b, int length_b);
    int (*wzsxoff)(const char* text, int length, int position);
    int (*wzstrup)(char* text, int length);
    // parser hooks that module clean-up reaches
    void* (*xtanch)();
    int (*xttksp)(void* anchor, int a, int b);
    // balanced trees of records starting with TreeLinks
    void* (*ztrebld)(void** root, void* node, int key_length, std::ptrdiff_t key_offset);
    void (*ztrelst)(void** root);

    // ---- statement parser (qelhost/lang) ----
    int (*xsproc)(ParserTables* tables, ParseControlBlock* pcb, int trace_mode, int argument, int a, int b);
    int (*xttk)();  // the token and semantic routines: modules only take handles of them
    int (*xsem)();
    int (*vir2g)(int (*routine)(), void** handle, void* task_handle, void* pidb);
    int (*wztxdotr)();
    int (*xsfixsym)(int classes, int terminals, int text_bytes, ParserTables** tables);
    // Entry `index` (0 the first) of a parsed quoted-text list slot, such as the INSET
    // labels: 0, or 1 past the end or when the slot holds no quoted-text list.
    int (*zparm)(const OptionSlot* slot, int index, const char** text, int* length);

    // ---- data services (qelhost/data) ----
    // Records are in host/data.h. Variable numbers are 1-based; 0 means no variable.
    int (*xvdflst)(struct DataSet* data_set, int list_count, struct VariableList* lists);
    int (*xffile)(struct DataSet* data_set, int mode, const std::int32_t* numbers, int count);
    int (*xvsele)(struct DataSet* data_set);
    int (*xvfind)(struct DataSet* data_set, const char* name, int name_length, std::int32_t* number, int flags);
    int (*xvname)(struct DataSet* data_set, int number, struct VariableInfo** info);
    int (*xvnamei)(struct VariableInfo* info);
    int (*xoinfo)(struct DataSet* data_set, int item, void* value);
    int (*xvgeti)(struct DataSet* data_set, int capacity, struct ValueGetter** getter);
    int (*xvgetd)(struct ValueGetter* getter, int number, int mode, int length, void* destination);
    int (*xvgete)(struct ValueGetter* getter);
    int (*xyvget)(struct ValueGetter* getter, int flags);
    int (*xvget1v)(struct DataSet* data_set, int number, int length, void* destination);
    int (*xvget1f)(struct DataSet* data_set, int number, double* value);
    int (*xvget1c)(struct DataSet* data_set, int number, int length, char* destination);
    int (*xybyget)(struct ReadRequest* request);
    int (*xofprc)(void* record, int status, int kind);
    int (*xbynext)(struct DataSet* data_set);
    int (*xbyrwnd)(struct DataSet* data_set, int mode);
    int (*xbylist)(struct DataSet* data_set, struct DataSet* other);
    int (*xbysync)(struct DataSet* data_set, struct DataSet* other);
    int (*xbyline)(struct DataSet* data_set, char* field, int field_length, int* length);
    int (*xbytitl)(struct DataSet* data_set, char* text, int length);
    int (*xopnt)(struct DataSet* data_set);
    int (*xopnt2)(struct DataSet* data_set);
    int (*xoopen)(struct DataSetOpenRequest* request);
    int (*xoclose)(struct DataSet* data_set, int disposition);
    int (*xvputi)(struct DataSet* data_set, int capacity, int name_width, struct ValuePutter** putter);
    int (*xvputcv)(struct ValuePutter* putter, struct DataSet* input, const std::int32_t* numbers, int count, int flags);
    int (*xvputd)(struct ValuePutter* putter, const struct VariableInfo* info, int a, void* buffer, int length, int b, int c);
    int (*xvpute)(struct ValuePutter* putter);
    int (*xyvput)(struct ValuePutter* putter, int flags);
    int (*xvputt)(struct ValuePutter* putter);
    int (*xvgett)(struct ValueGetter* getter);
    int (*xoreopn)(struct DataSet* data_set, int mode);
    int (*xcopen)(struct UtilityFile* file, int flags);
    int (*xcwrite)(struct UtilityFile* file, const void* buffer, int length);
    int (*xfxpn)(double value, int width, int decimals, std::int32_t format_word, char* field);
    int (*xpfs)(double value, char* field, int width, int decimals);
    int (*xpils)(std::int64_t value, char* field, int width);
    // Widens a print width and decimals so that `value` shows in full in fixed notation:
    // decimals up to `most_decimals` (the fewest that give the value back), width at least
    // `least_width` and at most `widest`. 0, or 1 when the value needs more than that.
    int (*zfmtv)(double value, int least_width, int most_decimals, int widest, int* width, int* decimals);

    // ---- output delivery (qelhost/qds) ----
    int (*xobinit)(void** instance, int flags);     // makes the step's output instance
    void* (*qdstxt)(const char* text, int length);  // text handle; length -1: NUL-terminated
    void* (*qdsmsg)(int catalog, int number);
    void* (*qdsmsgs)(int catalog, int number, int count, const MessageArg* args);
    void* (*qdstxts)(const char* format, int length, int count, const MessageArg* args);
    int (*qdsslen)(void* text);  // length of a handle's text, or a negative host code

    // ---- task resources and sibling modules (qelhost/core) ----
    // 0 and the slot when the task has one of that name, else host_slot_absent.
    int (*xytngl)(TaskRecord* task, int zero, const char* name, int name_length, TaskSlot** slot, TaskRecord** owner);
    int (*wtrscrt)(TaskRecord* task, const char* name, int name_length, TaskSlot** slot);  // creates a slot
    int (*wtrsset)(TaskSlot* slot, void* value);
    int (*wtrsexit)(TaskRecord* task, int (*routine)());                  // a routine the host runs when the task ends
    int (*wiinstl)(int install_code, const char* module_name, int mode);  // 0 when the module is there

    // ---- graphics library (qelhost/gfx) ----
    int (*ggcbini)(void** task_word, int mode);  // the graphics control block and "__GCB_GRAPH"
    void (*ggcbex)(void** task_word, int mode);
    void (*ggdinit)();
    int (*ggzread)(void** device_word);  // nonzero when the device tables were read
    GraphicsState* (*ggznew)(TaskRecord* task);
    int (*gginit)(GraphicsState* state);  // 0 when the state's device can be used
    void* (*ggxget)(TaskRecord* task);    // the task's current graphics handle
    void (*ggzrst)(int mask);
    int (*ggstop)();                // ends the procedure's graphics; nonzero on failure
    int (*ggterm)();                // ends the task's graphics library
    void (*ggdvdlt)(int a, int b);  // trims the device cache
    // device catalog members: 0 on success, else a negative host code
    int (*ggmdate)(void* catalog, const char* name, const char* type, double* date);
    int (*ggmopen)(void* catalog, const char* name, const char* type, int record_length, void** member);
    int (*ggmread)(void* member, void* buffer, int length);
    void (*ggmclose)(void* member);
    // graph catalogs and segments
    int (*ggadcat)(int zero, const char* library, std::int32_t lengths, const char* name, void** catalog, int a, int b);
    int (*ggphdrl)(int zero, double* page_area, int by_line_value, const char* by_line);
    int (*ggoseg)(int zero, int size, void* catalog, std::int32_t* segment, char* entry_field, const char* entry_name,
                  const SegmentLongName* long_name, const char* description, int a, int name_given, int b, const char* by_line,
                  int by_line_value);
    int (*ggsel)(int zero, std::int32_t segment);
    int (*gqdsgrad)(void* handle, const char* element, int length, GradientRecord* gradient);  // nonzero: found
    int (*gdrwgrad)(int zero, double x1, double y1, double x2, double y2, const GradientRecord* gradient);
    int (*ggbimg)(int zero, const BackgroundImageRequest* request);
    // the web link of the region drawn next (ggfill or ggpoly); length 0 clears it
    int (*ggwbref)(int zero, const char* link, int length);
    // drawing into the selected segment: percent of the graphics area, y upward; 0 done
    int (*ggcnum)(const char* name);    // colour number of an 8-character name; < 0: draw nothing
    int (*ggcnum5)(int n, char* name);  // the device's n-th colour name (1-based); nonzero past the last
    int (*ggdraw)(int zero, double x1, double y1, double x2, double y2, int line_type, int colour);
    int (*ggfill)(int zero, double x1, double y1, double x2, double y2, const char* pattern, int fill_colour, int mode, int outline_colour,
                  int outline_type, int outline_width);
    int (*ggpline)(int zero, int count, const double* x, const double* y, int line_type, int colour);
    int (*ggpmark)(int zero, double x, double y, const char* symbol, double height, int colour);
    int (*ggpoly)(int zero, int count, const double* x, const double* y, const char* fill_colour, const char* pattern,
                  const char* outline_colour);
    int (*ggrba)(int zero, double x1, double y1, double x2, double y2);  // a blank area: nothing drawn there
    int (*ggrdba)(int zero);                                             // all blank areas removed
    int (*ggstri)(TextSpec* spec);
    int (*ggstxfm)(double angle, double second, double* record);
    int (*ggstr)(int zero, TextSpec* spec);
    int (*ggstrl)(int zero, TextSpec* spec);
    int (*ggfname)(const char* name, char* family);  // 0 a known name, 1 the default used
    double (*ggcell)(int zero, double value, int axis, int mode);
    double (*ggl2pct)(int zero, int unit, int axis, double value);
    double (*ggpct2l)(int unit, int axis, double value, char* unit_name);
    int (*ggphdr)(int zero, int by_line_value, const char* by_line);  // titles, footnotes, BY line
    int (*ggcseg)(int zero);                                          // closes and writes the selected segment; 1 on failure
    int (*ggetsym)(int index, SymbolDefaults* symbol);
    int (*ggetpat)(int index, char* pattern);
    int (*gglsize)(int zero, LegendRecord* legend, double* page_area);               // 0 the room is taken
    int (*ggldraw)(int zero, const LegendRecord* legend, const LegendFrame* frame);  // 0 drawn
    int (*ganotat)(AnnotateRequest* request);  // 0 drawn (rows it cannot draw skipped with notes), 1 not drawn
    // output-style readers: nonzero when the style defines the element
    int (*gqdsclr)(void* handle, const char* element, int length, char* colour);
    int (*gqdsbclr)(void* handle, const char* element, int length, char* colour);
    int (*gqdscclr)(void* handle, const char* element, int length, char* colour);
    int (*gqdsfont)(void* handle, const char* element, int length, char* font, double* height);
    int (*gqdslsty)(void* handle, const char* element, int length, int* line_type);
    int (*gqdslwid)(void* handle, const char* element, int length, double* width);
    // ---- the run's global catalog (stored AXISn definitions) ----
    // 0 done, a negative host code otherwise
    int (*xldopen)(void* catalog, const char* type, int mode, void** directory);
    int (*xldclos)(void** directory);
    int (*xlmopen)(const MemberDescription* description, void** member);
    int (*xlmread)(void* member, MemberReadRequest* request);  // one record per call
    int (*xlmclos)(void** member, int mode);
    // Member names: znamsuf splits a name into its text and its trailing number (number
    // stays as given when there is none; returns the text's length); znamfix writes
    // prefix and number, the number in `digits` places with leading zeros, blank-padded to
    // name_length (nonzero when it does not fit).
    int (*znamsuf)(int mode, const char* name, int name_length, char* text, int text_length, std::int32_t* number);
    int (*znamfix)(int mode, const char* prefix, int prefix_length, std::int32_t number, int digits, char* name, int name_length);
    // ---- locale items and calendar ----
    int (*wzsxglc)(const void* locale, int item, const LocaleItem** record);  // 0 when the item exists
    int (*wzsxplc)(const void* locale, int item, const char* text, int length);
    int (*wzsxmov)(const char* source, int source_length, char* destination, int destination_length);  // bytes moved
    int (*zwekday)(double date);                                                                       // 1 Sunday ... 7 Saturday
    double (*zjuldat)(double date);                                                                    // year * 1000 + day of the year
    int (*zymdjul)(double julian, int* year, int* month, int* day);                                    // nonzero: no such day
    double (*zmdy)(double month, double day, double year);                                             // missing: no such day
    double (*zhour)(double time);
    double (*zminute)(double time);
    double (*zsecond)(double time);
    double (*zdatprt)(double datetime);
    double (*wzdttme)();  // now, as a date-time
    // a plain number from the first `width` characters of the record's text; without a
    // '.', the last `decimals` digits are decimals. 0 read (blank: missing), else nonzero
    int (*wzifmn)(InformatRecord* record);

    // ---- listing services of the character-cell plots ----
    // Puts `length` characters of `text` into the listing line being built, from 1-based
    // `column` on; the next xpskip ends that line. 0, or 1 when nothing could be placed.
    int (*xpfmtc)(int zero, const char* text, int length, int column);
    // Listing options by item: 1 centring (1 on, 0 off), 5 the line size, 19 always 0.
    int (*xpopget)(int item);
    // The lines still free on the current page, counting the title lines a page that has
    // not started yet will get; *page_state (when given) receives the page-state byte (0:
    // a plot ends with a page break).
    int (*xplleft)(std::uint8_t* page_state);
    // Catalog message `number` with its placeholders filled, like xpmlog, into a field;
    // returns the text's length (cut at the field's end). xpmstr gives the raw text.
    int (*xpmstra)(char* field, int field_length, int catalog, int number, int count, const MessageArg* args);
    // ---- window graphics (qelhost/win; host/window.h) ----
    const WindowRoutines* window;
};

// ---------------------------------------------------------------------------------------
// Module side: the connection globals and the wrappers under the routines' own names.
// ---------------------------------------------------------------------------------------

// Set only by mcn_main; one set per module.
extern GlobalControlBlock* v_global_gcb_anchor;
extern void* v_global_pidb_anchor;
extern std::uintptr_t Exported_VKHandle;

inline const HostRoutines& host() { return *v_global_gcb_anchor->routines; }

template <class... A>
inline void xpslog(const char* format, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    host().xpslog(format, static_cast<int>(sizeof...(A)), args);
}
template <class... A>
inline int xpsstr(char* field, int field_length, const char* format, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    return host().xpsstr(field, field_length, format, static_cast<int>(sizeof...(A)), args);
}
template <class... A>
inline void xebug(const char* format, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    host().xebug(format, static_cast<int>(sizeof...(A)), args);
}

// A host whose routine came back would break the promise: stop rather than run on.
[[noreturn]] inline void xexit(int code, int flag)
{
    host().xexit(code, flag);
    std::abort();
}
[[noreturn]] inline void xytabrt(int a, int code)
{
    host().xytabrt(a, code);
    std::abort();
}
inline void xytmath(MathErrorCallback callback) { host().xytmath(callback); }
[[noreturn]] inline void wtresum(std::jmp_buf* jump_point, int value)
{
    host().wtresum(jump_point, value);
    std::abort();
}
inline int xymerr(int error_code) { return host().xymerr(error_code); }
inline MemoryPool* xmpoolc(std::size_t first, std::size_t increment, PoolKind kind)
{
    return host().xmpoolc(first, increment, static_cast<int>(kind));
}
inline void xmpoold(MemoryPool* pool) { host().xmpoold(pool); }
inline MemoryPool* xymheap() { return host().xymheap(); }
inline void xmemmsg(std::size_t size) { host().xmemmsg(size); }
inline void xprrlog(int zero, int code) { host().xprrlog(zero, code); }
inline int xpopen(void* task_handle) { return host().xpopen(task_handle); }
inline int xpoutl(void* task_handle, void* line_record) { return host().xpoutl(task_handle, line_record); }
inline int xpselec(int a, int channel) { return host().xpselec(a, channel); }
inline int xppage(int a) { return host().xppage(a); }
inline int xpskip(int lines) { return host().xpskip(lines); }
inline int xpprnl(int a) { return host().xpprnl(a); }
inline int xplogl(int a) { return host().xplogl(a); }
inline int xpmsgl(int a) { return host().xpmsgl(a); }
inline int xpline(const char* text, int length) { return host().xpline(text, length); }
inline int xoptbgt(const char* name, int* value) { return host().xoptbgt(name, value); }
inline int xoptcgt(const char* name, char* field, int field_length, int* length)
{
    return host().xoptcgt(name, field, field_length, length);
}
inline int wzsxupr(const char* source, char* destination, int length) { return host().wzsxupr(source, destination, length); }
inline int wzsxeqn(const char* a, int la, const char* b, int lb) { return host().wzsxeqn(a, la, b, lb); }
inline int wzsxoff(const char* text, int length, int position) { return host().wzsxoff(text, length, position); }
inline int wzstrup(char* text, int length) { return host().wzstrup(text, length); }
inline void* xtanch() { return host().xtanch(); }
// statement parser
inline int xsproc(ParserTables* tables, ParseControlBlock* pcb, int trace_mode, int argument, int a, int b)
{
    return host().xsproc(tables, pcb, trace_mode, argument, a, b);
}
inline int vir2g(int (*routine)(), void** handle, void* task_handle, void* pidb)
{
    return host().vir2g(routine, handle, task_handle, pidb);
}
inline int wztxdotr() { return host().wztxdotr(); }
inline int xsfixsym(int classes, int terminals, int text_bytes, ParserTables** tables)
{
    return host().xsfixsym(classes, terminals, text_bytes, tables);
}
inline int zparm(const OptionSlot* slot, int index, const char** text, int* length) { return host().zparm(slot, index, text, length); }
inline int xttksp(void* anchor, int a, int b) { return host().xttksp(anchor, a, b); }
inline void* ztrebld(void** root, void* node, int key_length, std::ptrdiff_t key_offset)
{
    return host().ztrebld(root, node, key_length, key_offset);
}
inline void ztrelst(void** root) { host().ztrelst(root); }

// data services
inline int xvdflst(DataSet* ds, int list_count, VariableList* lists) { return host().xvdflst(ds, list_count, lists); }
inline int xffile(DataSet* ds, int mode, const std::int32_t* numbers, int count) { return host().xffile(ds, mode, numbers, count); }
inline int xvsele(DataSet* ds) { return host().xvsele(ds); }
inline int xvfind(DataSet* ds, const char* name, int name_length, std::int32_t* number, int flags)
{
    return host().xvfind(ds, name, name_length, number, flags);
}
inline int xvname(DataSet* ds, int number, VariableInfo** info) { return host().xvname(ds, number, info); }
inline int xvnamei(VariableInfo* info) { return host().xvnamei(info); }
inline int xoinfo(DataSet* ds, int item, void* value) { return host().xoinfo(ds, item, value); }
inline int xvgeti(DataSet* ds, int capacity, ValueGetter** getter) { return host().xvgeti(ds, capacity, getter); }
inline int xvgetd(ValueGetter* getter, int number, int mode, int length, void* destination)
{
    return host().xvgetd(getter, number, mode, length, destination);
}
inline int xvgete(ValueGetter* getter) { return host().xvgete(getter); }
inline int xyvget(ValueGetter* getter, int flags) { return host().xyvget(getter, flags); }
inline int xvget1v(DataSet* ds, int number, int length, void* destination) { return host().xvget1v(ds, number, length, destination); }
inline int xvget1f(DataSet* ds, int number, double* value) { return host().xvget1f(ds, number, value); }
inline int xvget1c(DataSet* ds, int number, int length, char* destination) { return host().xvget1c(ds, number, length, destination); }
inline int xybyget(ReadRequest* request) { return host().xybyget(request); }
inline int xofprc(void* record, int status, int kind) { return host().xofprc(record, status, kind); }
inline int xbynext(DataSet* ds) { return host().xbynext(ds); }
inline int xbyrwnd(DataSet* ds, int mode) { return host().xbyrwnd(ds, mode); }
inline int xbylist(DataSet* ds, DataSet* other) { return host().xbylist(ds, other); }
inline int xbysync(DataSet* ds, DataSet* other) { return host().xbysync(ds, other); }
inline int xbyline(DataSet* ds, char* field, int field_length, int* length) { return host().xbyline(ds, field, field_length, length); }
inline int xbytitl(DataSet* ds, char* text, int length) { return host().xbytitl(ds, text, length); }
inline int xopnt(DataSet* ds) { return host().xopnt(ds); }
inline int xopnt2(DataSet* ds) { return host().xopnt2(ds); }
inline int xoopen(DataSetOpenRequest* request) { return host().xoopen(request); }
inline int xoclose(DataSet* ds, int disposition) { return host().xoclose(ds, disposition); }
inline int xvputi(DataSet* ds, int capacity, int name_width, ValuePutter** putter)
{
    return host().xvputi(ds, capacity, name_width, putter);
}
inline int xvputcv(ValuePutter* putter, DataSet* input, const std::int32_t* numbers, int count, int flags)
{
    return host().xvputcv(putter, input, numbers, count, flags);
}
inline int xvputd(ValuePutter* putter, const VariableInfo* info, int a, void* buffer, int length, int b, int c)
{
    return host().xvputd(putter, info, a, buffer, length, b, c);
}
inline int xvpute(ValuePutter* putter) { return host().xvpute(putter); }
inline int xyvput(ValuePutter* putter, int flags) { return host().xyvput(putter, flags); }
inline int xvputt(ValuePutter* putter) { return host().xvputt(putter); }
inline int xvgett(ValueGetter* getter) { return host().xvgett(getter); }
inline int xoreopn(DataSet* ds, int mode) { return host().xoreopn(ds, mode); }
inline int xcopen(UtilityFile* file, int flags) { return host().xcopen(file, flags); }
inline int xcwrite(UtilityFile* file, const void* buffer, int length) { return host().xcwrite(file, buffer, length); }
inline int xfxpn(double value, int width, int decimals, std::int32_t format_word, char* field)
{
    return host().xfxpn(value, width, decimals, format_word, field);
}
inline int xpfs(double value, char* field, int width, int decimals) { return host().xpfs(value, field, width, decimals); }
inline int xpils(std::int64_t value, char* field, int width) { return host().xpils(value, field, width); }
inline int zfmtv(double value, int least_width, int most_decimals, int widest, int* width, int* decimals)
{
    return host().zfmtv(value, least_width, most_decimals, widest, width, decimals);
}

// output delivery
inline int xobinit(void** instance, int flags) { return host().xobinit(instance, flags); }
inline void* qdstxt(const char* text, int length) { return host().qdstxt(text, length); }
template <class... A>
inline void* qdstxts(const char* format, int length, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    return host().qdstxts(format, length, static_cast<int>(sizeof...(A)), args);
}
inline int qdsslen(void* text) { return host().qdsslen(text); }

inline int xytngl(TaskRecord* task, int zero, const char* name, int name_length, TaskSlot** slot, TaskRecord** owner)
{
    return host().xytngl(task, zero, name, name_length, slot, owner);
}
inline int wtrscrt(TaskRecord* task, const char* name, int name_length, TaskSlot** slot)
{
    return host().wtrscrt(task, name, name_length, slot);
}
inline int wtrsset(TaskSlot* slot, void* value) { return host().wtrsset(slot, value); }
inline int wtrsexit(TaskRecord* task, int (*routine)()) { return host().wtrsexit(task, routine); }
inline int wiinstl(int install_code, const char* module_name, int mode) { return host().wiinstl(install_code, module_name, mode); }
inline int ggcbini(void** task_word, int mode) { return host().ggcbini(task_word, mode); }
inline void ggcbex(void** task_word, int mode) { host().ggcbex(task_word, mode); }
inline void ggdinit() { host().ggdinit(); }
inline int ggzread(void** device_word) { return host().ggzread(device_word); }
inline GraphicsState* ggznew(TaskRecord* task) { return host().ggznew(task); }
inline int gginit(GraphicsState* state) { return host().gginit(state); }
inline void* ggxget(TaskRecord* task) { return host().ggxget(task); }
inline void ggzrst(int mask) { host().ggzrst(mask); }
inline int ggstop() { return host().ggstop(); }
inline void ggdvdlt(int a, int b) { host().ggdvdlt(a, b); }
inline int ggmdate(void* catalog, const char* name, const char* type, double* date) { return host().ggmdate(catalog, name, type, date); }
inline int ggmopen(void* catalog, const char* name, const char* type, int record_length, void** member)
{
    return host().ggmopen(catalog, name, type, record_length, member);
}
inline int ggmread(void* member, void* buffer, int length) { return host().ggmread(member, buffer, length); }
inline void ggmclose(void* member) { host().ggmclose(member); }
inline int ggadcat(int zero, const char* library, std::int32_t lengths, const char* name, void** catalog, int a, int b)
{
    return host().ggadcat(zero, library, lengths, name, catalog, a, b);
}
inline int ggphdrl(int zero, double* page_area, int by_line_value, const char* by_line)
{
    return host().ggphdrl(zero, page_area, by_line_value, by_line);
}
inline int ggoseg(int zero, int size, void* catalog, std::int32_t* segment, char* entry_field, const char* entry_name,
                  const SegmentLongName* long_name, const char* description, int a, int name_given, int b, const char* by_line,
                  int by_line_value)
{
    return host().ggoseg(zero, size, catalog, segment, entry_field, entry_name, long_name, description, a, name_given, b, by_line,
                         by_line_value);
}
inline int ggsel(int zero, std::int32_t segment) { return host().ggsel(zero, segment); }
inline int gqdsgrad(void* handle, const char* element, int length, GradientRecord* gradient)
{
    return host().gqdsgrad(handle, element, length, gradient);
}
inline int gdrwgrad(int zero, double x1, double y1, double x2, double y2, const GradientRecord* gradient)
{
    return host().gdrwgrad(zero, x1, y1, x2, y2, gradient);
}
inline int ggbimg(int zero, const BackgroundImageRequest* request) { return host().ggbimg(zero, request); }
inline int ggwbref(int zero, const char* link, int length) { return host().ggwbref(zero, link, length); }
inline int ggcnum(const char* name) { return host().ggcnum(name); }
inline int ggcnum5(int n, char* name) { return host().ggcnum5(n, name); }
inline int gglsize(int zero, LegendRecord* legend, double* page_area) { return host().gglsize(zero, legend, page_area); }
inline int ggldraw(int zero, const LegendRecord* legend, const LegendFrame* frame) { return host().ggldraw(zero, legend, frame); }
inline int ggdraw(int zero, double x1, double y1, double x2, double y2, int line_type, int colour)
{
    return host().ggdraw(zero, x1, y1, x2, y2, line_type, colour);
}
inline int ggfill(int zero, double x1, double y1, double x2, double y2, const char* pattern, int fill_colour, int mode, int outline_colour,
                  int outline_type, int outline_width)
{
    return host().ggfill(zero, x1, y1, x2, y2, pattern, fill_colour, mode, outline_colour, outline_type, outline_width);
}
inline int ggpline(int zero, int count, const double* x, const double* y, int line_type, int colour)
{
    return host().ggpline(zero, count, x, y, line_type, colour);
}
inline int ggpmark(int zero, double x, double y, const char* symbol, double height, int colour)
{
    return host().ggpmark(zero, x, y, symbol, height, colour);
}
inline int ggpoly(int zero, int count, const double* x, const double* y, const char* fill_colour, const char* pattern,
                  const char* outline_colour)
{
    return host().ggpoly(zero, count, x, y, fill_colour, pattern, outline_colour);
}
inline int ggrba(int zero, double x1, double y1, double x2, double y2) { return host().ggrba(zero, x1, y1, x2, y2); }
inline int ggrdba(int zero) { return host().ggrdba(zero); }
inline int ggstri(TextSpec* spec) { return host().ggstri(spec); }
inline int ggstxfm(double angle, double second, double* record) { return host().ggstxfm(angle, second, record); }
inline int ggstr(int zero, TextSpec* spec) { return host().ggstr(zero, spec); }
inline int ggstrl(int zero, TextSpec* spec) { return host().ggstrl(zero, spec); }
inline int ggfname(const char* name, char* family) { return host().ggfname(name, family); }
inline double ggcell(int zero, double value, int axis, int mode) { return host().ggcell(zero, value, axis, mode); }
inline double ggl2pct(int zero, int unit, int axis, double value) { return host().ggl2pct(zero, unit, axis, value); }
inline int xldopen(void* catalog, const char* type, int mode, void** directory) { return host().xldopen(catalog, type, mode, directory); }
inline int xldclos(void** directory) { return host().xldclos(directory); }
inline int xlmopen(const MemberDescription* description, void** member) { return host().xlmopen(description, member); }
inline int xlmread(void* member, MemberReadRequest* request) { return host().xlmread(member, request); }
inline int xlmclos(void** member, int mode) { return host().xlmclos(member, mode); }
inline int znamsuf(int mode, const char* name, int name_length, char* text, int text_length, std::int32_t* number)
{
    return host().znamsuf(mode, name, name_length, text, text_length, number);
}
inline int znamfix(int mode, const char* prefix, int prefix_length, std::int32_t number, int digits, char* name, int name_length)
{
    return host().znamfix(mode, prefix, prefix_length, number, digits, name, name_length);
}
inline double ggpct2l(int unit, int axis, double value, char* unit_name) { return host().ggpct2l(unit, axis, value, unit_name); }
inline int ggphdr(int zero, int by_line_value, const char* by_line) { return host().ggphdr(zero, by_line_value, by_line); }
inline int ggcseg(int zero) { return host().ggcseg(zero); }
inline int ggetsym(int index, SymbolDefaults* symbol) { return host().ggetsym(index, symbol); }
inline int ggetpat(int index, char* pattern) { return host().ggetpat(index, pattern); }
inline int ganotat(AnnotateRequest* request) { return host().ganotat(request); }
inline int gqdsclr(void* handle, const char* element, int length, char* colour) { return host().gqdsclr(handle, element, length, colour); }
inline int gqdsbclr(void* handle, const char* element, int length, char* colour)
{
    return host().gqdsbclr(handle, element, length, colour);
}
inline int gqdscclr(void* handle, const char* element, int length, char* colour)
{
    return host().gqdscclr(handle, element, length, colour);
}
inline int gqdsfont(void* handle, const char* element, int length, char* font, double* height)
{
    return host().gqdsfont(handle, element, length, font, height);
}
inline int gqdslsty(void* handle, const char* element, int length, int* line_type)
{
    return host().gqdslsty(handle, element, length, line_type);
}
inline int gqdslwid(void* handle, const char* element, int length, double* width)
{
    return host().gqdslwid(handle, element, length, width);
}
inline int wzsxglc(const void* locale, int item, const LocaleItem** record) { return host().wzsxglc(locale, item, record); }
inline int wzsxplc(const void* locale, int item, const char* text, int length) { return host().wzsxplc(locale, item, text, length); }
inline int wzsxmov(const char* source, int source_length, char* destination, int destination_length)
{
    return host().wzsxmov(source, source_length, destination, destination_length);
}
inline int zwekday(double date) { return host().zwekday(date); }
inline double zjuldat(double date) { return host().zjuldat(date); }
inline int zymdjul(double julian, int* year, int* month, int* day) { return host().zymdjul(julian, year, month, day); }
inline double zmdy(double month, double day, double year) { return host().zmdy(month, day, year); }
inline double zhour(double time) { return host().zhour(time); }
inline double zminute(double time) { return host().zminute(time); }
inline double zsecond(double time) { return host().zsecond(time); }
inline double zdatprt(double datetime) { return host().zdatprt(datetime); }
inline double wzdttme() { return host().wzdttme(); }
inline int wzifmn(InformatRecord* record) { return host().wzifmn(record); }
inline int xpfmtc(int zero, const char* text, int length, int column) { return host().xpfmtc(zero, text, length, column); }
inline int xpopget(int item) { return host().xpopget(item); }
inline int xplleft(std::uint8_t* page_state) { return host().xplleft(page_state); }
inline TaskRecord* current_task() { return v_global_gcb_anchor->task; }

// The message routines by catalog and number. Module code (built with QEL_CHECK_MESSAGE_CALLS)
// cannot call these: it names its messages (host/message_check.h), whose types carry the
// catalog and the number, and those calls come here. The host's own code and the tests reach
// them under the routines' own names.
namespace by_number {
template <class... A>
inline void xpmlog(int catalog, int number, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    host().xpmlog(catalog, number, static_cast<int>(sizeof...(A)), args);
}
inline int xpmstr(char* field, int field_length, int catalog, int number) { return host().xpmstr(field, field_length, catalog, number); }
inline int wkread(int catalog, int number, char* field, int field_length) { return host().wkread(catalog, number, field, field_length); }
inline void* qdsmsg(int catalog, int number) { return host().qdsmsg(catalog, number); }
template <class... A>
inline void* qdsmsgs(int catalog, int number, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    return host().qdsmsgs(catalog, number, static_cast<int>(sizeof...(A)), args);
}
template <class... A>
inline int xpmstra(char* field, int field_length, int catalog, int number, A... a)
{
    const MessageArg args[sizeof...(A) + 1] = {message_arg(a)..., MessageArg{}};
    return host().xpmstra(field, field_length, catalog, number, static_cast<int>(sizeof...(A)), args);
}
}  // namespace by_number
#ifndef QEL_CHECK_MESSAGE_CALLS
using by_number::qdsmsg;
using by_number::qdsmsgs;
using by_number::wkread;
using by_number::xpmlog;
using by_number::xpmstr;
using by_number::xpmstra;
#endif

}  // namespace qel

#include "host/data.h"

#ifdef QEL_CHECK_MESSAGE_CALLS
#include "host/message_check.h"
#endif
