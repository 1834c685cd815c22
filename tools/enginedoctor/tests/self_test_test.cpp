// The engine's self-tests on the simulated engine: the commands byte for byte, the result
// lines by status, the three tries and the unit's reservation around them.
#include "tools/enginedoctor/tests/enginedoctor_fixture.h"

#include "tools/enginedoctor/engine_self_test.h"

namespace vq::enginedoctor::test {
namespace {

class EngineSelfTests : public EnginedoctorFixture {};

// SEND DIAGNOSTIC as SPC lays it out: opcode 0x1D, PF and the unit-offline bits, parameter
// list length 5; the list is the engine's page 0xC0 of length 1 carrying the test number.
TEST_F(EngineSelfTests, SendDiagnosticIsSentByteForByteBetweenReserveAndRelease)
{
    engine("sdp-eco1630");
    CEngineDiagDoc doc;
    EXPECT_EQ(CEngineSelfTest(doc).Run(16), 0u);
    EXPECT_EQ(doc.lines(), (std::vector<std::string>{"Test \"HD Self Diagnosis Test 1\" completed successfully"}));
    const std::vector<Bytes> log = recorder()->diagnostic_log();
    const Bytes send = {0x1D, 0x13, 0x00, 0x00, 0x05, 0x00, 0xC0, 0x00, 0x00, 0x01, 0x10};
    const Bytes reserve = {0x16, 0, 0, 0, 0, 0}, release = {0x17, 0, 0, 0, 0, 0};
    const auto at = std::find(log.begin(), log.end(), send);
    ASSERT_NE(at, log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), send), 1);
    ASSERT_TRUE(at != log.begin() && at + 1 != log.end());
    EXPECT_EQ(at[-1], reserve);
    EXPECT_EQ(at[1], release);
}

TEST_F(EngineSelfTests, AFailedTestLogsItsStatusAndItsExplanation)
{
    const struct {
        int test;
        const char* fault;
        const char* result;
        const char* line;
    } cases[] = {
        {1, "diagnostic=4/0x40/0x81 test=1", "Test \"Optical Test\" failed with status: 00044081h",
         "E501 Diagnostic error 1, Optical error is detected by Self diagnostic test"},
        {35, "diagnostic=4/0x40/0xA4 test=35", "Test \"Image Memory (in GB) check 3\" failed with status: 000440a4h",
         "E518 Diagnostic error 23, DIMM check error while checking full area of memory without compression."},
        {3, "diagnostic=4/0x40/0x83 test=3", "Test \"Exposure Data Line Check\" failed with status: 00044083h",
         "E503 Diagnostic error 3, Exposure data line error is detected by Self diagnostic test"},
        {7, "diagnostic=2/0x04/0x00 test=7", "Test \"Unkown Test Number\" failed with status: 00020400h",
         "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        devsim::forget_scsi_recorders();
        engine("sdp-a2500v", c.fault);
        CEngineDiagDoc doc;
        CEngineSelfTest(doc).Run(c.test);
        EXPECT_EQ(doc.lines(), (std::vector<std::string>{c.result, c.line}));
        EXPECT_EQ(diagnostics().size(), 3u) << "three tries";
    }
}

// The engine answers each try with its own status: the third one is reported; a test that
// passes on its third try passes.
TEST_F(EngineSelfTests, ThreeFailedTriesReportTheThirdStatus)
{
    engine("sdp-eco1630", "diagnostic=4/0x40/0x90 test=16 count=2; diagnostic=4/0x40/0x91 test=16 count=1");
    CEngineDiagDoc doc;
    bool busy = false;
    std::vector<bool> told;
    EXPECT_EQ(CEngineSelfTest(doc, [&](bool b) { told.push_back(busy = b); }).Run(16), 0x044091u);
    EXPECT_EQ(doc.lines(), (std::vector<std::string>{
                               "Test \"HD Self Diagnosis Test 1\" failed with status: 00044091h",
                               "E511 Diagnostic error 11, HD2 error is detected by Self diagnostic test"}));
    EXPECT_EQ(diagnostics().size(), 3u);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    devsim::forget_scsi_recorders();
    engine("sdp-eco1630", "diagnostic=4/0x40/0x90 test=17 count=2");
    CEngineDiagDoc again;
    EXPECT_EQ(CEngineSelfTest(again).Run(17), 0u);
    EXPECT_EQ(again.lines(), (std::vector<std::string>{"Test \"HD Self Diagnosis Test 2\" completed successfully"}));
    EXPECT_EQ(diagnostics().size(), 3u);
}

// An engine gone offline answers the self-test with its state, not with a pass.
TEST_F(EngineSelfTests, AnEngineOfflineFailsTheTestWithItsState)
{
    engine("sdp-a2500v", "offline");
    CEngineDiagDoc doc;
    EXPECT_EQ(CEngineSelfTest(doc).Run(1), 0x020403u);
    ASSERT_FALSE(doc.lines().empty());
    EXPECT_EQ(doc.lines()[0], "Test \"Optical Test\" failed with status: 00020403h");
}

TEST_F(EngineSelfTests, WithoutARecorderTheReserveFailsAndNothingIsSent)
{
    CEngineDiagDoc doc;
    EXPECT_EQ(CEngineSelfTest(doc).Run(1), 18u);
    EXPECT_EQ(doc.lines(), (std::vector<std::string>{"Diagnostics failed issuing Reserve Unit; Error: 0x12"}));
}

TEST(EngineSelfTestTables, MenusAndExecuteAllByEngineType)
{
    EXPECT_EQ(all_tests(ENGINE_SDP_ECO1630), (std::vector<int>{1, 2, 16, 17}));
    EXPECT_EQ(all_tests(ENGINE_SDP_A2400), (std::vector<int>{}));
    EXPECT_EQ(all_tests(ENGINE_SDP_A2500V), (std::vector<int>{1, 2, 32, 33, 34, 35}));
    EXPECT_EQ(all_tests(ENGINE_PF_R3051VI), (std::vector<int>{1, 2, 32, 33, 34}));
    // Each type's menu offers exactly what Execute All Tests runs for it.
    for (EngineType type : {ENGINE_SDP_ECO1630, ENGINE_SDP_A2400, ENGINE_SDP_A2500V, ENGINE_PF_R3051VI}) {
        std::vector<int> offered;
        for (const SelfTest& t : self_tests())
            if (t.command != 0 && self_test_enabled(t, type))
                offered.push_back(t.number);
        EXPECT_EQ(offered, all_tests(type)) << type;
    }
    EXPECT_STREQ(diagnostic_error_line(0x0440A1), "E515 Diagnostic error 20, Wrong voltage level of DC 3.3V supply detected.");
    EXPECT_STREQ(diagnostic_error_line(0x044084), "Unknown error");
}

}  // namespace
}  // namespace vq::enginedoctor::test
