/*
 * Plants files in a Rotate folder, runs RecoverRotateFolder over it and checks where each one
 * ends: in a queue, on disk or in the log. The fixture supplies real active and held queues and a
 * host whose callbacks open pages, file them as held and record log lines. Files that a page in
 * one of the given queues names must stay, while the others are filed, removed or left with a
 * message. One test runs without a requeue callback, the other with one that takes some pages and
 * refuses others.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/staged_file.h"
#include "queue_fixture.h"
#include "shell/output/output_strings.h"
#include "shell/output/rotate_recovery.h"

namespace vq::shell::test {
namespace {

class RotateRecoveryTest : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        activeQueue.Init(0, 1, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE, 123, true);
        heldQueue.Init(3, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
        activeQueue.SetFolder(active.string() + "/", nullptr);
        heldQueue.SetFolder(held.string() + "/", nullptr);
        host.createPage = [this](const std::string& name, const std::string& folder) -> Page* {
            // A page that does not become ready is deleted here, because the caller gets only null
            // and could not free it.
            auto* page = new Page(name, folder, PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
            if (page->IsReady())
                return page;
            delete page;
            return nullptr;
        };
        // An insert result below 0 means the page was not taken, so the host reports failure.
        host.fileHeld = [this](Page* page) { return heldQueue.InsertPage(-1, page) >= 0; };
        host.log = [this](const std::string& line) { log.push_back(line); };
    }
    void TearDown() override
    {
        // Both queues are emptied before the base fixture is torn down, the reverse of the order
        // in SetUp.
        activeQueue.RemoveAll();
        heldQueue.RemoveAll();
        QueueTest::TearDown();
    }

    CPageQueueList activeQueue;
    CPageQueueList heldQueue;
    RotateRecoveryHost host;
    std::vector<std::string> log;
};

TEST_F(RotateRecoveryTest, LeftoverPagesGoToHeldAndQueuedOnesStay)
{
    const std::string rotate = rotateFolder.string() + "/";
    // A queued page whose file lies in Rotate (a queue of that folder holds it).
    CPageQueueList turnedQueue;
    turnedQueue.Init(2, 3, IDS_QUEUE_IMAGING, PAGE_STATUS_IMAGING, 0, false);
    turnedQueue.SetFolder(rotate, nullptr);
    Page* turned = makePage(pageFile(rotateFolder, "turned.fax"));
    ASSERT_GE(turnedQueue.InsertPage(-1, turned, -1), 0);
    // Read after the insert, so it is the path the page goes by while queued.
    const fs::path queuedPath = turned->GetPath();
    // A recipe's component copy (hidden) that a queued page names, and one that none names.
    Page* component = makePage(pageFile(rotateFolder, ".kept.fax"));
    ASSERT_GE(turnedQueue.InsertPage(-1, component, -1), 0);
    const fs::path componentPath = component->GetPath();
    pageFile(rotateFolder, ".copy.fax");
    // A turned page's writing cut short: no copy, and no word of it.
    const fs::path staged = platform::staging_name((rotateFolder / "lost.fax").string());
    pageFile(rotateFolder, staged.filename().string());
    pageFile(rotateFolder, "lost.fax");
    std::ofstream(rotateFolder / "notes.txt") << "no page";

    // The list contains null entries, which the recovery must pass over. Of the six files only
    // lost.fax counts as filed: two are queued, the copy and the staging file are removed, and
    // notes.txt stays.
    const int filed = RecoverRotateFolder(rotate, {&activeQueue, nullptr, &turnedQueue, &heldQueue, nullptr}, host);

    EXPECT_EQ(filed, 1);
    ASSERT_EQ(heldQueue.GetCount(), 1);
    Page* page = heldQueue.ClonePageAt(0);
    // Only the start of the name is compared, so a suffix added on filing would still pass.
    EXPECT_TRUE(page->GetFileName().starts_with("lost")) << page->GetFileName();
    EXPECT_EQ(page->GetFolder(), held.string() + "/");
    delete page;
    EXPECT_EQ(turnedQueue.GetCount(), 2);
    EXPECT_TRUE(fs::exists(queuedPath));
    EXPECT_TRUE(fs::exists(componentPath));
    EXPECT_FALSE(fs::exists(rotateFolder / ".copy.fax"));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(fs::exists(rotateFolder / "notes.txt"));
    // The order is compared too, and it is not by name: the unreadable file comes first, then the
    // removed copy, then the filed page. The staging file goes without a line.
    const std::vector<std::string> expected = {
        "Rotate: notes.txt is no readable page; left in " + rotate + "\r\n",
        "Rotate: .copy.fax is a copy no page names; removed\r\n",
        "Rotate: lost.fax was not queued when the shell stopped; put into the Held queue\r\n",
    };
    EXPECT_EQ(log, expected);

    // Run again, nothing is left to do.
    log.clear();
    EXPECT_EQ(RecoverRotateFolder(rotate, {&activeQueue, nullptr, &turnedQueue, &heldQueue, nullptr}, host), 0);
    EXPECT_EQ(heldQueue.GetCount(), 1);
    EXPECT_EQ(log, std::vector<std::string>{"Rotate: notes.txt is no readable page; left in " + rotate + "\r\n"});
    // TearDown empties only the fixture's two queues, so this local one is emptied here.
    turnedQueue.RemoveAll();
}

TEST_F(RotateRecoveryTest, APageTheWorkerWouldFileAsItIsGoesBackToIt)
{
    const std::string rotate = rotateFolder.string() + "/";
    pageFile(rotateFolder, "plain.fax");
    pageFile(rotateFolder, "to-turn.fax");
    // Owns the pages the callback accepts, so they are freed when the test ends.
    std::vector<std::unique_ptr<Page>> requeued;
    // The host turns away what it would have to turn.
    host.requeue = [&](Page* page) {
        // Refused before ownership is taken: false leaves the page with the recovery, which then
        // files it as held.
        if (page->GetFileName().starts_with("to-turn"))
            return false;
        requeued.emplace_back(page);
        return true;
    };

    // Both outcomes count as filed: one page requeued plus one held gives 2.
    EXPECT_EQ(RecoverRotateFolder(rotate, {&activeQueue, nullptr, nullptr, &heldQueue, nullptr}, host), 2);

    ASSERT_EQ(requeued.size(), 1u);
    EXPECT_TRUE(requeued[0]->GetFileName().starts_with("plain")) << requeued[0]->GetFileName();
    ASSERT_EQ(heldQueue.GetCount(), 1);
    std::unique_ptr<Page> held(heldQueue.ClonePageAt(0));
    EXPECT_TRUE(held->GetFileName().starts_with("to-turn")) << held->GetFileName();
    const std::vector<std::string> expected = {
        "Rotate: plain.fax was not queued when the shell stopped; queued again\r\n",
        "Rotate: to-turn.fax was not queued when the shell stopped; put into the Held queue\r\n",
    };
    EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace vq::shell::test
