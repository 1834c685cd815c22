// The comms thread against a platesetter on a pseudo-terminal and the plug-in's pipe requests.
#include "monitor_fixture.h"
#include "pipe_client.h"

#include <algorithm>
#include <map>
#include <regex>

namespace vq::platewatch::test {
namespace {

using platform::test::read_text;
using platform::test::wait_until;
using std::chrono::seconds;

std::vector<uint8_t> bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(PlatewatchComms, StatusBeforeAnyReportAndEmptyCatalogue)
{
    // A device that never answers: nothing is known yet.
    start([](const std::string&) { return std::vector<std::string>{}; });
    auto status = exchange(status_request());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
    const StatusReply decoded = decode_status(*status);
    EXPECT_EQ(decoded.flags, 0u);
    EXPECT_EQ(decoded.text, "");
    EXPECT_EQ(exchange(getres_request()), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(exchange(getmedia_request()), (std::vector<uint8_t>{0}));
}

TEST_F(PlatewatchComms, FirstReadyReadsTheCatalogueServedByteForByte)
{
    start();
    ASSERT_TRUE(device_->wait_for("W\r"));
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " READY "));
    wait_until_ready();
    // Media 1-16 with "CM P", 17-24 with "CP P", then the 8 resolutions.
    const std::string sent = device_->received();
    EXPECT_NE(sent.find("CM P1\rCM P2\rCM P3\r"), std::string::npos);
    EXPECT_NE(sent.find("CM P16\rCP P1\r"), std::string::npos);
    EXPECT_NE(sent.find("CP P8\rCR R1\r"), std::string::npos);
    EXPECT_NE(sent.find("CR R8\r"), std::string::npos);
    // "CR E" on the last slot asks the status at once.
    EXPECT_NE(sent.find("CR R8\rW\r"), std::string::npos);

    std::vector<uint8_t> media = bytes(std::string("Plate A\0\x0A\0\0\0Plate B\0\x14\0\0\0Unknown 3\0\0\0\0\0", 38));
    // Slots 3 to 24 had error replies: "Unknown n" each, up to the 512-byte limit.
    auto got = exchange(getmedia_request());
    ASSERT_TRUE(got);
    ASSERT_GE(got->size(), media.size());
    EXPECT_TRUE(std::equal(media.begin(), media.end(), got->begin()));
    EXPECT_EQ(got->back(), 0);
    EXPECT_EQ(decode_media(*got).size(), 24u);
    EXPECT_EQ(exchange(getres_request()), (std::vector<uint8_t>{0x60, 0x09, 0xB0, 0x04, 0, 0}));
    const auto status = decode_status(*exchange(status_request()));
    EXPECT_EQ(status.status, 0);
}

TEST_F(PlatewatchComms, StatusReportsDuringTheQueryChangeNothing)
{
    // Slot 1 is answered only when the test says so.
    start([](const std::string& command) {
        return command == "W" ? std::vector<std::string>{"W0"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " QUERYING "));
    device_->say("W2");
    device_->say("CM P1 \"\" E5");
    ASSERT_TRUE(device_->wait_for("CM P2\r"));
    EXPECT_EQ(comms_->status_index(), kStatusQuerying);
    EXPECT_EQ(comms_->media_name(0), "");
    for (const auto& m : viewer_.messages())
        EXPECT_NE(m.text, " NOT READY ");
    device_->say("CM P2 \"Later\" E7");
    ASSERT_TRUE(device_->wait_for("CM P3\r"));
    // The list ends before the slot whose name stayed empty.
    EXPECT_EQ(exchange(getmedia_request()), (std::vector<uint8_t>{0}));
    ASSERT_TRUE(viewer_.wait_for_value(WM_VIEWER_PROGRESS, 3 * 100 / 32));
}

TEST_F(PlatewatchComms, ALateAnswerToAQuestionOfAnAbandonedReadFillsNoSlot)
{
    // The device answers its state polls, and the catalogue only as the test says.
    start([](const std::string& command) {
        return command == "W" ? std::vector<std::string>{"W0"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    device_->say("CM P1 \"Plate A\" E10");
    ASSERT_TRUE(device_->wait_for("CM P2\r"));
    // Slot 2 is answered too late: the keep-alive gives the device up, its next status
    // report starts the read again.
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " NOT RESPONDING "));
    ASSERT_TRUE(wait_until(
        [&] {
            const auto got = viewer_.messages();
            return std::count_if(got.begin(), got.end(), [](const ViewerMessage& m) {
                       return m.id == WM_VIEWER_STATUS && m.text == " QUERYING ";
                   }) == 2;
        },
        seconds(60)));
    EXPECT_EQ(comms_->status_index(), kStatusQuerying);
    device_->set_script(catalogue_script({"Plate A", "Plate B"}, {2400}));
    const size_t before = device_->received().size();
    device_->say("CM P2 \"Plate B\" E20");
    ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete(); }, seconds(60)));
    // The late answer was dropped, and the read asked its first slot again after it.
    EXPECT_NE(device_->received().find("CM P1\rCM P2\rCM P3\r", before), std::string::npos) << device_->received();
    EXPECT_EQ(comms_->media_name(0), "Plate A");
    EXPECT_EQ(comms_->media_value(0), 10);
    EXPECT_EQ(comms_->media_name(1), "Plate B");
    EXPECT_EQ(comms_->media_value(1), 20);
    EXPECT_EQ(comms_->media_name(2), "Unknown 3");
    EXPECT_EQ(comms_->resolution(0), 2400);
}

