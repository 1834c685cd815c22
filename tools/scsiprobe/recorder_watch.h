// The recorder status tools' watch over one recorder: the poll on each 500 ms tick, sharing
// the recorder with the SCSI output plug-in through the named mutex "DorvanePrintMutex"
// without ever waiting for it (a busy mutex is handed to the worker thread, which reads the
// engine pages once it is free), and the fields the window shows. What is read and shown
// is each tool's own (ProbeWatch here, enginereport's EngineWatch).
#pragma once

#include "platform/named_mutex.h"
#include "platform/sync.h"
#include "tools/devif/recorder_errors.h"
#include "tools/devif/recorder_port.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::scsiprobe {

inline constexpr const char* PRINT_MUTEX = "DorvanePrintMutex";

struct MessageBox {
    std::string text, caption;
};

// Field name to the text shown.
using Fields = std::map<std::string, std::string>;

class RecorderWatch {
public:
    RecorderWatch(std::string device, int ticks, int units);
    virtual ~RecorderWatch();

    // Opens the recorder, the mutex and the events and starts the worker; the boxes to show
    // (the "no recorder" box clears *start_copies).
    std::vector<MessageBox> start(bool* start_copies);
    // Ends the worker (it may be waiting for the mutex) and lets go of everything; the
    // derived watch calls it first in its destructor.
    void stop();

    // One timer tick: true when a poll ran.
    bool tick();
    // The next tick polls.
    void poll_next_tick() { counter_ = ticks_; }
    void set_units(int units) { units_ = units; }
    int units() const { return units_; }
    const Fields& fields() const { return fields_; }
    const std::string& device() const { return device_; }
    // Messages of failed mutex releases since the last call.
    std::vector<std::string> take_messages();

protected:
    // Under the mutex: the reads of a poll ending with test unit ready; 0 or the first
    // failure's result.
    virtual uint32_t read_locked() = 0;
    // The worker's read, once it has the mutex.
    virtual void read_for_worker() = 0;
    // After the mutex: the fields from the pages and the inquiries.
    virtual void show() = 0;
    // "Ready" for 0, else the error text of the result; and the status while the plug-in
    // holds the recorder.
    virtual std::string status_text(uint32_t result) const = 0;
    virtual std::string transferring_text() const { return "Transferring"; }

    devif::RecorderPort recorder_;
    Fields fields_;
    int units_;

private:
    void poll();
    void worker();
    void note(const char* message);

    std::string device_;
    int ticks_;
    int counter_ = 0;
    std::unique_ptr<platform::NamedMutex> mutex_;
    platform::CriticalSection section_;
    std::unique_ptr<platform::Event> busy_, close_;
    std::thread worker_;
    std::vector<std::string> messages_;
    std::mutex messages_lock_;
};

// scsiprobe's reads and fields: status, channel, material width and length, punch, mode.
class ProbeWatch : public RecorderWatch {
public:
    using RecorderWatch::RecorderWatch;
    ~ProbeWatch() override { stop(); }

protected:
    uint32_t read_locked() override;
    void read_for_worker() override;
    void show() override;
    std::string status_text(uint32_t result) const override;

private:
    uint8_t page_[256] = {}, second_page_[256] = {};
};

// Tenths of a millimetre as the units show them: "%.1fmm" or "%.1fin".
std::string length_text(uint32_t tenths_mm, int units);
uint32_t be32(const uint8_t* bytes);

}  // namespace vq::scsiprobe
