/*
 * Attaches one USB interface for the process and moves data over its command, response, debug and
 * raster pipes. UsbAttachEx opens the device through the match table or the own driver's device
 * table, starts the write thread and picks the transfer mode by product number; the own driver's
 * path needs Dv_Initialize first. UsbWriteFile puts blocks into a ring that the write thread
 * empties, and each block's result comes back through its Slot. Commands, responses and debug
 * bytes run in the caller's thread. UsbShutdown ends the thread before it closes the device. The
 * Dv_* calls at the end open further devices of their own, apart from this shared state.
 */
#include "devaccess/cardport/usb_transport.h"

#include "devaccess/cardport/card_log.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/sim/sim_usb.h"
#include "platform/sync.h"
#include "platform/system_error.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vq::cardport {

namespace p = vq::platform;
using p::UsbStatus;

namespace {

constexpr UsbModel kMatchTable[] = {
    {0x0547, 0x0080, "Cypress EzUSB", false},
    {0x0547, 0x2131, "Cypress EzUSB", false},
    {0x0547, 0x2235, "Cypress EzUSB", false},
    {0x04B4, 0x8613, "Cypress FX2", true},
    {0x1826, 0xA6FA, "marram USB Imager Interface", true},
    {0x1826, 0x0001, "BirchmontUSB for marram", true},
    {0x1826, 0x0002, "BirchmontUSB for halyard", true},
    {0x1826, 0x0003, "BirchmontUSB for Scitex Type 1", true},
    {0x1826, 0x0004, "BirchmontUSB for quillon", true},
    {0x1826, 0x0006, "BirchmontUSB for ballast", true},
    {0x1826, 0x0007, "BirchmontUSB for Sheetlink", true},
    {0x1826, 0x0008, "BirchmontUSB for PIF", true},
    {0x04B4, 0x0082, "Cypress FX2 - Small EEPROM", true},
    {0x1826, 0x000B, "BirchmontUSB for Scitex Type 2", true},
};

// Product 0x000C is listed here and not in the match table, so it can be attached through the own
// driver alone. The bare Cypress controllers are left out, so this path does not open them.
constexpr UsbModel kSupportedTable[] = {
    {0x1826, 0x0001, "BirchmontUSB for marram", true},   {0x1826, 0x0002, "BirchmontUSB for halyard", true},
    {0x1826, 0x0003, "BirchmontUSB for Scitex Type 1", true}, {0x1826, 0x0004, "BirchmontUSB for quillon", true},
    {0x1826, 0x0006, "BirchmontUSB for ballast", true},  {0x1826, 0x0007, "BirchmontUSB for Sheetlink", true},
    {0x1826, 0x0008, "BirchmontUSB for PIF", true},      {0x1826, 0x000B, "BirchmontUSB for Scitex Type 2", true},
    {0x1826, 0x000C, "BirchmontUSB for kestrel", true},
};

// Bit 7 of a USB endpoint address gives the direction: 0x81 and 0x82 bring data in to the host,
// 0x01, 0x04 and 0x06 carry it out.
constexpr uint8_t PIPE_COMMAND = 0x04, PIPE_RESPONSE = 0x82, PIPE_DEBUG_OUT = 0x01, PIPE_DEBUG_IN = 0x81,
                  PIPE_RASTER = 0x06;
constexpr uint32_t ERROR_INVALID_INDEX = 1413;
constexpr uint32_t ERROR_NOT_FOUND = 1248;
constexpr uint32_t ERROR_NOT_INITIALISED = 575;
constexpr size_t kMaxMessage = 4000;
constexpr size_t kReadAhead = 1024;
constexpr int kDeviceTableSize = 4;

// Block and slot are borrowed, not copied. Both must stay valid until the slot's event is set or
// the entry has been dropped from the queue.
struct QueueEntry {
    const uint8_t* block = nullptr;
    uint32_t bytes = 0;
    Slot* slot = nullptr;
};

struct Transport {
    int backend = 0;  // 1 match table, 2 own driver
    bool attached = false;
    int transferMode = 1;
    p::UsbIds ids;
    std::string message;
    std::unique_ptr<p::UsbDevice> device;
    // Write queue, guarded by the write mutex.
    std::timed_mutex writeMutex;
    // A ring: put is the next free place, get the next entry to write, count the entries waiting.
    // UsbWriteFile keeps one place free, and it refuses a ring that was never sized, so the modulo
    // by the queue size never meets zero.
    std::vector<QueueEntry> queue;
    size_t put = 0, get = 0, count = 0;
    p::Event work{false, false};
    p::Event stop{true, false};
    p::Event exited{true, false};
    std::thread thread;
    // True from the moment an entry is taken off the ring until its transfer has ended. It is
    // atomic because usb_writing and UsbShutdown read it without a lock.
    std::atomic<bool> writing{false};
    bool shuttingDown = false;
    // Waits for the block being written to end (usb_drop_queued).
    std::mutex idleLock;
    std::condition_variable idle;
    // Response bytes read but not yet handed out lie from position up to fill; the two being equal
    // means there are none.
    std::array<uint8_t, kReadAhead> readAhead{};
    size_t fill = 0, position = 0;
};

Transport& transport()
{
    static Transport t;
    return t;
}

struct DvTable {
    bool initialised = false;
    std::vector<std::string> names;  // the device table: at most four
    std::string error;
};

DvTable& dv()
{
    static DvTable table;
    return table;
}

std::string device_name(int32_t index)
{
    return "BirchmontUSB" + std::to_string(index);
}

std::vector<p::UsbIds> ids_of(std::span<const UsbModel> table)
{
    std::vector<p::UsbIds> ids;
    for (const UsbModel& m : table)
        ids.push_back({m.vendor, m.product});
    return ids;
}

// Runs until stop is set. A wake by work and the 100 ms timeout both lead into the inner loop,
// which writes entries until the ring is empty, so one signal is enough for several queued blocks.
void write_thread()
{
    Transport& t = transport();
    for (;;) {
        p::WaitableObject* objects[] = {&t.work, &t.stop};
        const uint32_t woke = p::wait_for_multiple_objects(objects, false, 100);
        if (woke == p::WAIT_OBJECT_0 + 1 || t.stop.is_set())
            break;
        for (;;) {
            QueueEntry entry;
            {
                // The mutex is tried in 100 ms slices so that a stop is noticed while somebody
                // else holds it. Leaving that wait without the lock also leaves the inner loop.
                std::unique_lock lock(t.writeMutex, std::defer_lock);
                while (!lock.try_lock_for(std::chrono::milliseconds(100)))
                    if (t.stop.is_set())
                        break;
                if (!lock.owns_lock() || t.count == 0)
                    break;
                entry = t.queue[t.get];
                t.get = (t.get + 1) % t.queue.size();
                --t.count;
                // Set before the mutex is released. Whoever takes the mutex next therefore finds
                // the block either still in the ring or marked as being written, never in between;
                // usb_drop_queued relies on this.
                t.writing = true;
            }
            card_log(4, "UsbWriteFile: Writing buffer of %ld bytes from address 0x%p\n", static_cast<long>(entry.bytes),
                     static_cast<const void*>(entry.block));
            // A transfer may report success and still move fewer bytes than asked. If 512 of 1024
            // bytes went out, done differs from entry.bytes and the slot gets ERROR_GEN_FAILURE.
            uint32_t done = 0;
            const UsbStatus status = t.device->transfer(
                PIPE_RASTER, std::span<uint8_t>(const_cast<uint8_t*>(entry.block), entry.bytes), 0, &done);
            // A write that failed completes its slot with the error: the pump ends the page.
            entry.slot->usbError = status == UsbStatus::Success && done != entry.bytes ? p::ERROR_GEN_FAILURE
                                                                                       : usb_win32_error(status);
            if (entry.slot->usbError != p::ERROR_SUCCESS)
                card_log(1, "UsbWriteFile: write of %ld bytes failed - %s\n", static_cast<long>(entry.bytes),
                         p::usb_status_text(status));
            {
                // The flag is cleared under idleLock so that a waiter in usb_drop_queued cannot
                // test it, miss the notification and then go to sleep.
                std::lock_guard guard(t.idleLock);
                t.writing = false;
            }
            t.idle.notify_all();
            // Signalled last, when usbError is already stored, so whoever wakes on the event reads
            // the final result. From here on the thread does not touch the block or the slot
            // again.
            entry.slot->overlapped.event.set();
        }
    }
    t.exited.set();
}

// The interface through the match table (mode 1).
uint32_t jungo_init(int32_t index)
{
    Transport& t = transport();
    const auto ids = ids_of(kMatchTable);
    std::string why;
    t.device = p::UsbDevice::open(device_name(index), ids, &why);
    if (!t.device) {
        card_log(2, "[cardport]: %s", why.c_str());
        set_usb_message("JungoUsb_Init: No USB device found. Check that the device is connected and restart "
                        "cardcheck().\n");
        return p::ERROR_INVALID_HANDLE;
    }
    t.ids = t.device->ids();
    card_log(3, "CypressDeviceAttach: Received and accepted attach for: VendorID 0x%x, ProductID 0x%x, DeviceHandle 0x%p\n",
             t.ids.vendor, t.ids.product, static_cast<void*>(t.device.get()));
    t.backend = 1;
    return 0;
}

// The interface through the own driver's tables (mode 2).
uint32_t dvusb_init(int32_t index)
{
    Transport& t = transport();
    DvTable& table = dv();
    if (!table.initialised) {
        char text[64];
        std::snprintf(text, sizeof text, "DvUsb: Not initialised - error 0x%08x", ERROR_NOT_INITIALISED);
        set_usb_message(text);
        return ERROR_NOT_INITIALISED;
    }
    // The index is the number within the device name and is looked up by name. It is not a
    // position in the table, unlike the index of Dv_Open.
    const std::string name = device_name(index);
    if (std::find(table.names.begin(), table.names.end(), name) == table.names.end()) {
        set_usb_message("DvUsb_Init: " + name + " is not in the device table");
        return ERROR_INVALID_INDEX;
    }
    const auto ids = ids_of(kSupportedTable);
    std::string why;
    t.device = p::UsbDevice::open(name, ids, &why);
    if (!t.device) {
        char text[64];
        std::snprintf(text, sizeof text, "Dv_OpenADevice: Failed to open device - error %08x",
                      p::ERROR_DEVICE_NOT_CONNECTED);
        set_usb_message(std::string(text) + "\n" + why);
        return p::ERROR_DEVICE_NOT_CONNECTED;
    }
    t.ids = t.device->ids();
    t.backend = 2;
    return 0;
}

void close_backend()
{
    Transport& t = transport();
    t.device.reset();
    t.backend = 0;
}

// Opens a backend and starts the write thread. Mode 1 takes the match table and knows index 0
// only; mode 0 tries that first and falls back to the own driver; other values go straight to the
// own driver. If both tries of mode 0 fail, the message left is that of the second.
uint32_t UsbInit(int32_t index, int32_t* mode)
{
    Transport& t = transport();
    uint32_t result = 0;
    switch (*mode) {
    case 0:
        // For an index other than 0 the 1 is no error number that reaches the caller; it just
        // forces the fallback below.
        result = index == 0 ? jungo_init(index) : 1;
        if (result != 0) {
            close_backend();
            result = dvusb_init(index);
        }
        break;
    case 1:
        if (index != 0) {
            set_usb_message("JungoUsb_Init: No USB device found. Check that the device is connected and restart "
                            "cardcheck().\n");
            result = p::ERROR_INVALID_HANDLE;
        } else {
            result = jungo_init(index);
        }
        break;
    default: result = dvusb_init(index); break;
    }
    if (result != 0) {
        close_backend();
        return result;
    }
    // The events and indexes must be reset before the thread starts: a stop left set by the last
    // shutdown would end the new thread at once. The ring keeps the size that usb_size_queue gave
    // it.
    t.stop.reset();
    t.work.reset();
    t.exited.reset();
    t.writing = false;
    t.shuttingDown = false;
    t.put = t.get = t.count = 0;
    t.fill = t.position = 0;
    t.thread = std::thread(write_thread);
    card_log(3, "UsbInit: Write thread started");
    // An automatic choice is reported back as 1 (match table) or 2 (own driver); a mode the caller
    // fixed is left as it was.
    if (*mode == 0)
        *mode = t.backend;
    return 0;
}

}  // namespace