TEST_F(PlatewatchComms, ALostAnswerIsAskedAgainAndTheReadCompletes)
{
    // The line loses the first answer to one question; the device answers all else, and the
    // lost answer, when it still comes, comes with the first answer after the read asked
    // again.
    struct Case {
        const char* name;
        std::string lost;
        std::vector<std::string> late;  // said before the answer to the second "CM P1"
    };
    const Case cases[] = {
        {"lost for good", "CM P2", {}},
        {"late after the new question", "CM P2", {"CM P2 \"Plate B\" E20"}},
        {"the same question's, late", "CM P1", {"CM P1 \"Plate A\" E10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<std::map<std::string, int>>();
        start([asked, c, answers = catalogue_script({"Plate A", "Plate B"}, {2400})](const std::string& command) {
            const int n = ++(*asked)[command];
            if (command == c.lost && n == 1)
                return std::vector<std::string>{};
            std::vector<std::string> lines = answers(command);
            if (command == "CM P1" && n == 2)
                lines.insert(lines.begin(), c.late.begin(), c.late.end());
            return lines;
        });
        ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete(); }, seconds(60)))
            << comms_->status_index() << "\n" << device_->received();
        EXPECT_TRUE(wait_until([&] { return comms_->status_index() == 0; }, seconds(30)));
        EXPECT_EQ(device_->count("CM P1\r"), 2u) << device_->received();
        EXPECT_EQ(comms_->media_name(0), "Plate A");
        EXPECT_EQ(comms_->media_value(0), 10);
        EXPECT_EQ(comms_->media_name(1), "Plate B");
        EXPECT_EQ(comms_->media_value(1), 20);
        EXPECT_EQ(comms_->media_name(2), "Unknown 3");
        EXPECT_EQ(comms_->resolution(0), 2400);
        TearDown();
    }
}

TEST_F(PlatewatchComms, ARestartDuringTheReadBeginsItAnewOnTheCatalogueSetUpSince)
{
    // The device restarts as it is asked a question the n-th time, its media and resolutions
    // set up anew by the restart; the read that ends found the last catalogue in every slot.
    struct Catalogue {
        std::vector<std::string> media;
        std::vector<int> resolutions;
    };
    struct Restart {
        std::string question;
        int asking;
        Catalogue after;
    };
    struct Case {
        const char* name;
        std::vector<Restart> restarts;
    };
    const Catalogue first{{"Plate A", "Plate B"}, {2400, 1200}};
    const Catalogue moved{{"Plate A", "Plate C", "Plate B"}, {1200}};
    const Catalogue swapped{{"Plate B", "Plate A"}, {1200, 2400}};
    const Case cases[] = {
        {"at a medium of the first read", {{"CM P3", 1, moved}}},
        {"at a resolution of the first read", {{"CR R2", 1, moved}}},
        // The first restart comes once the device is ready, the second during the read after it.
        {"a second restart during the read after a restart", {{"W", 2, swapped}, {"CM P3", 2, moved}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Device {
            std::mutex lock;
            std::map<std::string, int> asked;
            size_t restarts = 0;
            DeviceScript catalogue;
        };
        auto device = std::make_shared<Device>();
        device->catalogue = catalogue_script(first.media, first.resolutions);
        start([device, restarts = c.restarts](const std::string& command) {
            std::lock_guard lock(device->lock);
            const int n = ++device->asked[command];
            if (device->restarts < restarts.size()) {
                const Restart& r = restarts[device->restarts];
                if (command == r.question && n == r.asking) {
                    ++device->restarts;
                    device->catalogue = catalogue_script(r.after.media, r.after.resolutions);
                    return std::vector<std::string>{"initializing, 5"};
                }
            }
            return device->catalogue(command);
        });
        ASSERT_TRUE(wait_until(
            [&] {
                std::lock_guard lock(device->lock);
                return device->restarts == c.restarts.size();
            },
            seconds(60)))
            << device_->received();
        ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete() && comms_->status_index() == 0; },
                               seconds(60)))
            << device_->received();
        const Catalogue& last = c.restarts.back().after;
        for (size_t slot = 0; slot < 4; ++slot) {
            const std::string name =
                slot < last.media.size() ? last.media[slot] : "Unknown " + std::to_string(slot + 1);
            EXPECT_EQ(comms_->media_name(static_cast<int>(slot)), name) << slot << "\n" << device_->received();
        }
        for (size_t slot = 0; slot < 3; ++slot) {
            const int resolution = slot < last.resolutions.size() ? last.resolutions[slot] : 0;
            EXPECT_EQ(comms_->resolution(static_cast<int>(slot)), resolution) << slot;
        }
        TearDown();
    }
}

