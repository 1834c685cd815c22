/*
 * Checks the text parsers behind the simulated recorder without opening a card or touching the
 * film folder. parse_profile and find_profile fill a Profile, and parse_fault_script fills a list
 * of Fault in script order; all three return false and set an error string when they refuse.
 * Accepting tests assert the parse first, printing that error, and only then look at fields.
 * Refusing tests run a table of bad texts and mostly compare the whole message, so rewording a
 * message in a parser means changing its row here.
 */
#include "devaccess/sim/fault_script.h"
#include "devaccess/sim/sim_profile.h"

#include <gtest/gtest.h>

namespace vq::devsim {
namespace {

TEST(SimProfile, ParsesEveryKey)
{
    Profile p;
    std::string error;
    // The comment and the blank line must be skipped. Spaces around a value are dropped, so the
    // padded device name comes out as "Quasar", while the space inside "3.12 beta" is kept.
    ASSERT_TRUE(parse_profile("# comment\n\nindex 2\ndevice-type fw=0x21 target=Q revision=4 engine=1\n"
                              "software-revision 3.12 beta\ndevice-name  Quasar \nfootage supply=12000 takeup=40\n"
                              "media-out-text Film cassette empty\nstatus 0x08 1 1 2\nstatus 0xF1 4\n",
                              &p, &error))
        << error;
    EXPECT_EQ(p.index, 2);
    EXPECT_EQ(p.fw, 0x21);
    EXPECT_EQ(p.target, 'Q');
    EXPECT_EQ(p.revision, 4);
    EXPECT_EQ(p.engine, 1);
    EXPECT_EQ(p.software_revision, "3.12 beta");
    EXPECT_EQ(p.device_name, "Quasar");
    EXPECT_EQ(p.supply, 12000u);
    EXPECT_EQ(p.takeup, 40u);
    EXPECT_EQ(p.media_out_text, "Film cassette empty");
    // The list is a sequence of answers kept in order with its repeats: 1 is busy and 2 is done,
    // so this opcode is busy twice and then done.
    EXPECT_EQ(p.status.at(0x08), (std::vector<uint8_t>{1, 1, 2}));
    EXPECT_EQ(p.status.at(0xF1), (std::vector<uint8_t>{4}));
}

TEST(SimProfile, TypedResponsesRecorderTextsAndTheErrorStatus)
{
    Profile p;
    std::string error;
    ASSERT_TRUE(parse_profile("error-status 255\nrespond 0x26 0x80 1200 40\nrespond 0x2F 0x40 0xE0000007\n"
                              "backend-status 0 0x10 255\nrecorder-text media-out 20 69 E101 Plate jam A(1)\nrecorder-text offline 18 0 [W]Warm-up\n"
                              "engine-respond 32 2 FFff0a\n",
                              &p, &error))
        << error;
    EXPECT_EQ(p.error_status, 0xFF);
    // The type byte comes first, then each value as four bytes, lowest first: 1200 is 0x04B0,
    // giving B0 04 00 00, and 40 gives 28 00 00 00. Type 0x80 takes two such values, type 0x40 on
    // the next line one.
    EXPECT_EQ(p.responses.at(0x26), (std::vector<uint8_t>{0x80, 0xB0, 4, 0, 0, 40, 0, 0, 0}));
    EXPECT_EQ(p.responses.at(0x2F), (std::vector<uint8_t>{0x40, 7, 0, 0, 0xE0}));
    // The class and number become the text's first two bytes: 20 is 0x14 and 69 is 0x45. The
    // literal is split because the hexadecimal escape would otherwise run on into "E101", whose
    // characters are hex digits too.
    EXPECT_EQ(p.media_out_text, std::string("\x14\x45" "E101 Plate jam A(1)"));
    // The number here is 0, so the string holds a NUL as its second byte. The length must be
    // given, 2 code bytes and 10 characters, or the expected string would end at that NUL.
    EXPECT_EQ(p.offline_text, std::string("\x12\0[W]Warm-up", 12));
    EXPECT_EQ(p.backend_status, (std::vector<uint8_t>{0, 0x10, 255}));
    // Engine answers are looked up by command and data byte together, and the hexadecimal digits
    // may be of either case.
    EXPECT_EQ(p.engine_responses.at({32, 2}), (std::vector<uint8_t>{0xFF, 0xFF, 0x0A}));
    EXPECT_TRUE(p.error_code.empty());
    EXPECT_FALSE(p.pages_begin_with_raster);

    // The same Profile is parsed into again, so these checks also cover what an earlier text left
    // in it. The code is again the two numbers as bytes: 4, and 84 as 0x54.
    ASSERT_TRUE(parse_profile("interface LI2\nrecorder-text error 4 84 Command Rejected\n", &p, &error)) << error;
    EXPECT_TRUE(p.pages_begin_with_raster);
    EXPECT_EQ(p.error_code, "\x04\x54");
    // The order of the lines matters: error-text comes after recorder-text error and takes away
    // the code 04 54 that the earlier line set.
    ASSERT_TRUE(parse_profile("interface NX5\nrecorder-text error 4 84 Command Rejected\nerror-text Refused\n", &p,
                              &error))
        << error;
    EXPECT_FALSE(p.pages_begin_with_raster);
    EXPECT_TRUE(p.error_code.empty()) << "a plain text has no class and number";
}

TEST(SimProfile, RefusesBadLinesNamingThem)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"colour blue", "line 1: unknown key \"colour\""},
        {"interface SCSI", "line 1: interface is LI2 or NX5"},
        {"\nindex 256", "line 2: index needs a number 0-255"},
        {"device-type fw=1 fw=2", "line 1: fw given twice"},
        {"device-type target=AB", "line 1: target is one letter"},
        {"device-type speed=1", "line 1: unexpected \"speed=1\""},
        {"status 0x08", "line 1: status needs an opcode and at least one status byte"},
        {"status 0x08 5", "line 1: status bytes are 1 (busy), 2 (done), 3 (response) or 4 (error)"},
        {"status 0x100 2", "line 1: status needs an opcode and at least one status byte"},
        {"footage supply=-1", "line 1: supply needs a number"},
        {"error-status 3", "line 1: error-status is 4 or 255"},
        {"backend-status", "line 1: backend-status needs 1 to 250 bytes"},
        {"backend-status 1 256", "line 1: backend-status bytes are 0 to 255"},
        {"respond 0x82 0x40 1", "line 1: respond needs a query opcode 0x20-0x3F and a type 0x40, 0x80 or 0xC0"},
        {"respond 0x26 0x80 1", "line 1: respond type 0x80 takes 2 values"},
        {"respond 0x26 0x40 4294967296", "line 1: respond values are 32-bit numbers"},
        {"engine-respond 31 1 ABC", "line 1: engine-respond needs a command, a data byte and up to 255 bytes in hexadecimal"},
        {"engine-respond 31 256 AB", "line 1: engine-respond needs a command, a data byte and up to 255 bytes in hexadecimal"},
        {"engine-respond 31 1 ZZ", "line 1: engine-respond bytes are hexadecimal digits"},
        {"recorder-text jam 1 2 x", "line 1: recorder-text needs media-out, offline or error, a class, a number and a text"},
        {"recorder-text offline 256 2 x", "line 1: recorder-text needs media-out, offline or error, a class, a number and a text"},
    };
    for (const auto& c : cases) {
        // A new Profile and error for each row keep one row's leftovers from deciding the next.
        Profile p;
        std::string error;
        EXPECT_FALSE(parse_profile(c.text, &p, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    Profile p;
    std::string error;
    // The card test reads the name back behind a single length byte, which can hold no more than
    // 255, so 256 characters must be refused.
    EXPECT_FALSE(parse_profile("device-name " + std::string(256, 'x'), &p, &error));
}

TEST(SimProfile, FindsModelsByPluginAndType)
{
    Profile p;
    std::string error;
    // An empty model name is no error: it selects the generic profile.
    ASSERT_TRUE(find_profile("", &p, &error)) << error;
    EXPECT_EQ(p.name, "generic");
    // Lookup ignores case, but the name reported is the profile's own spelling, not the caller's.
    ASSERT_TRUE(find_profile("HALYARD/quasar", &p, &error)) << error;
    EXPECT_EQ(p.name, "halyard/Quasar");
    EXPECT_EQ(p.target, 'A');
    // The part before the slash is enough to find a model.
    ASSERT_TRUE(find_profile("halyard", &p, &error)) << error;
    EXPECT_EQ(p.name, "halyard/Quasar");
    EXPECT_FALSE(find_profile("halyard/Nothing", &p, &error));
    EXPECT_EQ(error, "no simulated recorder profile \"halyard/Nothing\"");
    // Every compiled-in profile parses.
    for (const auto& name : profile_names())
        EXPECT_TRUE(find_profile(name, &p, &error)) << name << ": " << error;
}

TEST(FaultScript, ParsesFaultsWithTheirPages)
{
    std::vector<Fault> f;
    std::string error;
    ASSERT_TRUE(parse_fault_script("# faults\nmedia-out page=2\nbusy count=3\nio-error line=0x10 page=1\n"
                                   "offline page=4; no-answer command=0xF1\nmedia-out command=0x82 page=3\n"
                                   "busy count=5 command=0xF2\n\n",
                                   &f, &error))
        << error;
    // Seven faults from five lines that hold any: the semicolon separates faults as a line end
    // does, and the comment and blank line add none. The indexes below follow the order in the
    // script.
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[6].kind, FaultKind::Busy);
    EXPECT_EQ(f[6].count, 5u);
    EXPECT_TRUE(f[6].on_command);
    EXPECT_EQ(f[6].command, 0xF2);
    EXPECT_FALSE(f[0].on_command);
    EXPECT_TRUE(f[5].on_command);
    EXPECT_EQ(f[5].command, 0x82);
    EXPECT_EQ(f[5].page, 3u);
    EXPECT_EQ(f[0].kind, FaultKind::MediaOut);
    EXPECT_EQ(f[0].page, 2u);
    EXPECT_TRUE(f[0].hits(2));
    EXPECT_FALSE(f[0].hits(1));
    EXPECT_EQ(f[1].kind, FaultKind::Busy);
    EXPECT_EQ(f[1].count, 3u);
    // Without page= a fault hits whatever page is asked about, unlike f[0], which is tied to page
    // 2.
    EXPECT_TRUE(f[1].hits(7));
    EXPECT_EQ(f[2].line, 16u);
    EXPECT_EQ(f[3].kind, FaultKind::Offline);
    EXPECT_EQ(f[4].kind, FaultKind::NoAnswer);
    EXPECT_EQ(f[4].command, 0xF1);

    // Faults on one command: an I/O error there needs no line.
    ASSERT_TRUE(parse_fault_script("offline command=0x3B; io-error command=0xC1; sense=3/0x11/0 command=0x1D page=2",
                                   &f, &error))
        << error;
    ASSERT_EQ(f.size(), 3u);
    for (const Fault& one : f)
        EXPECT_TRUE(one.on_command);
    EXPECT_EQ(f[0].command, 0x3B);
    EXPECT_EQ(f[1].kind, FaultKind::IoError);
    EXPECT_EQ(f[1].command, 0xC1);
    EXPECT_EQ(f[2].asc, 0x11);
    EXPECT_EQ(f[2].page, 2u);
    // A count of 0 in the Fault stands for no limit. A script cannot write it, since count=0 is
    // refused, so it can only mean that count was left out.
    EXPECT_EQ(f[2].count, 0u) << "every time";

    // A sense that passes: the first N commands of its opcode only.
    ASSERT_TRUE(parse_fault_script("sense=6/41/0 command=0x12 count=2", &f, &error)) << error;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, FaultKind::Sense);
    EXPECT_EQ(f[0].command, 0x12);
    // Numbers without 0x are decimal: this 41 is 0x29, whereas the 0x11 in the script before it is
    // 17.
    EXPECT_EQ(f[0].asc, 41);
    EXPECT_EQ(f[0].count, 2u);

    ASSERT_TRUE(parse_fault_script("refuse command=0xF1 page=2", &f, &error)) << error;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, FaultKind::Refuse);
    EXPECT_EQ(f[0].command, 0xF1);
    EXPECT_EQ(f[0].page, 2u);

    ASSERT_TRUE(parse_fault_script("diagnostic=4/0x40/0x81 test=33 count=2; diagnostic=4/0x40/0xA4 test=0x23", &f, &error))
        << error;
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].kind, FaultKind::Diagnostic);
    EXPECT_EQ(f[0].test, 33);
    EXPECT_EQ(f[0].count, 2u);
    // Packs the three sense bytes into one number to check them together: 4, 0x40 and 0x81 give
    // 0x044081.
    EXPECT_EQ((uint32_t(f[0].key) << 16) | (f[0].asc << 8) | f[0].ascq, 0x044081u);
    EXPECT_EQ(f[1].test, 35);
    EXPECT_EQ(f[1].count, 0u) << "every time";
    EXPECT_EQ(f[1].ascq, 0xA4);
}