std::span<const UsbModel> usb_match_table()
{
    return kMatchTable;
}

bool usb_attached()
{
    return transport().attached;
}

bool usb_writing()
{
    return transport().writing;
}

int usb_transfer_mode()
{
    return transport().transferMode;
}

// Statuses without a case of their own become ERROR_GEN_FAILURE, so a failure is never turned into
// ERROR_SUCCESS.
uint32_t usb_win32_error(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Success: return p::ERROR_SUCCESS;
    case UsbStatus::Timeout: return p::ERROR_SEM_TIMEOUT;
    case UsbStatus::Aborted: return p::ERROR_OPERATION_ABORTED;
    case UsbStatus::NoDevice: return p::ERROR_DEVICE_NOT_CONNECTED;
    case UsbStatus::InvalidParameter: return p::ERROR_INVALID_PARAMETER;
    default: return p::ERROR_GEN_FAILURE;
    }
}

// Returns the attached device if there is one and leaves *own untouched. Otherwise a match-table
// device is opened into *own, and the returned pointer lives only as long as *own holds it; it is
// null when the open failed.
p::UsbDevice* usb_device_or_open(int32_t index, std::unique_ptr<p::UsbDevice>* own, std::string* why)
{
    vq::devsim::register_simulated_usb();
    if (p::UsbDevice* device = usb_device())
        return device;
    *own = p::UsbDevice::open(device_name(index), ids_of(kMatchTable), why);
    return own->get();
}

