// A host session with a headless widget frame for the widget's tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"
#include "tests/support/widget_frame.h"
#include "tests/support/test_paths.h"

namespace qeltest {

struct WidgetTest {
    TestHost host;
    WidgetFrame frame;
    qel::HistogramObject* o = nullptr;

    explicit WidgetTest(int width = 640, int height = 480, bool recording = true)
    {
        if (frame.open(host.session, QEL_MODULE_DIR, width, height, recording)) o = frame.object;
    }

    // The calls the recording device logged, from the first one starting with `from`.
    std::vector<std::string> calls() const
    {
        const auto* c = qelhost::window_calls(frame.device);
        return c ? *c : std::vector<std::string>{};
    }
};

// Index of the first call starting with `prefix` at or after `from`, or -1.
inline int find_call(const std::vector<std::string>& calls, const std::string& prefix, int from = 0)
{
    for (int i = std::max(0, from); i < static_cast<int>(calls.size()); ++i)
        if (calls[static_cast<std::size_t>(i)].rfind(prefix, 0) == 0) return i;
    return -1;
}

inline std::string tick_text(const qel::AxisTick& t) { return std::string(t.text, static_cast<std::size_t>(t.length)); }

}  // namespace qeltest