// A catalogue with holes, so that an answer taken for the wrong question shows: slots 1, 2,
// 4, 17 and 19 and resolutions 1 and 3 hold something, the others answer with an error.
std::vector<std::string> holed_catalogue(const std::string& command)
{
    static const std::map<std::string, std::string> held = {
        {"CM P1", "CM P1 \"Plate A\" E10"}, {"CM P2", "CM P2 \"Plate B\" E20"}, {"CM P4", "CM P4 \"Plate D\" E40"},
        {"CP P1", "CP P1 \"Film Q\" E170"}, {"CP P3", "CP P3 \"Film S\" E190"}, {"CR R1", "CR R1 =2400"},
        {"CR R3", "CR R3 =1200"},
    };
    if (command == "W")
        return {"W0"};
    if (const auto found = held.find(command); found != held.end())
        return {found->second};
    if (command.size() > 2 && command[0] == 'C')
        return {command.substr(0, 2) + " E"};
    return {};
}

// What the line makes of the device's answers: for a question asked the n-th time, the
// lines that come instead ("=" for the device's own answer); all else comes whole.
using LineFaults = std::map<std::pair<std::string, int>, std::vector<std::string>>;

DeviceScript faulty_line(LineFaults faults)
{
    auto asked = std::make_shared<std::map<std::string, int>>();
    return [asked, faults](const std::string& command) {
        const auto found = faults.find({command, ++(*asked)[command]});
        if (found == faults.end())
            return holed_catalogue(command);
        std::vector<std::string> lines;
        for (const std::string& line : found->second) {
            const auto own = line == "=" ? holed_catalogue(command) : std::vector<std::string>{line};
            lines.insert(lines.end(), own.begin(), own.end());
        }
        return lines;
    };
}

class PlatewatchCatalogueLine : public PlatewatchComms {
protected:
    struct Case {
        const char* name;
        LineFaults faults;
    };
    // Each case on a monitor of its own: the read ends, the device shows READY, and every
    // slot holds its own answer.
    void expect_the_catalogue(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            start(faulty_line(c.faults));
            ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete(); }, seconds(90)))
                << comms_->status_index() << "\n" << device_->received();
            EXPECT_TRUE(wait_until([&] { return comms_->status_index() == 0; }, seconds(30)));
            const std::map<int, std::pair<std::string, int>> media = {
                {0, {"Plate A", 10}},    {1, {"Plate B", 20}},   {2, {"Unknown 3", 0}}, {3, {"Plate D", 40}},
                {4, {"Unknown 5", 0}},   {16, {"Film Q", 170}},  {17, {"Unknown 18", 0}},
                {18, {"Film S", 190}},   {23, {"Unknown 24", 0}},
            };
            for (const auto& [slot, medium] : media) {
                EXPECT_EQ(comms_->media_name(slot), medium.first) << slot << "\n" << device_->received();
                EXPECT_EQ(comms_->media_value(slot), medium.second) << slot;
            }
            const int resolutions[kResolutionSlots] = {2400, 0, 1200, 0, 0, 0, 0, 0};
            for (int slot = 0; slot < kResolutionSlots; ++slot)
                EXPECT_EQ(comms_->resolution(slot), resolutions[slot]) << slot << "\n" << device_->received();
            TearDown();
        }
    }
};

TEST_F(PlatewatchCatalogueLine, AQuestionNotAnsweredInItsTimeIsAskedAgainWhateverElseCame)
{
    expect_the_catalogue({
        {"a damaged answer", {{{"CM P2", 1}, {"CM P2 \"Pla"}}}},
        {"a damaged resolution", {{{"CR R3", 1}, {"CR R3 ="}}}},
        {"lost while a poll's answer comes", {{{"CM P2", 1}, {"W0"}}}},
        {"the answer to the question asked again lost too, a poll's answer just after",
         {{{"CM P2", 1}, {"W0"}}, {{"CM P2", 2}, {"W0"}}}},
        {"lost while the device says something else", {{{"CP P3", 1}, {"x Messaging:Door open"}}}},
    });
    // The device never fell silent: no question waited for the keep-alive to give it up.
    for (const auto& m : viewer_.messages())
        EXPECT_NE(m.text, " NOT RESPONDING ");
}

TEST_F(PlatewatchCatalogueLine, ALateErrorAnswerIsNeverTakenForAnotherQuestion)
{
    expect_the_catalogue({
        // The line falls silent on slot 3; the read starts again, and the error answer to
        // slot 3 comes after the first question of the new read.
        {"a late CM E after the read started again", {{{"CM P3", 1}, {}}, {{"CM P1", 2}, {"CM E", "="}}}},
        // Slot 3 asked again, its first answer comes after the question of slot 4.
        {"a late CM E after the same question asked again", {{{"CM P3", 1}, {"W0"}}, {{"CM P4", 1}, {"CM E", "="}}}},
        {"a late CP E after the same question asked again", {{{"CP P2", 1}, {"W0"}}, {{"CP P3", 1}, {"CP E", "="}}}},
        {"a late CR E after the same question asked again", {{{"CR R2", 1}, {"W0"}}, {{"CR R3", 1}, {"CR E", "="}}}},
    });
}