// Null until UsbAttachEx has accepted the product, even though the device is already open by then.
p::UsbDevice* usb_device()
{
    return transport().attached ? transport().device.get() : nullptr;
}

const std::string& usb_message()
{
    return transport().message;
}

void set_usb_message(std::string text)
{
    if (text.size() > kMaxMessage - 1)
        text.resize(kMaxMessage - 1);
    transport().message = std::move(text);
}

// Reorders each 4-byte group in place. Mode 2 reverses it, 11 22 33 44 becoming 44 33 22 11; other
// modes exchange its 16-bit halves, giving 33 44 11 22. One to three bytes left over at the end
// stay as they are: of 10 bytes, 8 are converted. A second call with the same mode restores the
// block.
void usb_convert_block(uint8_t* block, uint32_t bytes, int mode)
{
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        uint8_t* w = block + i;
        if (mode == 2) {
            std::swap(w[0], w[3]);
            std::swap(w[1], w[2]);
        } else {
            std::swap(w[0], w[2]);
            std::swap(w[1], w[3]);
        }
    }
}

// One place of the ring always stays free, so room for n waiting blocks takes n + 1 entries. Zero
// or negative sizes become 1, a ring that accepts nothing. Entries still waiting are forgotten
// without their slots being signalled.
void usb_size_queue(int32_t entries)
{
    Transport& t = transport();
    std::lock_guard lock(t.writeMutex);
    t.queue.assign(static_cast<size_t>(std::max(entries, 1)), QueueEntry{});
    t.put = t.get = t.count = 0;
}

