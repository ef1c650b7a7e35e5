// The module's boundary with the host: allocation and release through host pools, output
// object methods, and the release of the task's parsed item lists.
#pragma once
#include <cstddef>

#include "host/host.h"

namespace qel {

// Stores the two anchors and the host kernel handle; every module's mcn_main calls it.
void connect_anchors(GlobalControlBlock* gcb, void* pidb);

void* vmalcp_handler(MemoryPool* pool, std::size_t size, int flags);
void* vmalloc_handler(MemoryPool* pool, std::size_t size, int flags);
int vmfree_handler(MemoryPool* pool, void* block);

int wobmth(void* object, OutputClass* object_class, int key, int count, OutputAttribute* attributes);

void gpspnot();

}  // namespace qel
