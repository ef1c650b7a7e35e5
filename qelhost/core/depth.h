// Scopes that count how deep this thread is inside the host's renderers and readers
// (the counters are the test control's).
#pragma once
#include "qelhost/core/test_control.h"

namespace qelhost {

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
    RendererScope() : DepthScope(TestControl::renderer_depth) {}
};
struct ReaderScope : DepthScope {
    ReaderScope() : DepthScope(TestControl::reader_depth) {}
};
struct StepEndScope : DepthScope {
    StepEndScope() : DepthScope(TestControl::step_end_depth) {}
};

// Outside every counted depth for the scope's life: the run's own bookkeeping (its files'
// notes, the sweep of what killed runs left) called from inside a renderer or reader is
// not their storage, and allocates on a first call only.
class OutsideCountedDepths {
public:
    OutsideCountedDepths() : renderer_(TestControl::renderer_depth), reader_(TestControl::reader_depth)
    {
        TestControl::renderer_depth = TestControl::reader_depth = 0;
    }
    ~OutsideCountedDepths()
    {
        TestControl::renderer_depth = renderer_;
        TestControl::reader_depth = reader_;
    }
    OutsideCountedDepths(const OutsideCountedDepths&) = delete;
    OutsideCountedDepths& operator=(const OutsideCountedDepths&) = delete;

private:
    int renderer_, reader_;
};

}  // namespace qelhost
