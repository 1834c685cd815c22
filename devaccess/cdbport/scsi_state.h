// cdbport's process-wide state: one recorder open and one page in progress at a time, all
// on the plug-in's thread (the harness calls a plug-in under its lock).
#pragma once

#include "devaccess/cdbport/scsi_records.h"
#include "devaccess/output_driver.h"
#include "platform/device.h"
#include "platform/scsi_generic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vq::cdbport {

using devaccess::DRV_NO_MEMORY;
using devaccess::DRV_START_FAILED;
using devaccess::DRV_WRITE_FAULT;

// Results of cdbport beyond the interface's.
enum ScsiResult : int32_t {
    SCSI_OLD_SYSTEM = 14,
    SCSI_NO_DEVICE = 15,
    SCSI_NO_EVENT = 16,
    SCSI_WRITE_TIMEOUT = 17,
    SCSI_NOT_OPEN = 18,
};

struct Block {
    uint8_t* data = nullptr;
    platform::DeviceOverlapped overlapped;
    uint32_t fill = 0;
    uint32_t capacity = 0;
};

struct Page {
    bool negate = false;
    uint8_t pre = 0, top = 0, left = 0, right = 0, bottom = 0, post = 0;
    int32_t left8 = 0, right8 = 0, image8 = 0, line = 0, stride = 0;
    int32_t padBytes = 0;
    uint32_t padMask = 0;
    uint32_t blockSize = 0, blockCount = 0;
    std::unique_ptr<uint8_t[]> ring;
    std::unique_ptr<Block[]> blocks;
    uint32_t fillIndex = 0, oldest = 0, inFlight = 0;
    uint64_t queued = 0, total = 0;
    const uint8_t* source = nullptr;
    int32_t linesTaken = 0, nextBand = 0;
    bool firstTaken = false, finalFlush = false, endPlate = false;
};

struct ScsiState {
    devaccess::DriverLogFunction log = nullptr;
    uint32_t threshold = 0;
    uint32_t traceMask = 0;
    std::string tracePath = "Scsi.log";
    devaccess::PluginContext* context = nullptr;
    devaccess::PageImageParams* params = nullptr;  // the caller's record, kept for the page
    bool direct = false;
    uint32_t interfaceVersion = 0;
    platform::IoScsiCapabilities caps{};
    bool prePress = false, crosfield = false, creo = false;
    // Counters kept from one open to the next.
    uint32_t busyRetries = 0, whiteLines = 0;
    bool whitePending = false, blockWritten = false;
    uint64_t lastWriteMs = 0;
    uint64_t busySinceMs = 0;  // the held direct write's first busy answer; 0: none
    uint32_t units512 = 0;
    uint32_t busyDeadlineMs = 60000;
    // The warming-up answer to the last open's Standard Inquiry, told to the log; 0: none.
    uint32_t notReadyTold = 0;
    // Recorder records of the process.
    RecorderCapabilities capabilities{};
    bool capabilitiesRead = false;
    Imposition imposition;
    uint32_t pageBlockCount = 0;
    // Declared ahead of the recorder, so that it closes (and lets go of them) first.
    std::vector<uint8_t> commandBuffer;
    std::vector<uint8_t> singleData;
    platform::DeviceOverlapped singleWrite;
    bool singlePending = false;
    std::unique_ptr<Page> page;
    std::unique_ptr<platform::Device> recorder;
    // A recorder warming up at its page's open, held for the page's next ask (a recorder
    // opened afresh would start its answers over); the name it was opened by.
    std::unique_ptr<platform::Device> warming;
    std::string warmingName;
};

ScsiState& state();

// The operator log (levelled, 255 characters a line) and the trace "Scsi.log".
void scsi_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(uint32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dump(uint32_t mask, const void* data, size_t size);
// "[ERROR]: <system text>" for an error.
void log_system_text(int level, uint32_t error);

uint64_t tick_ms();
// A driver control on the open recorder: 0 or the driver's error.
uint32_t driver_control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                        uint32_t* returned);
// What a call returns for a driver's error: its low 24 bits.
inline int32_t low24(uint32_t e) { return int32_t(e & 0xFFFFFF); }
// One write outside the ring from cdbport's own copy, waited for in steps of 10 ms up to
// `steps`: 0, 13 or 17.
int32_t single_write(const void* data, uint32_t size, uint32_t steps);
// Lines of blank media: the driver's skip for more than 99, else that many zero lines
// written; a recorder busy longer than one 50 ms step ends it with the busy error.
int32_t skip_lines(uint32_t count, uint32_t* done);
void release_page();
// An INQUIRY into a buffer: 0 or the driver's error.
uint32_t inquiry(uint8_t page, bool evpd, uint8_t* buffer, uint32_t size, uint32_t* returned);
// The capability tables (0xC9, then 0xD9 when the first says so) into the process's record,
// traced under `traceHeader`; 0 or the failed read's error.
uint32_t read_capabilities(const char* traceHeader);

// Tests: how long a busy recorder is waited for.
void set_busy_deadline_ms(uint32_t ms);

}  // namespace vq::cdbport
