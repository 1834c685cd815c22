/*
 * Holds the tables of self-tests and failure texts, and runs one test on the engine. Run()
 * reserves the unit, sends the test number with SEND DIAGNOSTIC, logs the outcome and releases the
 * unit. The port is opened once in the constructor and serves every Run() of that object. The
 * tables are looked up by test number or by exact status, with a fixed text for values they lack.
 */
#include "tools/enginedoctor/engine_self_test.h"

#include "tools/enginedoctor/engine_diag_doc.h"

#include <algorithm>

namespace vq::enginedoctor {

namespace di = vq::devif;

const std::vector<SelfTest>& self_tests()
{
    // A command of 0 goes with a null label and no engine types, so such a test has a name for the
    // log but is never enabled. Code that uses the label must check for this first.
    static const std::vector<SelfTest> tests = {
        {1, "Optical Test", 32815, "&Optical Test", {0, 2, 3}},
        {2, "Line Memory Test", 32816, "&Line Memory Test", {0, 2, 3}},
        {3, "Exposure Data Line Check", 0, nullptr, {}},
        {4, "Fan Check", 0, nullptr, {}},
        {16, "HD Self Diagnosis Test 1", 32818, "&HD Self Diagnosis 1", {0}},
        {17, "HD Self Diagnosis Test 2", 32819, "H&D Self Diagnosis 2", {0}},
        {32, "3.3V DC Power Supply check", 32831, "DC 3.3V &Power Supply Check", {2, 3}},
        {33, "Image Memory (in GB) check 1", 32832, "Image Memory (GB) Check &1", {2, 3}},
        {34, "Image Memory (in GB) check 2", 32833, "Image Memory (GB) Check &2", {2, 3}},
        {35, "Image Memory (in GB) check 3", 32834, "Image Memory (GB) Check &3", {2}},
    };
    return tests;
}

const char* self_test_name(int number)
{
    for (const SelfTest& t : self_tests())
        if (t.number == number)
            return t.name;
    return "Unkown Test Number";
}

bool self_test_enabled(const SelfTest& test, EngineType type)
{
    return std::find(test.types.begin(), test.types.end(), static_cast<int>(type)) != test.types.end();
}

// These lists are written out apart from the types in self_tests(), so a test added for an engine
// has to be entered in both places. An engine type without a list gets an empty one, and nothing
// is run for it.
std::vector<int> all_tests(EngineType type)
{
    switch (type) {
    case ENGINE_SDP_ECO1630: return {1, 2, 16, 17};
    case ENGINE_SDP_A2500V: return {1, 2, 32, 33, 34, 35};
    case ENGINE_PF_R3051VI: return {1, 2, 32, 33, 34};
    case ENGINE_SDP_A2400: break;
    }
    return {};
}

const char* diagnostic_error_line(uint32_t status)
{
    struct Row {
        uint32_t status;
        const char* line;
    };
    static constexpr Row rows[] = {
        {0x044081, "E501 Diagnostic error 1, Optical error is detected by Self diagnostic test"},
        {0x044082, "E502 Diagnostic error 2, Line memory check error is detected by Self diagnostic test"},
        {0x044083, "E503 Diagnostic error 3, Exposure data line error is detected by Self diagnostic test"},
        {0x044090, "E510 Diagnostic error 10, HD1 error is detected by Self diagnostic test"},
        {0x044091, "E511 Diagnostic error 11, HD2 error is detected by Self diagnostic test"},
        {0x0440A1, "E515 Diagnostic error 20, Wrong voltage level of DC 3.3V supply detected."},
        {0x0440A2, "E516 Diagnostic error 21, DIMM check error while checking partial area of memory without "
                   "compression."},
        {0x0440A3, "E517 Diagnostic error 22, DIMM check error while checking partial area of memory with "
                   "compression."},
        {0x0440A4, "E518 Diagnostic error 23, DIMM check error while checking full area of memory without "
                   "compression."},
    };
    // The whole status must match; a value that differs in any byte gets the general text.
    for (const Row& r : rows)
        if (r.status == status)
            return r.line;
    return "Unknown error";
}

std::array<uint8_t, 6> send_diagnostic_cdb()
{
    // The 0x05 in byte 4 is the length of the parameter list and must stay equal to the size of
    // send_diagnostic_list().
    return {0x1D, 0x13, 0x00, 0x00, 0x05, 0x00};
}

std::array<uint8_t, 5> send_diagnostic_list(uint8_t number)
{
    // Bytes 2 and 3 give the length of what follows, here the single byte with the test number.
    return {0xC0, 0x00, 0x00, 0x01, number};
}

CEngineSelfTest::CEngineSelfTest(EngineLog& log, std::function<void(bool)> busy)
    : log_(log), busy_(std::move(busy)), port_(di::RecorderPort::open(ENGINE_DEVICE))
{
}

uint32_t CEngineSelfTest::Run(int number)
{
    uint32_t status = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
        if ((status = port_.control(di::SCSI_RESERVE)) == 0)
            break;
    if (status != 0) {
        log_.AddLine(format("Diagnostics failed issuing Reserve Unit; Error: 0x%02X", status));
        // Returning here skips the busy callback and the release, since no reservation was
        // obtained.
        return status;
    }
    if (busy_)
        busy_(true);
    const auto cdb = send_diagnostic_cdb();
    const auto list = send_diagnostic_list(static_cast<uint8_t>(number));
    // The first success ends the loop; otherwise the status of the third try is the one logged and
    // returned. A failed test is thus sent again, up to three times in all.
    for (int attempt = 0; attempt < 3; ++attempt)
        if ((status = port_.command_out(cdb, list)) == 0)
            break;
    if (busy_)
        busy_(false);
    const char* name = self_test_name(number);
    if (status == 0) {
        log_.AddLine(format("Test \"%s\" completed successfully", name));
    } else {
        log_.AddLine(format("Test \"%s\" failed with status: %08xh", name, status));
        log_.AddLine(diagnostic_error_line(status));
    }
    // The answer to the release is ignored, so the caller gets the result of the test itself.
    port_.control(di::SCSI_RELEASE);
    return status;
}

}  // namespace vq::enginedoctor