TEST_F(PlatewatchComms, EveryFormOfAnswerFillsItsSlotAndNoQuestionHoldsTheReadForGood)
{
    // Each row on a monitor of its own: the read ends, the device shows READY, media slots 1
    // and 2 and resolutions 1 and 2 hold what the row says. A question never answered whole
    // is asked a bounded number of times, then its slot is taken as an error answer fills it.
    const auto but = [](std::string question, std::vector<std::string> answer) -> DeviceScript {
        return [question, answer, rest = catalogue_script()](const std::string& command) {
            return command == question ? answer : rest(command);
        };
    };
    struct Case {
        const char* name;
        DeviceScript script;
        std::pair<std::string, int> media[2];
        int resolutions[2];
        std::string given_up;  // the question asked on and on, its log line
    };
    const Case cases[] = {
        {"quoted", catalogue_script(), {{"Plate A", 10}, {"Plate B", 20}}, {2400, 1200}, ""},
        {"no quotes", catalogue_script({"Plate A", "Plate B"}, {2400, 1200}, {.quoted = false}),
         {{"", 0}, {"", 0}}, {2400, 1200}, ""},
        {"no quotes and no value",
         catalogue_script({"Plate A", "Plate B"}, {2400, 1200}, {.quoted = false, .value = false}),
         {{"", 0}, {"", 0}}, {2400, 1200}, ""},
        {"two-digit slots", catalogue_script({"Plate A", "Plate B"}, {2400, 1200}, {.two_digits = true}),
         {{"Plate A", 10}, {"Plate B", 20}}, {2400, 1200}, ""},
        {"a name always cut after its first quote", but("CM P2", {"CM P2 \"Pla"}),
         {{"Plate A", 10}, {"Unknown 2", 0}}, {2400, 1200},
         "CM P2 asked 3 times without a whole answer, taken as Unknown 2"},
        // The device falls silent on the question: each time the keep-alive gives it up, and
        // its next report starts the read again.
        {"a resolution that never comes", but("CR R2", {}), {{"Plate A", 10}, {"Plate B", 20}}, {2400, 0},
         "CR R2 asked 3 times without a whole answer, taken as empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.script);
        ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete(); }, seconds(180)))
            << comms_->status_index() << "\n" << device_->received();
        EXPECT_TRUE(wait_until([&] { return comms_->status_index() == 0; }, seconds(30)));
        for (int slot = 0; slot < 2; ++slot) {
            EXPECT_EQ(comms_->media_name(slot), c.media[slot].first) << slot << "\n" << device_->received();
            EXPECT_EQ(comms_->media_value(slot), c.media[slot].second) << slot;
            EXPECT_EQ(comms_->resolution(slot), c.resolutions[slot]) << slot;
        }
        EXPECT_EQ(comms_->media_name(2), "Unknown 3");
        const std::string log = read_text(store_.log_file());
        if (c.given_up.empty()) {
            // Every answer taken at its first asking.
            EXPECT_EQ(device_->count("CM P"), 16u) << device_->received();
            EXPECT_EQ(device_->count("CR R"), 8u) << device_->received();
            EXPECT_EQ(log.find(" asked "), std::string::npos) << log;
        } else {
            const std::string question = c.given_up.substr(0, c.given_up.find(" asked"));
            EXPECT_EQ(device_->count(question + "\r"), size_t(kCatalogueTries)) << device_->received();
            EXPECT_NE(log.find(std::string(1, ':').append(c.given_up).append("\r\n")), std::string::npos) << log;
        }
        TearDown();
    }
}

// A slot the read gave up is asked again by the read that a list request starts.
class PlatewatchReread : public PlatewatchComms {};

