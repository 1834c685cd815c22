/*
 * Checks the PostScript calls that list and describe the devices and setups of a configuration
 * database. The fixture opens a session on a test database, Fill stores two devices through a
 * write lock, and Ask sends one command to the handler and returns its result code with the reply
 * text. A result of 1 comes with an /ok reply and 0 with an /error reply. Tests have to build
 * their handler after SetUp, because it takes the session pointer when constructed.
 */
#include "shell/interp/cpsi_config_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/plugin_harness.h"
#include "plugin_config_db_fixture.h"
#include "shell/base/config_db_session.h"

namespace vq::shell::test {
namespace {

namespace pf = vq::platform;

class ConfigHandlerTest : public harness::test::ConfigDBFixture {
protected:
    void SetUp() override
    {
        ConfigDBFixture::SetUp();
        const pf::HRESULT hr = CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr);
        // Open may report CONFIG_E_FAILED and still hand out a session, so both codes are accepted
        // and the pointer is checked separately.
        ASSERT_TRUE(hr == pf::S_OK || hr == CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        // The handler was given the session pointer, so it goes first, then the session, and the
        // base fixture last.
        handler.reset();
        if (session)
            session->Release();
        ConfigDBFixture::TearDown();
    }

    // Stores two devices whose names hold parentheses and a backslash, the characters a PostScript
    // string must escape. The changes show up in later calls once Unlock has returned the writer
    // with true.
    void Fill()
    {
        CShellConfigDB* writer = nullptr;
        ASSERT_EQ(session->Lock(&writer, true, 0), pf::S_OK);
        harness::CAImagerConfig* drum = writer->AddImageDevice("Imager (One)", "imgr", "Drum", "", "Film");
        ASSERT_NE(drum, nullptr);
        ASSERT_NE(writer->AddImageDevice("Plain\\Two", "imgr", "Roll", "", ""), nullptr);
        drum->AddImagerSetup("PSet (1)", nullptr, 0);
        writer->FindDevice("Imager (One)")->LookupSetup("PSet (1)", 0)->psetNumber = 7;
        ASSERT_EQ(session->Unlock(writer, true), pf::S_OK);
    }

    struct Answer {
        int result;
        std::string reply;
    };
    // Runs one command as if PostScript had called it. length goes in as the buffer's capacity and
    // comes back as the size of the reply. For an unhandled command it is not taken as a reply
    // size, and the answer is left empty.
    Answer Ask(const char* command, const char* argument, uint32_t capacity = 8192)
    {
        CPSValueTree tree((std::string("/") + command + " " + argument).c_str());
        std::string reply(capacity, '\0');
        uint32_t length = capacity;
        PSIExtCallContext context;
        context.name = command;
        const int result = handler->Execute(context, tree.GetRoot(), reply.data(), length);
        reply.resize(result == PSI_NOT_HANDLED ? 0 : length);
        return {result, reply};
    }

