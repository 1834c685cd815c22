// A stand-in image stitcher for tests: registered for the stitcher's class id while an
// instance of FakeStitcherRegistration lives. It reads commands as the real stitcher does
// (operation, result path and size, the components it needs), reports progress to its
// sinks and stops on S_FALSE, and writes a real double-up of the source page as the result.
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
