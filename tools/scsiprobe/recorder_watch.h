// scsiprobe's watch over one recorder: the poll on each 500 ms tick, sharing the recorder
// with the SCSI output plug-in through the named mutex "DorvanePrintMutex" without ever
// waiting for it (a busy mutex is handed to the worker thread, which reads page 0x23 once
// it is free), and the fields the window shows.
#pragma once

#include "platform/named_mutex.h"
#include "platform/sync.h"
#include "tools/devif/recorder_errors.h"
#include "tools/devif/recorder_port.h"

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vq::scsiprobe {

inline constexpr const char* PRINT_MUTEX = "DorvanePrintMutex";

struct ProbeFields {
    std::string status, channel, width, length, punch, mode;
};

struct MessageBox {
    std::string text, caption;
};

class RecorderWatch {
public:
    RecorderWatch(std::string device, int ticks, int units);
    // Ends the worker (it may be waiting for the mutex) and lets go of everything.
    ~RecorderWatch();

    // Opens the recorder, the mutex and the events and starts the worker; the boxes to show
    // (the "no recorder" box clears *start_copies).
    std::vector<MessageBox> start(bool* start_copies);

    // One timer tick: true when a poll ran.
    bool tick();
    // The next tick polls.
    void poll_next_tick() { counter_ = ticks_; }
    void set_units(int units) { units_ = units; }
    int units() const { return units_; }
    const ProbeFields& fields() const { return fields_; }
    const std::string& device() const { return device_; }
    // Messages of failed mutex releases since the last call.
    std::vector<std::string> take_messages();

private:
    void poll();
    void show_inquiries();
    void worker();

    std::string device_;
    int ticks_, units_;
    int counter_ = 0;
    devif::RecorderPort recorder_;
    std::unique_ptr<platform::NamedMutex> mutex_;
    platform::CriticalSection section_;
    std::unique_ptr<platform::Event> busy_, close_;
    std::thread worker_;
    std::array<uint8_t, 256> page_{}, second_page_{};
    ProbeFields fields_;
    std::vector<std::string> messages_;
    std::mutex messages_lock_;
};

// Tenths of a millimetre as the units show them: "%.1fmm" or "%.1fin".
std::string length_text(uint32_t tenths_mm, int units);

}  // namespace vq::scsiprobe
