// Connection globals and the routines through which module code reaches host pools and
// host output objects.
#include "common/connection.h"

namespace qel {

GlobalControlBlock* v_global_gcb_anchor = nullptr;
void* v_global_pidb_anchor = nullptr;
std::uintptr_t Exported_VKHandle = 0;

void connect_anchors(GlobalControlBlock* gcb, void* pidb)
{
    v_global_gcb_anchor = gcb;
    v_global_pidb_anchor = pidb;
    Exported_VKHandle = gcb->kernel_handle;
}

void* vmalcp_handler(MemoryPool* pool, std::size_t size, int flags) { return pool->allocate(pool, size, flags); }

void* vmalloc_handler(MemoryPool* pool, std::size_t size, int flags) { return pool->allocate(pool, size, flags); }

// The two words of a release, in the form the host documents: the block may belong to any
// owner, and the block is released. The host reads neither today.
constexpr int release_any_owner = -1;
constexpr int release_the_block = 4;

int vmfree_handler(MemoryPool* pool, void* block) { return pool->release(pool, block, release_any_owner, release_the_block); }

int wobmth(void* object, OutputClass* object_class, int key, int count, OutputAttribute* attributes)
{
    OutputClass* cls = object_class ? object_class : static_cast<OutputObjectHeader*>(object)->object_class;
    for (; cls != nullptr; cls = cls->parent) {
        if (cls->buckets == nullptr) continue;
        OutputMethodEntry* entry = cls->buckets[static_cast<std::uint32_t>(key) & cls->bucket_mask];
        for (; entry != nullptr; entry = entry->next) {
            if (entry->key == key) {
                OutputRoutineRecord* record = entry->routine;
                return record->routine(object, entry->method_data, record->routine_data, count, attributes);
            }
        }
    }
    return host_no_method;
}

void gpspnot()
{
    TaskRecord* task = v_global_gcb_anchor->task;
    xttksp(xtanch(), 24, 0);
    TaskParseRecord* parse = task ? task->parse_record : nullptr;
    if (parse == nullptr || parse->chain_holder == nullptr) return;
    MemoryPool* pool = parse->pool;
    ParsedItemChainHolder* holder = parse->chain_holder;
    ParsedItemList* list = holder->first;
    while (list != nullptr) {
        ParsedItemList* next = list->next;
        if (list->buffer) vmfree_handler(pool, list->buffer);
        // The item area is walked slot by slot; 'M' and 'D' items span three slots. The
        // walk is bounded by the area's length so a short last item cannot overrun it.
        const std::size_t slots = list->area_length > 0 ? static_cast<std::size_t>(list->area_length) / sizeof(ParsedItem) : 0;
        for (std::size_t i = 0; i < slots && list->area != nullptr;) {
            ParsedItem& item = list->area[i];
            if (item.type == 'F' || item.type == 'G' || item.type == 'V') {
                if (item.buffer) vmfree_handler(pool, item.buffer);
            }
            i += (item.type == 'M' || item.type == 'D') ? 3 : 1;
        }
        if (list->area) vmfree_handler(pool, list->area);
        vmfree_handler(pool, list);
        list = next;
    }
    holder->first = nullptr;
}

}  // namespace qel