// Queues a block for the write thread and returns at once apart from a wait of up to 1000 ms for
// the mutex. True means accepted, not written: the outcome is in slot->usbError once the slot's
// event is set. After false the slot is not signalled.
bool UsbWriteFile(const uint8_t* block, uint32_t bytes, Slot* slot)
{
    Transport& t = transport();
    std::unique_lock lock(t.writeMutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(1000))) {
        card_log(1, "UsbWriteFile: Failed to get write mutex in 1000 ms\n");
        return false;
    }
    if (t.shuttingDown || !t.attached) {
        card_log(0, "UsbWriteFile: Hey dude, shutting down, don't call me!\n");
        return false;
    }
    // With a ring of 5, a fourth block is taken (3 + 1 < 5) and a fifth waiting one is refused (4
    // + 1 >= 5).
    if (t.count + 1 >= t.queue.size()) {
        card_log(0, "UsbWriteFile: Hey dude, you are out of blocks!\n");
        return false;
    }
    t.queue[t.put] = {block, bytes, slot};
    t.put = (t.put + 1) % t.queue.size();
    ++t.count;
    // Unlocked before the signal so that the woken thread does not run straight into a held mutex.
    lock.unlock();
    t.work.set();
    return true;
}

// Empties the ring, then waits until the block being written has ended. Dropped entries never get
// their events set, so nobody may wait on those slots; the cancelled block still completes its
// slot through the write thread.
void usb_drop_queued()
{
    Transport& t = transport();
    if (!t.attached)
        return;
    {
        std::lock_guard lock(t.writeMutex);
        t.count = 0;
        t.get = t.put;
    }
    std::unique_lock guard(t.idleLock);
    // The cancel is repeated every 100 ms because the flag is raised shortly before the transfer
    // starts, and a cancel that falls into that gap would find nothing to stop.
    while (t.writing) {
        t.device->cancel();
        t.idle.wait_for(guard, std::chrono::milliseconds(100));
    }
}

