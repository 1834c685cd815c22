// Cassette bookkeeping of media events: recorded through the session's writer lock, held
// while another writer has it, committed only when something was recorded.
#include "shell/base/media_cassette_book.h"

#include <gtest/gtest.h>

#include <cstring>

#include "harness/plugin_harness.h"
#include "shell/base/config_db_session.h"
#include "shell/base/tests/config_db_fixture.h"

namespace vq::shell {
namespace {

namespace pf = vq::platform;

// Builds one event record. The braces zero every field that is not set here, and copying at most
// size minus one bytes leaves the last byte of each name zero, so a name that is too long is cut
// but still terminated. The length goes into mediaUsed for both kinds of event: the tests expect a
// page end to subtract it and a load to make it the new length.
harness::MediaEvent media_event(int32_t event, const char* device, const char* cassette, float length,
                                const char* slot = "")
{
    harness::MediaEvent e{};
    e.recordKind = 1;
    e.event = event;
    std::strncpy(e.deviceName, device, sizeof e.deviceName - 1);
    std::strncpy(e.cassetteName, cassette, sizeof e.cassetteName - 1);
    std::strncpy(e.slotName, slot, sizeof e.slotName - 1);
    e.mediaUsed = length;
    return e;
}

class CassetteBookTest : public test::ConfigFixture {
protected:
    // Stays null when an assertion in SetUp fails before Open, which is why TearDown tests it
    // before releasing.
    CConfigDBSession* session = nullptr;

    void SetUp() override
    {
        ConfigFixture::SetUp();
        harness::CAPluginHarness harness;
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        harness::CAPluginConfigDB stored(&harness);
        ASSERT_NE(stored.AddImageDevice("Imager", "imgr", "Drum", "", ""), nullptr);
        ASSERT_EQ(stored.LoadMediaCassette("Imager", "Cassette  1", "Slot A", 100.0f), 1);
        // The registry must be filled before the session opens, because the session gets its
        // devices from there and not from this local database.
        store_in_registry(stored);
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), pf::S_OK);
    }
    void TearDown() override
    {
        if (session)
            session->Release();
    }

    // Reads through a reader lock, so it sees what has been committed. The device and cassette
    // must exist, since both lookups are dereferenced unchecked. The value is copied out before
    // the reader is given back.
    float length(const char* cassette = "Cassette  1")
    {
        CShellConfigDB* reader = nullptr;
        EXPECT_EQ(session->Lock(&reader, false, 0), pf::S_OK);
        const float value = reader->FindDevice("Imager")->LookupCassette(cassette)->length;
        session->Unlock(reader, false);
        return value;
    }
};

TEST_F(CassetteBookTest, PageEndsAndLoadsAreRecorded)
{
    CMediaCassetteBook book;
    book.SetConfigSession(session);
    book.UpdateCassette(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", "Cassette  1", 12.5f));
    // The fixture loads 100, and 100 - 12.5 = 87.5.
    EXPECT_EQ(length(), 87.5f);
    book.UpdateCassette(media_event(MEDIA_EVENT_CASSETTE_LOADED, "Imager", "Cassette  1", 40.0f, "Slot A"));
    EXPECT_EQ(length(), 40.0f);
    // Not a cassette event.
    book.UpdateCassette(media_event(harness::MEDIA_EVENT_NOT_ENOUGH, "Imager", "Cassette  1", 5.0f));
    EXPECT_EQ(length(), 40.0f);
    EXPECT_EQ(book.Pending(), 0u);
}

TEST_F(CassetteBookTest, AnUpdateWhileTheWriterLockIsTakenIsRecordedAfterInOrder)
{
    CMediaCassetteBook book;
    book.SetConfigSession(session);
    CShellConfigDB* dialog = nullptr;
    ASSERT_EQ(session->Lock(&dialog, true, 0), pf::S_OK);
    book.UpdateCassette(media_event(MEDIA_EVENT_CASSETTE_LOADED, "Imager", "Cassette  1", 60.0f, "Slot A"));
    book.UpdateCassette(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", "Cassette  1", 10.0f));
    EXPECT_EQ(book.Pending(), 2u);
    EXPECT_FALSE(book.Flush());
    // Unlocking with false commits nothing from the dialog, so the length is still 100 until the
    // flush.
    ASSERT_EQ(session->Unlock(dialog, false), pf::S_OK);
    EXPECT_EQ(length(), 100.0f);
    EXPECT_TRUE(book.Flush());
    EXPECT_EQ(book.Pending(), 0u);
    // The load sets 60 and the page end takes 10 off, giving 50. In the reverse order the load
    // would overwrite the subtraction and leave 60.
    EXPECT_EQ(length(), 50.0f);
}

TEST_F(CassetteBookTest, AnAbsentDeviceCommitsNothing)
{
    CMediaCassetteBook book;
    book.SetConfigSession(session);
    int commits = 0;
    // The observer is static and captures a local by reference, so it has to be cleared before the
    // test returns.
    CConfigDBSession::SetCommitObserver([&](CConfigDBSession::CommitPoint point) {
        commits += point == CConfigDBSession::CommitPoint::kRegistryWritten;
    });
    book.UpdateCassette(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Nobody", "Cassette  1", 10.0f));
    EXPECT_EQ(commits, 0);
    book.UpdateCassette(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", "Cassette  1", 10.0f));
    EXPECT_EQ(commits, 1);
    CConfigDBSession::SetCommitObserver(nullptr);
    EXPECT_EQ(book.Pending(), 0u);
}

TEST_F(CassetteBookTest, WithoutASessionNothingIsKept)
{
    CMediaCassetteBook book;
    book.UpdateCassette(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", "Cassette  1", 10.0f));
    EXPECT_EQ(book.Pending(), 0u);
    // An empty book flushes successfully even with no session.
    EXPECT_TRUE(book.Flush());
}

}  // namespace
}  // namespace vq::shell