    CConfigDBSession* session = nullptr;
    // Built before SetUp runs, when session is still null, which is why the tests replace it. It
    // must stay declared after session, whose value it reads.
    std::unique_ptr<CPSIConfigHandler> handler = std::make_unique<CPSIConfigHandler>(session);
};

TEST_F(ConfigHandlerTest, AnEmptyDatabaseListsNoDevices)
{
    handler = std::make_unique<CPSIConfigHandler>(session);
    const Answer a = Ask("configenumdevices", "null");
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.reply, "/ok [ ]\n");
}

TEST_F(ConfigHandlerTest, ListsEscapeTheirNames)
{
    Fill();
    handler = std::make_unique<CPSIConfigHandler>(session);
    EXPECT_EQ(Ask("configenumdevices", "null").reply, "/ok [ (Imager \\(One\\)) (Plain\\\\Two) ]\n");
    const Answer setups = Ask("configenumsetups", "(Imager \\(One\\))");
    EXPECT_EQ(setups.result, 1);
    // The leading () is a setup with an empty name, listed ahead of the added one. The second
    // device has it too, although Fill adds no setup there.
    EXPECT_EQ(setups.reply, "/ok [ () (PSet \\(1\\)) ]\n");
    // The device may be named by a plain string or by an /OutputDevice entry in a dictionary.
    EXPECT_EQ(Ask("configenumsetups", "<< /OutputDevice (Plain\\\\Two) >>").reply, "/ok [ () ]\n");
}

TEST_F(ConfigHandlerTest, LookupFailuresAnswerTheirErrors)
{
    Fill();
    handler = std::make_unique<CPSIConfigHandler>(session);
    // A number, or a dictionary without /OutputDevice, counts as no device given. In the last case
    // both names are unknown and the device's error is reported, so the device is looked up before
    // the setup.
    const struct {
        const char* command;
        const char* argument;
        const char* text;
    } cases[] = {
        {"configenumsetups", "(Nobody)", "unknown OutputDevice"},
        {"configenumsetups", "5", "no OutputDevice"},
        {"configgetdevice", "<< /Device (Imager \\(One\\)) >>", "no OutputDevice"},
        {"configgetsetup", "<< /OutputDevice (Imager \\(One\\)) >>", "no PSet"},
        {"configgetsetup", "<< /OutputDevice (Imager \\(One\\)) /PSet (None) >>", "unknown PSet"},
        {"configgetsetup", "<< /OutputDevice (X) /PSet (None) >>", "unknown OutputDevice"},
    };
    for (const auto& c : cases) {
        const Answer a = Ask(c.command, c.argument);
        EXPECT_EQ(a.result, 0) << c.command << " " << c.argument;
        EXPECT_EQ(a.reply, std::string("/error (") + c.text + "; ErrInfo: configdevice; )");
    }
    // A command the handler does not know is declined, which differs from the result 0 of a failed
    // lookup.
    EXPECT_EQ(Ask("configsomething", "null").result, PSI_NOT_HANDLED);
}

TEST_F(ConfigHandlerTest, ParametersComeAsDictionaries)
{
    Fill();
    handler = std::make_unique<CPSIConfigHandler>(session);
    const Answer device = Ask("configgetdevice", "(Imager \\(One\\))");
    EXPECT_EQ(device.result, 1);
    // Parsing the reply again shows that it is well-formed PostScript. The backslash in the path
    // separates the levels of nested dictionaries.
    CPSValueTree deviceTree(device.reply.c_str());
    PSValue* params = deviceTree.FindPath("DeviceParams\\Params");
    ASSERT_NE(params, nullptr) << device.reply;
    int32_t count = 0;
    EXPECT_EQ(deviceTree.GetInt("Count", count, params), 1) << device.reply;
    EXPECT_EQ(count, 7);

    const Answer setup = Ask("configgetsetup", "<< /OutputDevice (Imager \\(One\\)) /PSet (PSet \\(1\\)) >>");
    EXPECT_EQ(setup.result, 1);
    CPSValueTree setupTree(setup.reply.c_str());
    ASSERT_NE(setupTree.Find("SetupParams"), nullptr) << setup.reply;
}

TEST_F(ConfigHandlerTest, RepliesBeyondTheBufferAreARangeCheck)
{
    Fill();
    handler = std::make_unique<CPSIConfigHandler>(session);
    // The device's dictionary does not fit in 100 bytes, but the 45 characters of the error text
    // do. The whole reply is replaced, so no cut-off dictionary is returned.
    const Answer a = Ask("configgetdevice", "(Imager \\(One\\))", 100);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.reply, "/error (range check; ErrInfo: configdevice; )");
    // The database went back: a writer still gets its copy.
    CShellConfigDB* writer = nullptr;
    ASSERT_EQ(session->Lock(&writer, true, 0), pf::S_OK);
    session->Unlock(writer, false);
}

TEST_F(ConfigHandlerTest, WithoutASessionThereIsNoConfiguration)
{
    // A null session is accepted at construction and reported only when a command is run.
    handler = std::make_unique<CPSIConfigHandler>(nullptr);
    EXPECT_EQ(Ask("configenumdevices", "null").reply, "/error (no configuration; ErrInfo: configdevice; )");
}

}  // namespace
}  // namespace vq::shell::test