// Stops the write thread and closes the device; returns 0 in every case. UsbAttachEx also calls it
// for a refused product, when attached is still false, so the thread and not that flag decides
// whether there is something to stop.
int32_t UsbShutdown()
{
    Transport& t = transport();
    if (t.thread.joinable()) {
        std::unique_lock lock(t.writeMutex, std::defer_lock);
        if (lock.try_lock_for(std::chrono::milliseconds(10000))) {
            t.count = 0;
            t.get = t.put;
            // attached stays true until the end of the shutdown, so this flag is what makes
            // UsbWriteFile refuse new blocks meanwhile.
            t.shuttingDown = true;
            lock.unlock();
        }
        if (t.writing) {
            card_log(4, "UsbShutdown: IGNORING pending write. Will it complete?\n");
            t.device->cancel();
        }
        t.stop.set();
        card_log(3, "At UsbShutdown(), WriteThread status(%s)\n", t.exited.is_set() ? "Complete" : "Still running");
        if (p::wait_for_single_object(t.exited, 1000) != p::WAIT_OBJECT_0) {
            card_log(2, "UsbShutdown: Write thread has not exited, retVal=0x%08x\n", p::WAIT_TIMEOUT);
            // The thread is never killed: its transfer is cancelled until it gives up.
            while (p::wait_for_single_object(t.exited, 100) != p::WAIT_OBJECT_0)
                t.device->cancel();
        } else {
            card_log(3, "UsbShutdown: Write thread exited OK\n");
        }
        // The join has to come before close_backend, because the thread uses t.device for its
        // transfers.
        t.thread.join();
    }
    close_backend();
    t.attached = false;
    return 0;
}

// Sends a command frame; 1 on success, 0 on failure. Response bytes already waiting are first
// fetched into the read-ahead buffer for up to 10 ms; a timeout there is the normal case of
// nothing pending and is not logged.
int32_t NX5ApiWrite(const uint8_t* frame, uint32_t length)
{
    Transport& t = transport();
    if (!t.attached || !frame)
        return 0;
    uint32_t got = 0;
    // New bytes are appended behind fill, and a full buffer skips the read. Room comes back when
    // Nx5ApiRead has handed out the last byte and sets both indexes to zero.
    if (t.fill < kReadAhead) {
        const UsbStatus status = t.device->transfer(
            PIPE_RESPONSE, std::span<uint8_t>(t.readAhead.data() + t.fill, kReadAhead - t.fill), 10, &got);
        if (status == UsbStatus::Success)
            t.fill += got;
        else if (status != UsbStatus::Timeout)
            card_log(1, "NX5ApiWrite: ReadAhead Got Error - %s\n", p::usb_status_text(status));
    }
    // Through the match table, old response bytes are thrown away, so the next read starts with
    // what arrives after this command. Through the own driver they stay and are handed out first.
    if (t.backend == 1)
        t.fill = t.position = 0;
    std::vector<uint8_t> bytes(frame, frame + length);
    const UsbStatus status = t.device->transfer(PIPE_COMMAND, bytes, 0, &got);
    if (status != UsbStatus::Success) {
        card_log(1, "NX5ApiWrite: Got Error - %s\n", p::usb_status_text(status));
        return 0;
    }
    return 1;
}

// Hands out one response byte from the read-ahead buffer and goes to the device, for up to 200 ms,
// only when the buffer is used up. A result of 0 means no byte, whether from a timeout, an error
// or a missing device.
int32_t Nx5ApiRead(uint8_t* byte)
{
    Transport& t = transport();
    if (!t.attached || !byte)
        return 0;
    if (t.position >= t.fill) {
        t.fill = t.position = 0;
        uint32_t got = 0;
        // A read that timed out brought nothing: it is no success, whichever the driver mode.
        const UsbStatus status = t.device->transfer(PIPE_RESPONSE, t.readAhead, 200, &got);
        if (status != UsbStatus::Success) {
            card_log(3, "Nx5ApiRead: Got Error - %s\n", p::usb_status_text(status));
            return 0;
        }
        t.fill = got;
    }
    // A transfer can succeed with no bytes at all; then there is still nothing to hand out.
    if (t.position >= t.fill)
        return 0;
    *byte = t.readAhead[t.position++];
    if (t.position >= t.fill)
        t.fill = t.position = 0;
    return 1;
}

