// The values of kestrel's calibration tests (start, step increment, step count) and their
// check against the kind's limit: what the test dialogs accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vq::kestrel {

enum TestKind : int { KIND_BASE_INTENSITY = 1, KIND_FOCUS = 2 };

struct TestValues {
    uint64_t start;
    uint64_t step;
    uint64_t count;
};

// The dialogs' edits and message.
inline constexpr int EDIT_START = 1008;
inline constexpr int EDIT_STEP = 1009;
inline constexpr int EDIT_COUNT = 1010;
inline constexpr int TEXT_MESSAGE = 1011;
inline constexpr int DIALOG_BASE_INTENSITY = 4701;
inline constexpr int DIALOG_FOCUS = 4702;

uint64_t TestLimit(int kind);
const char* TestDialogTitle(int kind);
// The values a kind's dialog starts with the first time.
TestValues FirstTestValues(int kind);

// What is wrong with the values, and the edit to go back to; none when they pass.
struct TestRefusal {
    int edit;
    const char* message;
};
std::optional<TestRefusal> CheckTestValues(int kind, const TestValues& values);

}  // namespace vq::kestrel
