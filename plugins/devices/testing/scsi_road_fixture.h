// The road of the SCSI modules: RoadFixture's stored pages through the harness, the module
// and cdbport (down to its SG_IO requests) onto the simulated SCSI recorders
// "DorvaneScsiPrinter<n>"; and the helper programs a SCSI module's road needs beside it
// (the platesetter monitor's double), started and ended by the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "plugins/devices/testing/road_fixture.h"

namespace vq::devtest {

// A program started for a test: its first output line says it is ready; SIGTERM ends it.
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { Stop(); }
    // Starts `program` with `arguments`; false when it did not print its ready line within
    // the deadline.
    bool Start(const std::string& program, const std::vector<std::string>& arguments);
    // SIGTERM and wait; the exit status (-1 when it was not running).
    int Stop();

private:
    pid_t pid_ = -1;
};

class ScsiRoadFixture : public RoadFixture {
protected:
    using RoadFixture::RoadFixture;
    void SetUp() override;
    void TearDown() override;

    // The simulated recorders "DorvaneScsiPrinter0" up to `count` - 1 on profile `model`.
    void UseRecorder(const std::string& model, const std::string& faults = "", int count = 1);
    // A recorder that answers BUSY to the page's first raster writes delays the page: it
    // images, its film the page; a wait past a second is said and cleared.
    void ExpectBusyRecorderDelaysThePage(const std::string& model, const std::string& type, float resolution,
                                         const std::vector<std::pair<std::string, std::string>>& settings = {});
    // A recorder that answers its INQUIRY at the open with a sense: one warming up (becoming
    // ready, a unit attention after its reset, busy) is waited for, the page warning and
    // saying what for, and films whole; a medium missing or another not-ready fails the page
    // at once, in words.
    void ExpectTheOpenWaitsOnlyForARecorderWarmingUp(
        const std::string& model, const std::string& type, float resolution,
        const std::vector<std::pair<std::string, std::string>>& settings = {});
    // imagepage on a recorder that films the page, then goes not ready before the job's end: a
    // recorder warming up is waited for, and SIGINT or SIGTERM ends that wait within seconds
    // (exit 4); one that fails its INQUIRY there fails the job's end (exit 3). Either way the
    // page is on film whole, and the run says so apart from a failed page.
    void ExpectImagepageTellsTheJobsEndApart(const std::string& model, const std::string& type, float resolution,
                                             const std::vector<std::string>& settings = {});
    // The module started alone on a recorder warming up: its `opens` at the start each ask once.
    void ExpectThePluginStartAsksARecorderWarmingUpOnce(const std::string& model, int opens = 1);
};

}  // namespace vq::devtest