TEST_F(PlatewatchReread, ASlotGivenUpIsAskedAgainWhenTheListsAreAskedFor)
{
    // The first `damaged` askings of one question get an answer the line cut short: three
    // give the slot up at the first read; the read a list request starts asks that slot
    // alone, and the request that comes right after it takes what it found.
    struct Case {
        const char* name;
        std::string question;
        std::string damaged_answer;
        int damaged;
        std::string request;
        std::pair<std::string, int> medium;  // slot 2 after the read the request started
        int resolution;                      // resolution slot 2 after it
    };
    const Case cases[] = {
        {"a medium answered at last", "CM P2", "CM P2 \"Pla", 3, getmedia_request(), {"Plate B", 20}, 1200},
        {"a resolution answered at last", "CR R2", "CR R2 =", 3, getres_request(), {"Plate B", 20}, 1200},
        {"a medium lost again", "CM P2", "CM P2 \"Pla", 6, getmedia_request(), {"Unknown 2", 0}, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<int>(0);
        start([c, asked, rest = catalogue_script()](const std::string& command) {
            if (command == c.question && ++*asked <= c.damaged)
                return std::vector<std::string>{c.damaged_answer};
            return rest(command);
        });
        ASSERT_NO_FATAL_FAILURE(wait_until_ready());
        ASSERT_EQ(device_->count(c.question + "\r"), size_t(kCatalogueTries)) << device_->received();
        if (c.question.starts_with("CM"))
            EXPECT_EQ(comms_->media_name(1), "Unknown 2");
        else
            EXPECT_EQ(comms_->resolution(1), 0);

        // The reply is the lists as they stand; the slot is asked again after it.
        const size_t before = device_->received().size();
        const auto lists = exchange(c.request);
        ASSERT_TRUE(lists);
        ASSERT_TRUE(device_->wait_for(c.question + "\r", seconds(10), before)) << device_->received();
        ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete() && comms_->status_index() == 0; },
                               seconds(60)))
            << device_->received();
        const std::string reread = device_->received().substr(before);
        EXPECT_EQ(reread.find("CM P1\r"), std::string::npos) << reread;
        EXPECT_EQ(reread.find("CR R1\r"), std::string::npos) << reread;
        EXPECT_EQ(comms_->media_name(1), c.medium.first);
        EXPECT_EQ(comms_->media_value(1), c.medium.second);
        EXPECT_EQ(comms_->resolution(1), c.resolution);
        // Every other slot kept what the first read found.
        EXPECT_EQ(comms_->media_name(0), "Plate A");
        EXPECT_EQ(comms_->media_value(0), 10);
        EXPECT_EQ(comms_->media_name(2), "Unknown 3");
        EXPECT_EQ(comms_->resolution(0), 2400);
        const std::string log = read_text(store_.log_file());
        EXPECT_NE(log.find(":the lists were asked for: the slots given up are asked again\r\n"), std::string::npos)
            << log;

        // The page that waited for that read now reads the lists: they are its outcome, and
        // nothing is asked again.
        const size_t asked_before = device_->count(c.question + "\r");
        ASSERT_TRUE(exchange(getres_request()));
        ASSERT_TRUE(exchange(getmedia_request()));
        EXPECT_EQ(decode_status(*exchange(status_request())).status, 0);
        EXPECT_TRUE(comms_->catalogue_complete());
        EXPECT_EQ(device_->count(c.question + "\r"), asked_before);
        TearDown();
    }
}

TEST_F(PlatewatchComms, PassForwardsTheCommandAndAnswersTheNextLine)
{
    start([](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {"W3"};  // imaging: no catalogue query
        if (command == "I7 X500 Y400 P1")
            return {">I7 X500 Y400 P1", "I7 M10 T0"};
        return {};
    });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " IMAGING "));
    // The client's status poll through PASS: W and two carriage returns.
    const size_t before = device_->received().size();
    auto polled = exchange(pass_request("W\r"));
    ASSERT_TRUE(polled);
    EXPECT_TRUE(device_->wait_for("W\r\r", seconds(5), before));
    EXPECT_EQ(*polled, bytes(std::string("W3\0", 3)));

    ASSERT_TRUE(exchange(jobname_request("job 7")));
    auto answer = exchange(pass_request("I7 X500 Y400 P1"));
    ASSERT_TRUE(answer);
    // The echo beginning with ">" is passed over.
    EXPECT_EQ(*answer, bytes(std::string("I7 M10 T0\0", 10)));
    const std::string summary = comms_->job_summary_text();
    EXPECT_EQ(summary,
              "\nJob ID: 7 \nJob Name:job 7\nPlate dimensions:\n15.75 inches along the drum\n19.69 inches around the drum");
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_MESSAGE, "Loading..." + summary));
    const auto status = decode_status(*exchange(status_request()));
    EXPECT_EQ(status.status, 3);
    EXPECT_EQ(status.text, "I7 M10 T0");

    ASSERT_EQ(exchange(progress_request(57)), bytes(std::string("ACK\0", 4)));
    EXPECT_TRUE(viewer_.wait_for_value(WM_VIEWER_PROGRESS, 57));

    ASSERT_TRUE(exchange(pass_request("F")));
    EXPECT_TRUE(viewer_.wait_for_text(WM_VIEWER_MESSAGE, "Aborting Job, clear plate (if any)"));
}

TEST_F(PlatewatchComms, PassDuringTheQueryIsHeldAndSentAfterIt)
{
    std::atomic<bool> answer_slots{false};
    start([&](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {"W0"};
        if (command == "P12")
            return {"P12 OK"};
        if (!answer_slots)
            return {};
        // Every resolution slot answers, so no status poll comes between.
        return catalogue_script({"Plate A"}, {2400, 2400, 2400, 2400, 2400, 2400, 2400, 2400})(command);
    });
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    std::optional<std::vector<uint8_t>> answer;
    std::thread client([&] { answer = exchange(pass_request("P12")); });
    // Not forwarded while the catalogue is read.
    ASSERT_TRUE(wait_until([&] { return comms_->media_index() == 1; }, seconds(10)));
    answer_slots = true;
    device_->say("CM E");
    client.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, bytes(std::string("P12 OK\0", 7)));
    const std::string sent = device_->received();
    EXPECT_LT(sent.find("CR R8\r"), sent.find("\rP12\r"));
}

