#include "shell/base/engine_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "shell/base/registry_settings.h"
#include "shell_common_fixture.h"

#include "failing_allocations.h"

namespace vq::shell {
namespace {

class EngineListTest : public test::RegistryFixture {};

TEST_F(EngineListTest, EnginesKeepTypeAndPathInOrder)
{
    CEngineArray engines;
    EXPECT_EQ(engines.AddNew("Plugin", "imager-a"), 0);
    EXPECT_EQ(engines.Add(new CEngine("Plugin", "imager-b")), 1);
    ASSERT_EQ(engines.GetSize(), 2);
    EXPECT_EQ(engines.GetAt(0)->GetType(), "Plugin");
    EXPECT_EQ(engines.GetAt(0)->GetPath(), "imager-a");
    EXPECT_EQ(engines.GetAt(1)->GetPath(), "imager-b");
    EXPECT_STREQ(engines.GetAt(1)->GetRuntimeClassName(), "CEngine");
    EXPECT_EQ(engines.GetAt(2), nullptr);
    engines.RemoveAll();
    EXPECT_EQ(engines.GetSize(), 0);
}

TEST_F(EngineListTest, OutOfMemoryAddsNothing)
{
    CEngineArray engines;
    engines.AddNew("Plugin", "first");
    {
        test::FailingAllocations fail(0);  // the engine itself cannot be made
        EXPECT_EQ(engines.AddNew("Plugin", "second"), -1);
    }
    EXPECT_EQ(engines.GetSize(), 1);

    // Room for the engine, none for the array to grow: the engine is deleted again (the
    // sanitizer build would report it otherwise).
    CEngine* engine = new CEngine("Plugin", "third");
    {
        test::FailingAllocations fail(0);
        EXPECT_EQ(engines.Add(engine), -1);
    }
    EXPECT_EQ(engines.GetSize(), 1);
    EXPECT_EQ(engines.GetAt(0)->GetPath(), "first");
}

TEST_F(EngineListTest, TheEngineValueAndTheDefault)
{
    CEngineArray engines;
    BuildEngineList(engines, true);
    ASSERT_EQ(engines.GetSize(), 1);
    EXPECT_EQ(engines.GetAt(0)->GetType(), "Plugin");
    EXPECT_EQ(engines.GetAt(0)->GetPath(), "Plugin");
    BuildEngineList(engines, true);  // built again: no second default
    EXPECT_EQ(engines.GetSize(), 1);

    // One string only counts as no value.
    ShellRegSetStringList(nullptr, "Engine 1", {"Plugin"});
    CEngineArray single;
    BuildEngineList(single, false);
    ASSERT_EQ(single.GetSize(), 1);
    EXPECT_EQ(single.GetAt(0)->GetPath(), "Plugin");

    ASSERT_EQ(WriteEngineValue("Plugin", "Imager 3"), 1);
    EXPECT_EQ(ReadEngineValue(), (std::vector<std::string>{"Plugin", "Imager 3"}));
    CEngineArray configured;
    BuildEngineList(configured, true);
    ASSERT_EQ(configured.GetSize(), 1);
    EXPECT_EQ(configured.GetAt(0)->GetPath(), "Imager 3");

    // Rebuilt after the value changed: the new engine replaces the old one.
    ASSERT_EQ(WriteEngineValue("Plugin", "Imager 4"), 1);
    BuildEngineList(configured, false);
    ASSERT_EQ(configured.GetSize(), 1);
    EXPECT_EQ(configured.GetAt(0)->GetPath(), "Imager 4");

    // Another type in RIP mode gives way to the default; stand-alone keeps it.
    WriteEngineValue("Serial", "/dev/ttyS0");
    CEngineArray rip;
    BuildEngineList(rip, true);
    ASSERT_EQ(rip.GetSize(), 1);
    EXPECT_EQ(rip.GetAt(0)->GetType(), "Plugin");
    CEngineArray standAlone;
    BuildEngineList(standAlone, false);
    EXPECT_EQ(standAlone.GetAt(0)->GetType(), "Serial");

    // A handler that could not be set up empties the value for the next start.
    ASSERT_EQ(ClearEngineValue(), 1);
    EXPECT_TRUE(ReadEngineValue().empty());
    CEngineArray next;
    BuildEngineList(next, false);
    EXPECT_EQ(next.GetAt(0)->GetPath(), "Plugin");
}

}  // namespace
}  // namespace vq::shell
