// The interpreter module's side of the PostScript engine: it starts "psengine" in a
// process of its own, feeds it the jobs and turns what it sends back into the host's
// callbacks, all made on the module's one interpreter thread. An engine that ends, a
// requested interrupt that is not reached in time or a job that makes no progress costs
// that job: the engine is killed and a new one boots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/cpsi/band_ring.h"
#include "adapters/cpsi/engine_params.h"
#include "adapters/cpsi/halftone_screen.h"
#include "adapters/cpsi/wire.h"
#include "shell/interp/cpsi_abi.h"

namespace vq::cpsi {

class EngineLink {
public:
    static constexpr const char* kEngineName = "psengine";
    static constexpr int kMaxFailedBoots = 3;
    static constexpr size_t kReplyCapacity = 64 * 1024;

    static EngineLink& Instance();
    // Stops a running engine: the module may be unloaded.
    ~EngineLink();
    // The module's own folder: the engine and "sys/" lie beside it.
    static std::filesystem::path ModuleFolder();

    // 0 when the engine program and "sys/" are there.
    int Probe() const;
    void KeepInitRecord(const shell::InterpreterInitParams& init);
    void SetDiskPrefix(const char* prefix);

    // 0 when the engine booted; the record must live until Stop.
    int Start(shell::InterpreterStartParams* params);
    int Stop();
    // 0 once the engine took the block; nonzero when the job failed or was interrupted.
    int Execute(const char* data, uint32_t length);
    // 0 once the job finished; then one end marker has gone to the output callback.
    int EndOfFile();
    int Interrupt();
    // A band the host gave back; 0 for one of ours. The slot is free again once the band
    // callback returned, which the engine hears of then.
    int ReturnBuffer(const shell::RenderedBand* band);

private:
    enum class Boot { kStopped, kBooting, kReady, kDead };
    using Clock = std::chrono::steady_clock;

    void Run();
    void Spawn(bool restart);
    void ReadOne(int fd);
    void Handle(const HelperMessage& message);
    void HandleExtCall(const std::string& text);
    void HandleJobParam(const std::string& category, const std::string& text);
    // The page-device calls of the engine's setpagedevice; false for another call.
    bool HandlePageDevice(const std::string& text);
    void HandleBand(const HelperMessage& message);
    // A band of a separated page: the current plate's plane, screened for a 1-bit device;
    // the page is rendered again for each further plate. The repeat flag to send back.
    // The plates: the planes named in the separation order, or else every plane the page's
    // colorants took, process inks first; at most the device's maximum separations.
    bool SendPlate(uint32_t slot, uint8_t* samples, uint32_t first, uint32_t lines);
    void StartPlates();
    // "/qzxscreen <<...>>": the job's screen, for the colorant it names or for all.
    bool HandleScreen(const std::string& text);
    const ThresholdTile& TileFor(const std::string& colorant);
    void CheckTimers();
    // Why the host interrupted the job, when it says.
    std::optional<std::string> InterruptReason();
    // Why the host will not wait out the interrupt (the shell closes), when it will not.
    std::optional<std::string> InterruptCutShort();
    // The text of the host's "/ok (text)" answer to `question`.
    std::optional<std::string> AskHost(std::string_view question);
    // Kills the engine, tells the host, fails the job and boots a new engine.
    void Fail(const std::string& reason);
    void KillEngine();
    std::string EndedReason();
    bool SendLocked(MessageType type, uint32_t sequence, std::string_view payload);
    void Wake();
    void ResetLocked();
    // Waits while a new engine boots; false when none can run.
    bool WaitReady(std::unique_lock<std::mutex>& lock);
    std::filesystem::path DiskRoot() const;
    void PrepareDisk() const;

    std::mutex lock_;
    std::condition_variable changed_;
    shell::InterpreterStartParams* start_ = nullptr;
    shell::InterpreterInitParams init_{};
    std::string diskPrefix_;
    EngineParams params_;
    std::thread thread_;
    int wake_[2] = {-1, -1};

    pid_t pid_ = -1;
    int fd_ = -1;
    uint64_t generation_ = 0;
    Boot boot_ = Boot::kStopped;
    int failedBoots_ = 0;
    Clock::time_point bootDeadline_{};
    bool stopping_ = false;

    uint32_t nextSequence_ = 0;
    uint32_t acked_ = 0;
    uint32_t done_ = 0;
    bool jobOpen_ = false;
    bool jobFailed_ = false;
    bool interruptPending_ = false;
    Clock::time_point interruptAt_{};
    Clock::time_point lastProgress_{};
    uint64_t markersAsked_ = 0;
    uint64_t markersDone_ = 0;

    // The bands: only the interpreter thread touches them.
    BandRing ring_;
    static constexpr uint32_t kMaxPlanes = kSeparationPlanes;
    shell::RenderedBand bands_[BandRing::kSlots][kMaxPlanes] = {};

    // The plates of the separated page in output order, as planes of the rendered page,
    // and the one being sent; a replay asked for the next plate or the same one again.
    struct Plate {
        std::string name;
        uint32_t plane;
    };
    std::vector<Plate> plates_;
    size_t plate_ = 0;
    // The colorant of each plane of the separated page the engine renders next ("" for a
    // plane no colorant took).
    std::vector<std::string> planeColorants_;
    bool replaying_ = false;
    std::vector<uint8_t> screened_[BandRing::kSlots];
    // The job's screens by colorant ("" for every colorant) and their tiles at the
    // resolution they were made for.
    std::map<std::string, ScreenSpec> screens_;
    std::map<std::string, ThresholdTile> tiles_;
    float tileResolution_[2] = {0, 0};
};

}  // namespace vq::cpsi
