// A stand-in image stitcher for tests: registered for the stitcher's class id while an
// instance of FakeStitcherRegistration lives. It reads commands as the real stitcher must
// (the three operations, the result's path and size, the components each one needs, their
// polarity, offsets and rotation), runs the job on a worker thread that reports progress to
// the advised sinks and stops on S_FALSE, and writes a real result page: the images read,
// turned and merged with rasterkit and stored as a G4 TIFF file.
#pragma once

#include <memory>
#include <string>

#include "platform/com/classes.h"

namespace vq::shell::test {

struct FakeStitcherState {
    enum Mode { Stitch, FailWithMessage, FailWithoutMessage } mode = Stitch;
    std::string lastCommand;
    int progressReports = 0;
    bool stopped = false;
    int advised = 0;  // sinks advised and not yet unadvised
};

// The one state the fake shares with its test.
FakeStitcherState& fake_stitcher_state();

class FakeStitcherRegistration {
public:
    FakeStitcherRegistration();
    ~FakeStitcherRegistration();

private:
    std::unique_ptr<platform::InprocClassRegistration> registration_;
};

}  // namespace vq::shell::test
