// Counters of how deep this thread is inside the host's renderers and readers.
#pragma once

namespace qelhost {

// How deep this thread is inside the report renderers (statistical graphs, device graphics,
// the HTML report, graph data files), and inside the program reader and the page that ends
// a step's listing. Their storage comes from operator new, not from a step's pools, and
// each says a shortage itself. Nothing depends on them; a test counts the allocations made
// inside.
inline thread_local int renderer_depth = 0;
inline thread_local int reader_depth = 0;
// One level deeper for the scope's life. (A thread_local counter cannot be a template
// argument on every compiler, so the scope holds the counter it counts.)
class DepthScope {
public:
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth_;
};
struct RendererScope : DepthScope {
    RendererScope() : DepthScope(renderer_depth) {}
};
struct ReaderScope : DepthScope {
    ReaderScope() : DepthScope(reader_depth) {}
};

}  // namespace qelhost