TEST_F(PlatewatchComms, ACountDownIsToldAtOnceAndNoCommandGoesUntilTheDeviceIsReadyAgain)
{
    // Resolution slots left empty: the catalogue ends with a poll of the monitor's own.
    const DeviceScript catalogue = catalogue_script({"Plate A"}, {2400});
    auto starting = std::make_shared<std::atomic<bool>>(false);
    start([catalogue, starting](const std::string& command) -> std::vector<std::string> {
        if (command == "P12")
            return {"P12 OK"};
        if (command == "W" && *starting)
            return {"initializing, 20"};
        return catalogue(command);
    });
    wait_until_ready();
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " READY "));
    // The platesetter restarted between two polls.
    const size_t before = device_->received().size();
    *starting = true;
    device_->say("initializing, 30");
    ASSERT_TRUE(wait_until([&] { return comms_->startup_total() == 50; }, seconds(30)));
    EXPECT_EQ(decode_status(*exchange(status_request())).status, 1);
    // The command is answered at once with the device's words, and never sent.
    auto refused = exchange(pass_request("P12"), 3000);
    ASSERT_TRUE(refused);
    const std::string words(refused->begin(), refused->end());
    EXPECT_EQ(words.rfind("initializing, ", 0), 0u) << words;
    EXPECT_EQ(refused->back(), 0);

    *starting = false;
    ASSERT_TRUE(wait_until([&] { return comms_->startup_total() == 0 && comms_->catalogue_complete(); },
                           seconds(60)));
    ASSERT_TRUE(wait_until([&] { return comms_->status_index() == 0; }, seconds(60)));
    EXPECT_EQ(decode_status(*exchange(status_request())).status, 0);
    auto answer = exchange(pass_request("P12"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, bytes(std::string("P12 OK\0", 7)));
    // The catalogue was read again, and only the second command reached the device.
    const std::string sent = device_->received().substr(before);
    EXPECT_LT(sent.find("CR R8\r"), sent.find("\rP12\r")) << sent;
    EXPECT_EQ(device_->count("\rP12\r"), 1u) << sent;
}

TEST_F(PlatewatchComms, AHeldPassGoesOnlyOnceTheMonitorsOwnPollIsAnswered)
{
    auto answer_slots = std::make_shared<std::atomic<bool>>(false);
    start([answer_slots](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {"W0"};
        if (command == "I9 X100 Y100 P1")
            return {"I9 M10 T0"};
        if (!*answer_slots)
            return {};
        // Resolution slots 2 to 8 stay empty: "CR E" on the last, then the monitor's "W".
        return catalogue_script({"Plate A"}, {2400})(command);
    });
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    std::optional<std::vector<uint8_t>> answer;
    std::thread client([&] { answer = exchange(pass_request("I9 X100 Y100 P1")); });
    ASSERT_TRUE(wait_until([&] { return comms_->pending_passes() == 1; }, seconds(30)));
    *answer_slots = true;
    device_->say("CM E");
    client.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, bytes(std::string("I9 M10 T0\0", 10)));
    const std::string sent = device_->received();
    EXPECT_LT(sent.find("CR R8\rW\r"), sent.find("I9 X100 Y100 P1\r")) << sent;
}

TEST_F(PlatewatchComms, APassIsAnsweredOnlyByALineThatAnswersIt)
{
    struct Case {
        const char* command;
        std::vector<std::string> lines;  // what the device says to it, in order
        const char* reply;
    };
    // The device stays IMAGING (no catalogue query): its status lines come between.
    const std::vector<Case> cases = {
        {"P12 M2400", {"W3", "I3 M30 T0", "P12 OK"}, "P12 OK"},
        {"I7 B1", {">I7 B1", "I70 M10 T0", "I7 M10 T0"}, "I7 M10 T0"},
        {"CB B1 Q1 M500", {"W3", "C E", "CB E2 bad media"}, "CB E2 bad media"},
        {"W", {"I3 M50 T0", "W3"}, "W3"},
        {"I8 B2", {"P12 OK", "initializing, 30"}, "initializing, 30"},  // the device restarted
    };
    std::map<std::string, std::vector<std::string>> script;
    for (const Case& c : cases)
        script[c.command] = c.lines;
    start([script](const std::string& command) -> std::vector<std::string> {
        const auto found = script.find(command);
        return found != script.end() ? found->second : std::vector<std::string>{};
    });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " IMAGING "));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = exchange(pass_request(c.command));
        ASSERT_TRUE(answer);
        EXPECT_EQ(std::string(answer->begin(), answer->end()), std::string(c.reply) + '\0');
    }
}

