/*
 * Supplies the limit, title and first values for each kind of calibration test, and checks entered
 * values against that limit, stopping at the first refusal. Any kind other than KIND_FOCUS is
 * treated as base intensity.
 */
#include "plugins/devices/kestrel/calibration_values.h"

namespace vq::kestrel {

uint64_t TestLimit(int kind)
{
    return kind == KIND_FOCUS ? 450 : 5000000;
}

const char* TestDialogTitle(int kind)
{
    return kind == KIND_FOCUS ? "Focus Test Configuration" : "Base Intensity Test Configuration";
}

TestValues FirstTestValues(int kind)
{
    return kind == KIND_FOCUS ? TestValues{50, 50, 5} : TestValues{11200, 1500, 5};
}

// For focus, start 50 and step 50 allow a count of 8, which lands on 450 exactly; 9 gives 500 and
// is refused.
std::optional<TestRefusal> CheckTestValues(int kind, const TestValues& v)
{
    const uint64_t limit = TestLimit(kind);
    if (v.start > limit)
        return TestRefusal{EDIT_START, "Start value outside valid range"};
    if (v.step > limit)
        return TestRefusal{EDIT_STEP, "Step increment outside valid range"};
    if (v.count > limit)
        return TestRefusal{EDIT_COUNT, "Step count outside valid range"};
    // Each is at most the limit, so the last step's value cannot wrap.
    if (v.start + v.count * v.step > limit)
        return TestRefusal{EDIT_COUNT, "Too many steps.\nLast step(s) will be outside valid range"};
    return std::nullopt;
}

}  // namespace vq::kestrel
