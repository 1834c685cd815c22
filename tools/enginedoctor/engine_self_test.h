// The engine's self-tests (SEND DIAGNOSTIC of a test number on "DorvaneScsiPrinter0"):
// their names, menu commands and the engine types that offer them, the explanation lines of
// their failure statuses, and `CEngineSelfTest`, which runs one test with the unit reserved.
#pragma once

#include "tools/devif/recorder_port.h"
#include "tools/enginedoctor/engine/engine_log.h"
#include "tools/enginedoctor/engine/engine_type.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vq::enginedoctor {

inline constexpr const char* ENGINE_DEVICE = "DorvaneScsiPrinter0";
inline constexpr int ID_EXECUTE_ALL_TESTS = 32826;

struct SelfTest {
    int number;
    const char* name;
    int command;  // 0: no menu entry
    const char* label;
    std::vector<int> types;  // engine types whose menu offers it
};

const std::vector<SelfTest>& self_tests();
// "Unkown Test Number" for a number not in the table.
const char* self_test_name(int number);
bool self_test_enabled(const SelfTest& test, EngineType type);
// The tests "Execute All Tests" runs for an engine type, in order.
std::vector<int> all_tests(EngineType type);
// The explanation line of a failure status ("Unknown error" for any other).
const char* diagnostic_error_line(uint32_t status);

// SEND DIAGNOSTIC: the CDB and the parameter list of test `number`.
std::array<uint8_t, 6> send_diagnostic_cdb();
std::array<uint8_t, 5> send_diagnostic_list(uint8_t number);

class CEngineSelfTest {
public:
    // Opens the recorder for the test; `busy(true)` is told while SEND DIAGNOSTIC runs.
    explicit CEngineSelfTest(EngineLog& log, std::function<void(bool)> busy = {});
    // Runs test `number`: RESERVE UNIT (3 tries), SEND DIAGNOSTIC (3 tries), the result
    // lines, RELEASE UNIT. Answers the status of the last try, 0 when it passed.
    uint32_t Run(int number);

private:
    EngineLog& log_;
    std::function<void(bool)> busy_;
    devif::RecorderPort port_;
};

}  // namespace vq::enginedoctor