TEST_F(PlatewatchComms, AHeldPassWhoseClientGaveUpNeverReachesTheDevice)
{
    auto answer_slots = std::make_shared<std::atomic<bool>>(false);
    start([answer_slots](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {"W0"};
        if (!*answer_slots)
            return {};
        return catalogue_script({"Plate A"}, {2400, 2400, 2400, 2400, 2400, 2400, 2400, 2400})(command);
    });
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    uint32_t error = 0;
    auto client = platform::pipe_connect(kPipeName, 10000, &error);
    ASSERT_NE(client, nullptr) << error;
    const std::string request = pass_request("P5 M2400");
    ASSERT_EQ(client->write(request.data(), static_cast<uint32_t>(request.size())), platform::ERROR_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return comms_->pending_passes() == 1; }, seconds(30)));
    client.reset();
    ASSERT_TRUE(wait_until([&] { return comms_->pending_passes() == 0; }, seconds(30)));
    *answer_slots = true;
    device_->say("CM E");
    ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete(); }, seconds(60)));
    // A command sent after the query shows the line is free, and the dropped one went nowhere.
    ASSERT_TRUE(exchange(pass_request("W")));
    EXPECT_EQ(device_->received().find("P5 M2400"), std::string::npos) << device_->received();
}

TEST_F(PlatewatchComms, SilentConnectionsHoldUpNoOtherRequest)
{
    start([](const std::string& command) {
        return command == "W" ? std::vector<std::string>{"W3"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " IMAGING "));
    // More than the monitor ever looked at together before: it took 64, and each further
    // 64 held a request up until they were dropped two seconds later.
    std::vector<std::unique_ptr<platform::PipeConnection>> silent;
    for (int i = 0; i < 200; ++i) {
        uint32_t error = 0;
        silent.push_back(platform::pipe_connect(kPipeName, 10000, &error));
        ASSERT_NE(silent.back(), nullptr) << error;
    }
    auto served = exchange(status_request(), 60000);
    ASSERT_TRUE(served);
    EXPECT_EQ(decode_status(*served).status, 3);
    // The answer came while every silent connection was still held: none had to be dropped
    // for it.
    size_t open = 0;
    for (const auto& connection : silent) {
        uint8_t byte = 0;
        uint32_t got = 0;
        open += connection->read(&byte, 1, &got, 0) == platform::ERROR_TIMEOUT;
    }
    EXPECT_EQ(open, silent.size());
}

TEST_F(PlatewatchComms, APassHeldByAStalledQueryIsReportedAsNotSent)
{
    // The device answers its first status poll, then falls silent in the catalogue query.
    auto polls = std::make_shared<std::atomic<int>>(0);
    start([polls](const std::string& command) {
        return command == "W" && (*polls)++ == 0 ? std::vector<std::string>{"W0"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    // The client's call fails: no empty line that would read as the device's answer.
    EXPECT_FALSE(exchange(pass_request("P12")));
    EXPECT_EQ(device_->received().find("P12"), std::string::npos);
    // The pipe serves the next client.
    EXPECT_TRUE(exchange(status_request()));
}

TEST_F(PlatewatchComms, EachConnectionCarriesOneRequestAndASilentOneIsDropped)
{
    start([](const std::string& command) {
        return command == "W" ? std::vector<std::string>{"W3"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " IMAGING "));
    uint32_t error = 0;
    auto silent = platform::pipe_connect(kPipeName, 10000, &error);
    ASSERT_NE(silent, nullptr) << error;
    // A client behind the silent one is served once the silent one is dropped.
    auto served = exchange(status_request(), 30000);
    ASSERT_TRUE(served);
    EXPECT_EQ(decode_status(*served).status, 3);
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(silent->read(&byte, 1, &got, 30000), platform::ERROR_BROKEN_PIPE);

    // A client that keeps its end open after the reply: the server closes it, and a second
    // request on it goes unread.
    auto keeper = platform::pipe_connect(kPipeName, 10000, &error);
    ASSERT_NE(keeper, nullptr) << error;
    const std::string request = status_request();
    ASSERT_EQ(keeper->write(request.data(), static_cast<uint32_t>(request.size())), platform::ERROR_SUCCESS);
    std::vector<uint8_t> reply(512);
    ASSERT_EQ(keeper->read(reply.data(), 512, &got, 30000), platform::ERROR_SUCCESS);
    EXPECT_EQ(decode_status(std::vector<uint8_t>(reply.begin(), reply.begin() + got)).status, 3);
    EXPECT_EQ(keeper->read(reply.data(), 512, &got, 30000), platform::ERROR_BROKEN_PIPE);
    EXPECT_TRUE(exchange(progress_request(12)));
}

TEST_F(PlatewatchComms, SilentDeviceAndUnknownKeywordsStillAnswer)
{
    // The device answers its first status poll only.
    auto polls = std::make_shared<std::atomic<int>>(0);
    start([polls](const std::string& command) {
        return command == "W" && (*polls)++ == 0 ? std::vector<std::string>{"W3"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " IMAGING "));
    auto answer = exchange(pass_request("I9 X1 Y1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (std::vector<uint8_t>{0}));

    auto ack = exchange(std::string("HELLO there") + '\0');
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->size(), 4u);
    EXPECT_TRUE(viewer_.wait_for([](const ViewerMessage& m) {
        return m.id == WM_VIEWER_MESSAGE && m.text == "HELLO there" && m.lparam == kIconInformation;
    }));
}

TEST_F(PlatewatchComms, SilenceIsReportedEveryFiveSecondsAndTheKeepAliveResumes)
{
    start([](const std::string&) { return std::vector<std::string>{}; });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " NOT RESPONDING "));
    EXPECT_EQ(comms_->status_index(), kStatusNotResponding);
    ASSERT_TRUE(wait_until([&] { return device_->count("W\r") >= 2; }, seconds(60)));
}

TEST_F(PlatewatchComms, SerialMonLogsEveryByteInItsForm)
{
    start([](const std::string& command) {
        return command == "W" ? std::vector<std::string>{std::string("W\x01\xFF", 3) + "0"} : std::vector<std::string>{};
    });
    ASSERT_TRUE(wait_until([&] { return read_text(store_.log_file()).find("<<0x0D\r\n") != std::string::npos; },
                           seconds(60)));
    comms_.reset();
    const std::string log = read_text(store_.log_file());
    const std::regex form("-?\\d+:Monitoring Starts\r\n"
                          "-?\\d+>>W\r\r\n"
                          "-?\\d+<<W\r\n"
                          "-?\\d+<<0x01\r\n"
                          "-?\\d+<<0xFFFFFFFF\r\n"
                          "-?\\d+<<0\r\n"
                          "-?\\d+<<0x0D\r\n"
                          "[\\s\\S]*"
                          "-?\\d+:Monitoring Ends\r\n");
    EXPECT_TRUE(std::regex_match(log, form)) << log;
}

TEST_F(PlatewatchComms, ZeroByteEndsTheLineAndOverflowRestartsIt)
{
    start([](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {std::string(300, 'x'), std::string("W2\0junk", 7)};
        return {};
    });
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_FAILURE, "Input overflow on lanyard Comm"));
    // The thread goes on: the next line is taken, up to its zero byte.
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " NOT READY "));
    EXPECT_NE(read_text(store_.log_file()).find(":Input overflow on lanyard Comm\r\n"), std::string::npos);
}

TEST_F(PlatewatchComms, PortAndPipeFailuresAreShownAndTheMonitorRunsOn)
{
    // Another server holds the pipe name, and "CommPort" names no port.
    auto squatter = platform::PipeServer::create(kPipeName, platform::PipeMode::Message);
    ASSERT_NE(squatter, nullptr);
    write_profile_string("CommPort", (store_.path() / "no-such-tty").string());
    comms_ = std::make_unique<CCommsThread>(store_.path());
    comms_->set_viewer(viewer_.target());
    comms_->start();
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_FAILURE, "couldn't open serial port"));
    ASSERT_TRUE(viewer_.wait_for([](const ViewerMessage& m) {
        return m.id == WM_VIEWER_FAILURE && m.text.rfind("Unable to create the pipe \\\\.\\PIPE\\Pwtch: ", 0) == 0;
    }));
    ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " NOT RESPONDING "));
    const std::string log = read_text(store_.log_file());
    EXPECT_NE(log.find(":couldn't open serial port\r\n"), std::string::npos);
    EXPECT_NE(log.find(":Unable to create the pipe"), std::string::npos);
}

