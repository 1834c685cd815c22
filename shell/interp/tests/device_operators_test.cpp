/*
 * Sends shell commands to an output device through PSIExtCall and checks the returned code, the
 * reply text and the state the device keeps afterwards. The fixture builds a registry store, two
 * scripted plug-ins and a configuration session with one imager, then attaches the output and
 * begins a job. A command and its operand are written as PostScript text, parsed into a value tree
 * and dispatched with a reply buffer whose capacity a test may shrink. State carries over from
 * call to call within a test, so the order of calls matters, while the fixture gives the next test
 * a new device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/interp/psi_output_device.h"

namespace vq::shell {
namespace {

namespace ht = harness::test;

// A recorder whose settings hold a copy count and an output folder.
constexpr const char* kRecorder =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n"
    "supports 48\n"
    "item 1 /QZXCopies 0 4\nitem 8 /QZXFolder 4 64\nsettings 68\ndefault 0 2\ndefaulttext 4 out\n";

// A page store: the device and setup it names in its page files are two of its settings.
constexpr const char* kStore =
    "guid 00112233445566778899aabbccddeef0\n"
    "device Store kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n"
    "supports 48\n"
    "item 8 /QZXMajorDevice 0 256\nitem 8 /QZXMinorDevice 256 34\nsettings 292\n"
    "defaulttext 0 Elsewhere\ndefaulttext 256 Other\n";

// Both parts need checking, because result 0 comes with an "/error" reply for some commands and
// with a plain "/ok null" for others, such as an empty log message.
struct Answer {
    int result;
    std::string reply;
};

class DeviceOperatorsTest : public ::testing::Test {
protected:
    // The steps build on each other: the store and plug-in folder come first, then the session on
    // that folder, the imager inside the session, and last the device attached to the session.
    void SetUp() override
    {
        // The registry store belongs to the process, not to the fixture, so one left open by an
        // earlier test is closed before this test's own is opened.
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        ht::add_scripted_plugin(plugins, "recorder.so", kRecorder);
        ht::add_scripted_plugin(plugins, "store.so", kStore);
        // Open reports CONFIG_E_FAILED here and still hands back a session. The pointer, not the
        // return code, decides whether the tests can go on.
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        // "Imager" is the name the operands select; "Recorder" is the device that kRecorder
        // describes.
        harness::CAImagerConfig* imager = db->AddImageDevice("Imager", "Recorder", "Recorder", "a", "Test");
        ASSERT_NE(imager, nullptr);
        // "Film" is the setup that the /PSet operands name. Selecting the imager without /PSet
        // reports an empty setup name instead.
        imager->AddImagerSetup("Film", nullptr, 0);
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);

        device.SetLogSink([this](const std::string& line) { log.push_back(line); });
        device.SetPollInterval(std::chrono::milliseconds(1));
        device.SetColorProfile(&profile);
        // The null second argument attaches the output without a page store; the buffered-mode
        // test attaches again with one.
        device.AttachOutput(session, nullptr, 1, nullptr);
        device.OnJobBegin(7);
        device.OnJobStarting("Job");
    }
    void TearDown() override
    {
        // Output ends while the session is still held, because the device was attached to that
        // session pointer. Releasing first would leave it working with a session this fixture had
        // given up.
        device.EndJobOutput();
        if (session)
            session->Release();
        platform::registry_close_store();
    }

    // The call as the host dispatches it: the reply starts as "/ok null".
    Answer Ask(CPSIOutputDevice& target, const std::string& command, const std::string& operand,
               uint32_t capacity = 16384)
    {
        // For "devicesetcolor" and "(Cyan)" the parsed text is "/devicesetcolor (Cyan)". The tree
        // is a local, so the values under its root last until the call has returned.
        CPSValueTree tree(("/" + command + " " + operand).c_str());
        std::string reply(capacity, '\0');
        // Goes in as the capacity of the buffer and comes back as the length of the reply.
        uint32_t length = capacity;
        PSIExtCallContext context;
        context.name = command.c_str();
        // The fixture's params travel with each call, so what a command writes there can be read
        // after Ask returns, as the devicesetoca test does.
        context.callWord = &params;
        // With a single handler in the list, a command the device does not know comes straight
        // back as PSI_NOT_HANDLED.
        CPSIExtHandler* handlers[] = {&target};
        const int result = PSIExtCall(handlers, 1, context, tree.GetRoot(), reply.data(), length);
        // Cuts off the zero bytes that padded the buffer; without this no comparison with a plain
        // literal would match.
        reply.resize(length);
        return {result, reply};
    }
    Answer Ask(const std::string& command, const std::string& operand, uint32_t capacity = 16384)
    {
        return Ask(device, command, operand, capacity);
    }

    // Declared first and so destroyed last: the folder holding the registry store and the plug-ins
    // outlives the members below.
    ht::TempFolder folder;
    std::filesystem::path plugins;
    // Holds the reference that Open handed out; TearDown gives it back, and skips that when SetUp
    // stopped before a session existed.
    CConfigDBSession* session = nullptr;
    // The device keeps a pointer to this profile, so it is declared before the device and
    // destroyed after it.
    CPSIColorProfile profile;
    CPSIOutputDevice device;
    DeviceParams params{};
    std::vector<std::string> log;
};

// Rows run in order on one device. A devicegetdevice row reports what the devicesetdevice row
// before it selected, so moving or removing a row can change the answer expected further down.
TEST_F(DeviceOperatorsTest, CommandsAnswerAsTabled)
{
    // Of two /OutputDevice keys the last one counts: (Nope) followed by (Imager) selects Imager.
    // The last row shows an unknown command, where the reply stays as the host first wrote it.
    const struct {
        const char* command;
        const char* operand;
        int result;
        const char* reply;
    } cases[] = {
        {"devicesetdevice", "5", 0, "/error (typecheck; ErrInfo: pagedevice; )"},
        {"devicesetdevice", "(Nope)", 0, "/error (undefined device; ErrInfo: Nope; )"},
        {"devicesetdevice", "<< /OutputDevice (Nope) /PSet (Film) >>", 0,
         "/error (undefined device; ErrInfo: Nope; )"},
        {"devicesetdevice", "(Imager)", 1, "/ok null"},
        {"devicegetdevice", "null", 1, "/ok << /OutputDevice (Imager) /PSet () >>"},
        {"devicesetdevice", "<< /OutputDevice (Nope) /OutputDevice (Imager) /PSet (Film) >>", 1, "/ok null"},
        {"devicegetdevice", "null", 1, "/ok << /OutputDevice (Imager) /PSet (Film) >>"},
        {"devicesetcolor", "(Cyan)", 1, "/ok null"},
        {"devicesetcolor", "5", 1, "/ok null"},
        {"devicecustomcolor", "[[0 1 0 0 (Rubine)]]", 1, "/ok null"},
        {"devicesetjobid", "<< /Id 4 >>", 1, "/ok null"},
        {"devicegettransfer", "(Cyan)", 1, "/ok {}"},
        {"devicesetpixel", "5", 1, "/ok null"},
        {"deviceendpage", "1", 1, "/ok null"},
        {"devicesetoca", "(x)", 0, "/error (typecheck; ErrInfo: devicesetOCA; )"},
        {"devicesetoca", "<< /SetupName (S) >>", 1, "/ok null"},
        {"devicesetsepdetails", "<< >>", 1, "/ok null"},
        {"shelllogmessage", "(note)", 1, "/ok null"},
        {"shelllogmessage", "()", 0, "/ok null"},
        {"shelllogmessage", "5", 0, "/ok null"},
        {"devicesetignorespace", "(1 2 3 4)", 1, "/ok null"},
        {"devicesetignorespace", "(1 2 3)", 0, "/ok null"},
        {"deviceloading", "true", 1, "/ok null"},
        {"ignorenegative", "3", 1, "/ok null"},
        {"devicesomethingelse", "true", PSI_NOT_HANDLED, "/ok null"},
    };
    for (const auto& c : cases) {
        const Answer a = Ask(c.command, c.operand);
        EXPECT_EQ(a.result, c.result) << c.command << " " << c.operand;
        EXPECT_EQ(a.reply, c.reply) << c.command << " " << c.operand;
    }
    // The "(Cyan)" row set this colour. The later row with operand 5 also answered 1 but left the
    // name alone.
    EXPECT_EQ(device.GetCurrentColor(), "Cyan");
    // The operand gives four numbers and then the name, so in [0 1 0 0 (Rubine)] the 1 lands in m.
    // No alias was given, and the name stands in for it.
    const SeparationRecord* rubine = device.Separations().Find("Rubine");
    ASSERT_NE(rubine, nullptr);
    EXPECT_EQ(rubine->alias, "Rubine");
    EXPECT_EQ(rubine->colorant.m, 1.0f);
    EXPECT_EQ(device.PageDevice().loadingFlag, 1);
    // The operand was the number 3, not a boolean: the call answers 1, yet the flag reads 0.
    EXPECT_EQ(device.PageDevice().ignoreNegative, 0);
}

// A failed selection must leave output switched off, so that a job naming a wrong device does not
// go on to print somewhere else.
TEST_F(DeviceOperatorsTest, SelectionErrorsDisableOutput)
{
    // Without a configuration database.
    CPSIOutputDevice bare;
    // This device has no session attached. The empty sink takes its log lines, which the fixture's
    // log does not collect.
    bare.SetLogSink([](const std::string&) {});
    EXPECT_EQ(Ask(bare, "devicesetdevice", "(Imager)").reply, "/error (no configuration; ErrInfo: Imager; )");
    EXPECT_EQ(bare.IsOutputEnabled(), 0);

    // OutputPlugin wins over OutputDevice: the plug-in is looked for, not the device.
    const Answer a = Ask("devicesetdevice", "<< /OutputDevice (Imager) /OutputPlugin (NoSuchPlugin) /DeviceType (y) >>");
    EXPECT_EQ(a.result, 0);
    // Either wording is accepted for the missing plug-in. Both carry the /OutputDevice name in
    // ErrInfo, even though the plug-in was what could not be found.
    EXPECT_TRUE(a.reply.starts_with("/error (undefined plugin; ErrInfo: Imager; )") ||
                a.reply.starts_with("/error (unknown select error; ErrInfo: Imager; )"))
        << a.reply;
    EXPECT_EQ(device.IsOutputEnabled(), 0);
}

TEST_F(DeviceOperatorsTest, PixelFormats)
{
    // Depth is kept as bits: 2 values give 1, 16 give 4 and 256 give 8, while 6 is kept as -6.
    // Gray fills only the first bits entry and the last colour value; RGB leaves the fourth entry
    // of both at 0.
    const struct {
        const char* operand;
        int type;
        std::vector<int32_t> bits;
        std::vector<int32_t> values;
    } cases[] = {
        {"<< /ValuesPerComponent 2 /InterleavingStyle 1 /ProcessColorModel (DeviceGray) >>", 1, {1, 0, 0, 0},
         {0, 0, 0, 65535}},
        {"<< /ValuesPerComponent 256 /InterleavingStyle 3 /ProcessColorModel (DeviceGray) >>", 2, {8, 0, 0, 0},
         {0, 0, 0, 65535}},
        {"<< /ValuesPerComponent 6 /InterleavingStyle 2 /ProcessColorModel (DeviceRGB) >>", 3, {-6, -6, -6, 0},
         {1, 2, 3, 0}},
        {"<< /ValuesPerComponent 256 /InterleavingStyle 2 /ProcessColorModel (DeviceCMYK) >>", 4, {8, 8, 8, 8},
         {1, 2, 3, 4}},
        {"<< /ValuesPerComponent 16 /InterleavingStyle 3 /ProcessColorModel (DeviceCMYK) >>", 6, {4, 4, 4, 4},
         {1, 2, 3, 4}},
        // Nothing changes: RGB in planes, an unknown depth, a missing key.
        {"<< /ValuesPerComponent 256 /InterleavingStyle 3 /ProcessColorModel (DeviceRGB) >>", 6, {4, 4, 4, 4},
         {1, 2, 3, 4}},
        {"<< /ValuesPerComponent 4 /InterleavingStyle 2 /ProcessColorModel (DeviceGray) >>", 6, {4, 4, 4, 4},
         {1, 2, 3, 4}},
        {"<< /ValuesPerComponent 2 /ProcessColorModel (DeviceGray) >>", 6, {4, 4, 4, 4}, {1, 2, 3, 4}},
    };
    // The last three rows expect the state left by the CMYK row with 16 values, so they only work
    // after it.
    for (const auto& c : cases) {
        // The result is 1 even for an operand that changes nothing, so only the getters below tell
        // whether a format was taken.
        EXPECT_EQ(Ask("devicesetpixel", c.operand).result, 1);
        EXPECT_EQ(device.GetColorType(), c.type) << c.operand;
        EXPECT_EQ(std::vector<int32_t>(device.GetColorBits(), device.GetColorBits() + 4), c.bits) << c.operand;
        EXPECT_EQ(std::vector<int32_t>(device.GetColorValues(), device.GetColorValues() + 4), c.values) << c.operand;
    }
}

TEST_F(DeviceOperatorsTest, SeparationDetailsKeepSixtyFourBlankCheckNames)
{
    // Neither of these names reaches the list. /Second holds the key twice, 0 and then 1, and here
    // the first value decides, unlike a repeated /OutputDevice.
    std::string operand = "<< /Skipped << /IgnoreBlank false >> /Second << /IgnoreBlank 0 /IgnoreBlank 1 >> ";
    // A name of 40 letters, to show that names are cut to 31 characters.
    operand += "/" + std::string(40, 'L') + " << /IgnoreBlank true >> ";
    // With the long name this makes 70 candidates for 64 places: the long name and Sep0 to Sep62
    // fill them (1 + 63), and Sep63 to Sep68 are dropped while the call still answers 1.
    for (int i = 0; i < 69; ++i)
        operand += "/Sep" + std::to_string(i) + " << /IgnoreBlank 1 >> ";
    operand += ">>";
    EXPECT_EQ(Ask("devicesetsepdetails", operand).result, 1);
    const std::vector<std::string> names = device.GetBlankCheckList();
    ASSERT_EQ(names.size(), 64u);
    EXPECT_EQ(names[0], std::string(31, 'L'));
    EXPECT_EQ(names[1], "Sep0");
    EXPECT_EQ(names[63], "Sep62");
    // A value that is no dictionary adds no name, and the empty list shows that each call replaces
    // the earlier names instead of adding to them.
    Ask("devicesetsepdetails", "<< /A 5 >>");
    EXPECT_TRUE(device.GetBlankCheckList().empty());
}

TEST_F(DeviceOperatorsTest, LogMessagesEndInCarriageReturnAndLineFeed)
{
    // The doubled backslashes reach the PostScript parser as the escapes \r and \n. A message that
    // already ends in a carriage return gets nothing added, one in the middle does not count as an
    // ending, and percent signs come through as plain text.
    const struct {
        const char* operand;
        const char* logged;
    } cases[] = {
        {"(plain)", "plain\r\n"},
        {"(ends\\r\\n)", "ends\r\n"},
        {"(ends\\r)", "ends\r"},
        {"(a\\rmiddle)", "a\rmiddle\r\n"},
        {"(%s%n%x)", "%s%n%x\r\n"},
    };
    for (const auto& c : cases) {
        // Cleared for each row so that the size check proves one line per message.
        log.clear();
        EXPECT_EQ(Ask("shelllogmessage", c.operand).result, 1);
        ASSERT_EQ(log.size(), 1u) << c.operand;
        EXPECT_EQ(log[0], c.logged);
    }
}

TEST_F(DeviceOperatorsTest, EndPageArmsAndQueuesOnlyForReasonZero)
{
    Ask("devicesetcolor", "(Black)");
    Ask("deviceendpage", "1");
    // After a colour and a page end with reason 1 the page is armed, but the count of ended pages
    // stays 0 until reason 0 arrives.
    EXPECT_EQ(device.IsPageArmed(), 1);
    EXPECT_EQ(device.GetEndedPages(), 0);
    Ask("deviceendpage", "0");
    EXPECT_EQ(device.GetEndedPages(), 1);
}

TEST_F(DeviceOperatorsTest, BlankMarginsFromFourNumbers)
{
    float m[4];
    // Blanks around the numbers and a fraction are accepted.
    EXPECT_EQ(Ask("devicesetignorespace", "( 10 20.5 30 40 )").result, 1);
    EXPECT_TRUE(device.GetBlankMargins(m));
    EXPECT_EQ(std::vector<float>(m, m + 4), (std::vector<float>{10, 20.5f, 30, 40}));
    // A text that does not parse also discards the margins set before it, so GetBlankMargins turns
    // false instead of returning the old four numbers.
    EXPECT_EQ(Ask("devicesetignorespace", "(10 x)").result, 0);
    EXPECT_FALSE(device.GetBlankMargins(m));
}

// Builds the reply expected for a curve. The device answers with the inverse of the curve, so the
// curve is inverted here before it is written out as a procedure.
std::string ProcOf(const CCurve& curve)
{
    CNamedCurve named("", 0, 1);
    named.SetCurve(curve);
    CCurve inverse;
    named.Invert(inverse);
    named.SetCurve(inverse);
    std::string text;
    named.GetTransferProc(text);
    return "/ok " + text;
}

TEST_F(DeviceOperatorsTest, TransferFromGammaAndToneCurves)
{
    // Selected before any curve is set, because a selection drops the gamma and tone curves.
    ASSERT_EQ(Ask("devicesetdevice", "(Imager)").result, 1);
    // Two-element arrays arrive as pairs.
    Ask("devicesetgamma", "<< /NominalDensity [0 100] /MeasuredDensity [0 100] >>");
    // Nominal 0 and 100 measured as 0 and 100 change nothing, so the reply must match that of a
    // reset curve.
    CCurve identity;
    identity.Reset(true);
    EXPECT_EQ(Ask("devicegettransfer", "(Cyan)").reply, ProcOf(identity));

    Ask("devicesettones",
        "<< /GainCurves << /Yellow << /NominalDensity [0 50 100] /MeasuredDensity [0 60 100] >> "
        "/Magenta << >> /Cyan << /NominalDensity [0 50 100] /MeasuredDensity [0 70 100 5] >> "
        "/Black << /NominalDensity [0 40 100] /MeasuredDensity [0 50.5 100] >> >> >>");
    std::vector<std::string> order;
    for (int i = 0; i < device.ToneCurves().GetSize(); ++i)
        order.push_back(device.ToneCurves().GetAt(i)->GetName());
    // The operand lists Yellow, Magenta, Cyan, Black. The expected order is alphabetical and also
    // the exact reverse of the operand. Magenta's empty dictionary still makes an entry.
    EXPECT_EQ(order, (std::vector<std::string>{"Black", "Cyan", "Magenta", "Yellow"}));
    EXPECT_EQ(device.ToneCurves().Find("Cyan")->GetColour(), ColorantValue::FromName("Cyan").ToColorRef());
    const CCurve& black = device.ToneCurves().Find("Black")->GetCurve();
    ASSERT_EQ(black.GetCount(), 3);
    // Densities arrive as percentages and are stored as fractions: 50.5 becomes 0.505.
    EXPECT_DOUBLE_EQ(black.GetPoint(1).y, 0.505);

    // Gamma composed with the colour's tone curve.
    CNamedCurve composed("", 0, 1);
    // Composition starts from the gamma curve and then applies the tone curve, the order the
    // device's reply is compared with.
    composed.SetCurve(identity);
    composed.Compose(*device.ToneCurves().Find("Cyan"));
    EXPECT_EQ(Ask("devicegettransfer", "(Cyan)").reply, ProcOf(composed.GetCurve()));
    // Gamma alone for a colour without a tone curve.
    EXPECT_EQ(Ask("devicegettransfer", "(Orange)").reply, ProcOf(identity));

    // The tone curve alone without gamma curves; a new device selection drops both.
    Ask("devicesetgamma", "<< >>");
    // Empties the list directly, so the next check does not depend on what an empty devicesetgamma
    // operand leaves behind.
    device.GammaCurves().RemoveAll();
    EXPECT_EQ(Ask("devicegettransfer", "(Cyan)").reply, ProcOf(device.ToneCurves().Find("Cyan")->GetCurve()));
    ASSERT_EQ(Ask("devicesetdevice", "(Imager)").result, 1);
    EXPECT_EQ(Ask("devicegettransfer", "(Cyan)").reply, "/ok {}");
}

TEST_F(DeviceOperatorsTest, TransferTextBoundedByTheReplyBuffer)
{
    Ask("devicesetgamma", "<< /NominalDensity [0 100] /MeasuredDensity [0 100] >>");
    // 200 bytes are too few for the procedure but enough for the error text, which replaces the
    // whole reply instead of leaving a cut-off procedure.
    const Answer a = Ask("devicegettransfer", "(Cyan)", 200);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.reply, "/error (range check; ErrInfo: devicegettransfer; )");
}

TEST_F(DeviceOperatorsTest, ColorProfileSettingsAcceptOnlyNamesInsideTheProfileFolder)
{
    const Answer a = Ask("devicesetoca",
                         "<< /ToneCompression 512 /RenderingIntent 255 /PressProfile (press/ISOcoated.icc) "
                         "/ProofProfile (../../etc/passwd) /DeviceLinkProfile (/abs/link.icc) /SetupName (S) "
                         "/DeviceOption false >>");
    // Refused names do not fail the call: the other settings are applied, and the refused profiles
    // stay empty.
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(profile.GetToneCompression(), 512);
    EXPECT_EQ(profile.GetRenderingIntent(), 255);
    EXPECT_STREQ(profile.GetProfile(CPSIColorProfile::kPressProfile), "press/ISOcoated.icc");
    EXPECT_STREQ(profile.GetProfile(CPSIColorProfile::kProofProfile), "");
    EXPECT_STREQ(profile.GetProfile(CPSIColorProfile::kDeviceLinkProfile), "");
    // One line for each of the two refused names. The count covers everything logged since SetUp.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(profile.GetMode(), CPSIColorProfile::kPressProof);
    // The call stores the profile's callback record in the caller's params, reached through
    // callWord.
    EXPECT_EQ(params.colorConversion, profile.GetCallbackRecord());
    Ask("devicesetoca", "<< /DeviceOption true >>");
    EXPECT_EQ(profile.GetMode(), CPSIColorProfile::kDeviceLink);

    // Two dots are refused only as a whole path part, between slashes or backslashes, so
    // "a..b.icc" passes. A leading separator or a drive letter is refused too, and 259 characters
    // is the longest name accepted.
    const struct {
        std::string name;
        bool accepted;
    } names[] = {
        {"a.icc", true},       {"sub/a..b.icc", true},  {"..", false},           {"a/../b", false},
        {"a\\..\\b", false},   {"/a.icc", false},        {"\\a.icc", false},      {"C:a.icc", false},
        {std::string(259, 'n'), true}, {std::string(260, 'n'), false},
    };
    for (const auto& n : names)
        EXPECT_EQ(CPSIColorProfile::IsAcceptedProfileName(n.name.c_str()), n.accepted) << n.name;
}

TEST_F(DeviceOperatorsTest, SettingsOfThePluginDevice)
{
    // Before any selection the reply is an empty dictionary under its own name, not an error.
    EXPECT_EQ(Ask("devicegetparams", "null").reply, "/EmptyDevice << >>");
    ASSERT_EQ(Ask("devicesetdevice", "(Imager)").result, 1);
    const Answer got = Ask("devicegetparams", "null");
    EXPECT_EQ(got.result, 1);
    EXPECT_NE(got.reply.find("DirectDevice"), std::string::npos) << got.reply;
    // The 2 is the default that kRecorder sets for the copy count.
    EXPECT_NE(got.reply.find("QZXCopies 2"), std::string::npos) << got.reply;
    EXPECT_EQ(Ask("devicegetparams", "null", 56).reply, "/error (range check; ErrInfo: /devicegetparams; )");

    EXPECT_EQ(Ask("devicesetparams", "<< /QZXCopies 5 >>").result, 1);
    EXPECT_NE(Ask("devicegetparams", "null").reply.find("QZXCopies 5"), std::string::npos);

    // A key outside the allow-list refuses the whole call.
    const Answer refused = Ask("devicesetparams", "<< /QZXCopies 9 /QZXFolder (/tmp/elsewhere) >>");
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.reply, "/error (invalidaccess; ErrInfo: devicesetparams; )");
    const std::string after = Ask("devicegetparams", "null").reply;
    // The copy count in the refused call was allowed and came first, yet it is still 5: the keys
    // are checked before any value is stored.
    EXPECT_NE(after.find("QZXCopies 5"), std::string::npos) << after;
    EXPECT_EQ(after.find("elsewhere"), std::string::npos) << after;

    // A leading slash makes no difference to the check, so a key cannot pass or fail by how it is
    // written.
    for (const char* key : {"QZXPostProcess", "QZXPostProcWhen", "QZXPostProcEnable", "QZXFolder", "QZXFileMode",
                            "QZXStem", "/QZXFolder"})
        EXPECT_FALSE(CPSIOutputDevice::IsJobSettableKey(key)) << key;
    for (const char* key : {"QZXCopies", "/QZXCopies", "QZXCompress"})
        EXPECT_TRUE(CPSIOutputDevice::IsJobSettableKey(key)) << key;
}

// The text setting of a plug-in device ("?" when it has none).
std::string TextSetting(const harness::CAPluginDevice& d, const char* key)
{
    char text[256] = {};
    uint32_t type = plugin::DICT_TYPE_BYTES;
    // Passed as the room available. The buffer is as wide as the larger of the two store settings,
    // 256 bytes.
    int32_t size = sizeof text;
    if (!d.GetPlugin() || !d.GetParams().GetValue(d.GetPlugin()->GetDictionary(), key, &type, &size, text))
        return "?";
    // A value that fills the whole buffer has no terminator, so the length is bounded by the
    // buffer size.
    return std::string(text, strnlen(text, sizeof text));
}

// In buffered mode the page store must name the selected imager and setup in its page files,
// or the output engine images the page with another setup of that imager.
TEST_F(DeviceOperatorsTest, BufferedModeNamesTheSelectedImagerAndSetupToThePageStore)
{
    harness::CAPluginDevice store;
    ASSERT_TRUE(store.Create(session->GetHarness(), "Store", "Store", nullptr, nullptr));
    device.AttachOutput(session, &store, 1, nullptr);
    struct Case {
        const char* operand;
        const char* setup;
    };
    // The rows run on one store. "Film" comes first so that the later rows prove the setup name is
    // reset to empty and not left over.
    const Case cases[] = {
        {"<< /OutputDevice (Imager) /PSet (Film) >>", "Film"},
        // Not a setup of the imager: its default setup, whose name is empty; the job's text
        // never reaches the page store's file names.
        {"<< /OutputDevice (Imager) /PSet (../Film) >>", ""},
        {"(Imager)", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Ask("devicesetdevice", c.operand).reply, "/ok null") << c.operand;
        // kStore starts these settings as "Elsewhere" and "Other", so a match shows that the
        // selection wrote them.
        EXPECT_EQ(TextSetting(store, "/QZXMajorDevice"), "Imager") << c.operand;
        EXPECT_EQ(TextSetting(store, "/QZXMinorDevice"), c.setup) << c.operand;
    }
    // The store is a local of this test. Output is ended and attached again without it, so that
    // TearDown does not reach a destroyed store.
    device.EndJobOutput();
    device.AttachOutput(session, nullptr, 1, nullptr);
}

}  // namespace
}  // namespace vq::shell