// Builds the device table from the names with numbers 0 to 9 that have a configuration. Gaps close
// up: with only 2 and 5 set up, they take positions 0 and 1. Once it has succeeded, further calls
// return 0 without looking again until Dv_Uninitialize; when nothing was found, the next call
// searches anew.
uint32_t Dv_Initialize()
{
    DvTable& table = dv();
    if (table.initialised)
        return 0;
    table.names.clear();
    for (int32_t n = 0; n <= 9; ++n) {
        p::DeviceConfig config;
        std::string why;
        if (!p::read_device_config(device_name(n), &config, &why))
            continue;
        if (table.names.size() < kDeviceTableSize)
            table.names.push_back(config.name);
        else
            card_log(1, "Dv_GetDevicePaths: %s left out: the device table has %d entries", config.name.c_str(),
                     kDeviceTableSize);
    }
    if (table.names.empty()) {
        table.error = "Dv_GetDevicePaths: no BirchmontUSB interface is set up in the device map";
        return ERROR_NOT_FOUND;
    }
    table.initialised = true;
    return 0;
}

// Clears the names and the error text as well. Devices opened with Dv_Open belong to their callers
// and stay open.
void Dv_Uninitialize()
{
    dv() = DvTable{};
}

uint32_t Dv_GetDeviceCount()
{
    return static_cast<uint32_t>(dv().names.size());
}

const std::string& Dv_GetErrorText()
{
    return dv().error;
}

// The text belongs to the table and must not be freed; null when the pair of numbers is not
// listed.
const char* usb_description(std::span<const UsbModel> table, p::UsbIds ids)
{
    for (const UsbModel& m : table)
        if (m.vendor == ids.vendor && m.product == ids.product)
            return m.description;
    return nullptr;
}

// Opens a device by its position in the table, independently of the one UsbAttachEx holds. *device
// is replaced only on success; on failure the reason is in Dv_GetErrorText.
uint32_t Dv_Open(uint32_t index, std::unique_ptr<DvDevice>* device)
{
    DvTable& table = dv();
    if (!table.initialised) {
        table.error = "Dv_Open: the layer is not initialised";
        return ERROR_NOT_INITIALISED;
    }
    if (index >= table.names.size()) {
        table.error = "Dv_Open: no device " + std::to_string(index) + " in the device table";
        return ERROR_INVALID_INDEX;
    }
    vq::devsim::register_simulated_usb();
    auto opened = std::make_unique<DvDevice>();
    std::string why;
    opened->device = p::UsbDevice::open(table.names[index], ids_of(kSupportedTable), &why);
    if (!opened->device) {
        table.error = "Dv_OpenADevice: Failed to open device - " + why;
        return p::ERROR_DEVICE_NOT_CONNECTED;
    }
    opened->description = usb_description(kSupportedTable, opened->device->ids());
    *device = std::move(opened);
    return 0;
}

void Dv_Close(std::unique_ptr<DvDevice>* device)
{
    device->reset();
}

uint32_t Dv_GetDeviceDescription(const DvDevice& device, const char** text)
{
    *text = device.description;
    return 0;
}

uint32_t Dv_DebugRead(DvDevice& device, uint8_t* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms)
{
    *count = 0;
    const UsbStatus status = device.device->transfer(PIPE_DEBUG_IN, std::span<uint8_t>(buffer, size), timeout_ms, count);
    // A timeout counts as success here, so the caller must look at *count to learn whether
    // anything came.
    return status == UsbStatus::Success || status == UsbStatus::Timeout ? 0 : usb_win32_error(status);
}

uint32_t Dv_DebugWrite(DvDevice& device, const uint8_t* bytes, uint32_t size, uint32_t* count)
{
    // The pipe transfer takes a span of writable bytes, so the caller's const data is copied
    // first.
    std::vector<uint8_t> data(bytes, bytes + size);
    *count = 0;
    const UsbStatus status = device.device->transfer(PIPE_DEBUG_OUT, data, 0, count);
    return status == UsbStatus::Success ? 0 : usb_win32_error(status);
}