TEST_F(PlatewatchComms, PostsWaitForTheViewerAndForTheSettingsDialog)
{
    device_ = std::make_unique<FakePlatesetter>();
    write_profile_string("CommPort", device_->path());
    comms_ = std::make_unique<CCommsThread>(store_.path());
    comms_->start();
    ASSERT_TRUE(device_->wait_for("CM P1\r"));
    ASSERT_TRUE(wait_until([&] { return comms_->catalogue_complete(); }, seconds(60)));
    EXPECT_GT(comms_->queued_posts(), 0u);

    // A settings dialog holds the monitor mutex: nothing goes out, nothing is lost.
    auto dialog = platform::NamedMutex::create(kMonitorMutexName);
    ASSERT_EQ(dialog->wait(1000), platform::WAIT_OBJECT_0);
    comms_->set_viewer(viewer_.target());
    ASSERT_TRUE(exchange(progress_request(42)));
    EXPECT_TRUE(viewer_.messages().empty());
    dialog->release();
    ASSERT_TRUE(viewer_.wait_for_value(WM_VIEWER_PROGRESS, 42));
    const auto got = viewer_.messages();
    // In order: READY, QUERYING, the query's progress ..., then 42.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].text, " READY ");
    EXPECT_EQ(got[1].text, " QUERYING ");
}

TEST_F(PlatewatchComms, ReopenMovesToTheNewPortAndStopEndsPromptly)
{
    start();
    ASSERT_TRUE(device_->wait_for("W\r"));
    FakePlatesetter second;
    write_profile_string("CommPort", second.path());
    comms_->reopen();
    ASSERT_TRUE(second.wait_for("W\r"));
    const auto begun = std::chrono::steady_clock::now();
    comms_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, seconds(30));
    const std::string log = read_text(store_.log_file());
    size_t starts = 0;
    for (size_t at = log.find(":Monitoring Starts\r\n"); at != std::string::npos;
         at = log.find(":Monitoring Starts\r\n", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
    EXPECT_NE(log.find("Monitoring Ends\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vq::platewatch::test
