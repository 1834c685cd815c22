// A monitor of its own per test: private registry store and runtime folder, a platesetter
// on a pseudo-terminal named by "CommPort", a stand-in viewer and the comms thread.
#pragma once

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "tools/platewatch/comms_thread.h"
#include "tools/platewatch/monitor_profile.h"
#include "fake_platesetter.h"
#include "viewer_log.h"

#include <cstdlib>
#include <memory>

namespace vq::platewatch::test {

// The registry store, runtime and data folders of this test only.
class PrivateStore {
public:
    PrivateStore()
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir_ / "data").c_str(), 1);
        platform::registry_close_store();
    }
    ~PrivateStore() { platform::registry_close_store(); }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path log_file() const { return dir_ / "SerialMon.txt"; }

private:
    platform::test::TempDir dir_;
};

class PlatewatchComms : public ::testing::Test {
protected:
    void start(FakePlatesetter::Script script = catalogue_script())
    {
        device_ = std::make_unique<FakePlatesetter>(std::move(script));
        write_profile_string("CommPort", device_->path());
        comms_ = std::make_unique<CCommsThread>(store_.path());
        comms_->set_viewer(viewer_.target());
        comms_->start();
    }
    void TearDown() override
    {
        comms_.reset();
        device_.reset();
    }
    // Waits until the catalogue has been read and the device shows READY.
    void wait_until_ready()
    {
        ASSERT_TRUE(viewer_.wait_for_text(WM_VIEWER_STATUS, " QUERYING "));
        ASSERT_TRUE(platform::test::wait_until([&] { return comms_->catalogue_complete(); },
                                               std::chrono::seconds(60)));
        ASSERT_TRUE(platform::test::wait_until([&] { return comms_->status_index() == 0; }, std::chrono::seconds(60)));
    }

    PrivateStore store_;
    ViewerLog viewer_;
    std::unique_ptr<FakePlatesetter> device_;
    std::unique_ptr<CCommsThread> comms_;
};

}  // namespace vq::platewatch::test