void Dv_Cancel(DvDevice& device)
{
    device.device->cancel();
}

}  // namespace vq::cardport

using namespace vq::cardport;

extern "C" {

// Returns 0 when attached and -1 otherwise. A call while already attached is refused before the
// message buffer or *mode is touched. On later failures the buffer gets the message text, and
// *mode may already hold the backend that was tried.
int32_t UsbAttachEx(int32_t index, char* message, int32_t size, int32_t* mode)
{
    Transport& t = transport();
    if (t.attached)
        return -1;
    vq::devsim::register_simulated_usb();
    t.ids = {};
    t.message.clear();
    // A null mode is treated as 0, the automatic choice, and the backend found is then not
    // reported.
    int32_t scratch = 0;
    if (!mode)
        mode = &scratch;
    const uint32_t result = index < 0 ? ERROR_INVALID_INDEX : UsbInit(index, mode);
    if (!t.message.empty())
        card_log(7, "[cardport]: %s", t.message.c_str());
    const auto hand_back = [&] {
        if (message && size > 0) {
            // Cuts the text to fit and always ends it: with size 10, a 60-character message gives
            // 9 characters and the terminator.
            const size_t n = std::min(t.message.size(), static_cast<size_t>(size - 1));
            std::memcpy(message, t.message.data(), n);
            message[n] = '\0';
        }
        return -1;
    };
    if (result != 0)
        return hand_back();
    // The product number alone fixes the value usb_transfer_mode returns. Match-table entries
    // without a case here, 0xA6FA among them, are opened and then refused.
    switch (t.ids.product) {
    case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x0006: case 0x0007: case 0x000B: case 0x000C:
        t.transferMode = 2;
        break;
    case 0x0008: t.transferMode = 1; break;
    default: {
        // Not an imaging interface (a bare controller): it is let go again.
        char text[96];
        std::snprintf(text, sizeof text, "UsbAttachEx: product 0x%04x takes no output blocks", t.ids.product);
        set_usb_message(text);
        card_log(1, "[cardport]: %s", text);
        // UsbInit has already started the write thread, so closing the device is not enough:
        // assigning a new std::thread over a running one at the next attach would end the process.
        UsbShutdown();
        return hand_back();
    }
    }
    // Set last, since the read, write and debug calls take this flag as the sign that the device
    // may be used.
    t.attached = true;
    return 0;
}

// Attaches index 0 with the automatic choice and returns the backend, 1 or 2, or -1 on failure.
int32_t UsbAttach(char* message, int32_t size)
{
    int32_t mode = 0;
    return UsbAttachEx(0, message, size, &mode) < 0 ? -1 : mode;
}

int32_t UsbDetach()
{
    UsbShutdown();
    return 0;
}

// Returns the number of bytes the device took, which may be fewer than length; 0 also stands for
// bad arguments and errors.
int32_t DebugWrite(const uint8_t* bytes, int32_t length)
{
    Transport& t = transport();
    if (!t.attached || !bytes || length <= 0)
        return 0;
    std::vector<uint8_t> data(bytes, bytes + length);
    uint32_t got = 0;
    const UsbStatus status = t.device->transfer(PIPE_DEBUG_OUT, data, 0, &got);
    if (status != UsbStatus::Success) {
        card_log(1, "DebugWrite: Got Error: %s\n", vq::platform::usb_status_text(status));
        return 0;
    }
    return static_cast<int32_t>(got);
}

// Waits up to 50 ms. Unlike Dv_DebugRead, it gives the same 0 for a timeout and for an error; only
// the log tells them apart.
int32_t DebugRead(uint8_t* buffer, int32_t length)
{
    Transport& t = transport();
    if (!t.attached || !buffer || length <= 0)
        return 0;
    uint32_t got = 0;
    const UsbStatus status =
        t.device->transfer(PIPE_DEBUG_IN, std::span<uint8_t>(buffer, static_cast<size_t>(length)), 50, &got);
    if (status != UsbStatus::Success) {
        card_log(3, "DebugRead: Got Error - %s\n", vq::platform::usb_status_text(status));
        return 0;
    }
    return static_cast<int32_t>(got);
}

}  // extern "C"