TEST(FaultScript, RefusesBadFaultsNamingTheLine)
{
    // Counts, lines and pages start at 1, so 0 is refused. A second page= or count= is reported as
    // unexpected, not taken as a new value. A sense may be limited by count only when it names a
    // command. The short diagnostic triple gets the message worded for sense, as both use the
    // key/ASC/ASCQ form.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"jam", "fault script line 1: unknown fault \"jam\""},
        {"\nbusy", "fault script line 2: busy needs count=N"},
        {"busy count=0", "fault script line 1: count needs a number from 1"},
        {"io-error line=x", "fault script line 1: line needs a number from 1"},
        {"no-answer command=0x100", "fault script line 1: command needs an opcode 0x00-0xFF"},
        {"refuse", "fault script line 1: refuse needs command=N"},
        {"refuse command=0x1FF", "fault script line 1: command needs an opcode 0x00-0xFF"},
        {"offline page=0", "fault script line 1: page needs a page number from 1"},
        {"offline page=1 page=2", "fault script line 1: unexpected \"page=2\" after offline"},
        {"media-out count=2", "fault script line 1: unexpected \"count=2\" after media-out"},
        {"media-out command=0x1FF", "fault script line 1: command needs an opcode 0x00-0xFF"},
        {"busy count=2 command=0x182", "fault script line 1: command needs an opcode 0x00-0xFF"},
        {"diagnostic=4/0x40/0x81", "fault script line 1: diagnostic needs test=N"},
        {"diagnostic=4/0x40 test=1", "fault script line 1: sense needs key/ASC/ASCQ, as sense=2/0x3A/0"},
        {"diagnostic=4/0x40/0x81 test=256", "fault script line 1: test needs a test number 0-255"},
        {"diagnostic=4/0x40/0x81 test=1 count=0", "fault script line 1: count needs a number from 1"},
        {"diagnostic=4/0x40/0x81 test=1 page=2", "fault script line 1: unexpected \"page=2\" after diagnostic"},
        {"sense=6/41/0 count=2", "fault script line 1: count needs command=0xNN after sense=6/41/0"},
        {"sense=6/41/0 command=0x12 count=0", "fault script line 1: count needs a number from 1"},
        {"sense=6/41/0 command=0x12 count=1 count=2",
         "fault script line 1: unexpected \"count=2\" after sense=6/41/0"},
    };
    for (const auto& c : cases) {
        std::vector<Fault> f;
        std::string error;
        EXPECT_FALSE(parse_fault_script(c.text, &f, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// As a USB interface a profile gives its ids, chip, memory map and version; a halyard
// recorder's interface is product 0x0002 on an FX2 without external memory unless it says
// otherwise.
TEST(SimProfile, GivesTheUsbInterfaceItsIdentity)
{
    Profile p;
    std::string error;
    ASSERT_TRUE(parse_profile("usb vendor=0x0547 product=0x2131 chip=ezusb memory=0x1B40 external=0x2000-0xFFFF "
                              "version=7",
                              &p, &error))
        << error;
    EXPECT_EQ(p.usb_vendor, 0x0547);
    EXPECT_EQ(p.usb_product, 0x2131);
    EXPECT_FALSE(p.usb_fx2);
    EXPECT_EQ(p.usb_memory, 0x1B40u);
    EXPECT_EQ(p.usb_external_begin, 0x2000u);
    // The script's range includes its last address, but the field holds the address after it:
    // 0xFFFF becomes 0x10000.
    EXPECT_EQ(p.usb_external_end, 0x10000u);
    EXPECT_EQ(p.usb_version, 7);
    // p still holds the ezusb identity parsed above, so the lookup has to replace it: the product
    // goes from 0x2131 to 0x0002 and the chip flag flips.
    ASSERT_TRUE(find_profile("halyard/Quasar", &p, &error)) << error;
    EXPECT_EQ(p.usb_product, 0x0002);
    EXPECT_TRUE(p.usb_fx2);
    // Begin equal to end is an empty range, which is how a profile says there is no external
    // memory.
    EXPECT_EQ(p.usb_external_end, p.usb_external_begin);
    // The external rows lack an end, run backwards, or end one past 0xFFFF.
    for (const char* bad : {"usb chip=8051", "usb memory=0", "usb memory=0x10001", "usb product=0x10000",
                            "usb external=0x2000", "usb external=0x3000-0x2FFF", "usb external=0x2000-0x10000"})
        EXPECT_FALSE(parse_profile(bad, &p, &error)) << bad;
}

TEST(FaultScript, UsbFaultsNameTheRequestAndHowManyGoThroughFirst)
{
    std::vector<Fault> f;
    std::string error;
    ASSERT_TRUE(parse_fault_script("usb-stall request=0xA3 after=2; unplug after=0", &f, &error)) << error;
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].kind, FaultKind::UsbStall);
    EXPECT_EQ(f[0].request, 0xA3);
    EXPECT_EQ(f[0].after, 2u);
    EXPECT_EQ(f[1].kind, FaultKind::Unplug);
    // Unlike count, after may be 0: nothing goes through before the unplug.
    EXPECT_EQ(f[1].after, 0u);
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"usb-stall after=1", "fault script line 1: usb-stall needs request=0xNN and after=N"},
        {"unplug", "fault script line 1: unplug needs after=N"},
        {"usb-stall request=0x1A0 after=1", "fault script line 1: request needs a request 0x00-0xFF"},
        {"unplug after=1 page=2", "fault script line 1: unexpected \"page=2\" after unplug"},
    };
    // f still holds the two faults from above, so these rows look only at the return value and the
    // message.
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_fault_script(c.text, &f, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
}  // namespace vq::devsim
