// The host's pools as the session keeps them: each block with the step that took it.
#pragma once
#include <cstddef>
#include <unordered_map>

#include "host/host.h"

namespace qelhost {

class Session;

struct PoolBlock {
    int step = 0;            // the step that allocated it
    std::size_t mapped = 0;  // bytes mapped for a large block; 0: from malloc
};

struct HostPool {
    qel::MemoryPool head{};
    Session* session = nullptr;
    int kind = 0;
    int step = 0;  // 0: lives for the session
    std::unordered_map<void*, PoolBlock> blocks;
};

}  // namespace qelhost
