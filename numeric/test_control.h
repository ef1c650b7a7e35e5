// The numerical library's test control: its fault switches in one record. The library
// cannot see the host's test control (qelhost/core/test_control.h): it stays plain
// arithmetic over host records, built into modules that reach the host only through the
// routine vector. Only tests set it.
#pragma once

namespace qel {

struct NumericTestControl {
    // A positive count makes the call of zigamma that brings it to 0 fail as one whose
    // series and fraction ran out of terms (its callers' failure paths are hard to reach
    // otherwise); 0 leaves zigamma alone.
    long zigamma_failure_countdown = 0;
};

// The one record of the process (of each module image).
inline NumericTestControl& numeric_test_control()
{
    static NumericTestControl control;
    return control;
}

}  // namespace qel
