/*
 * Simulates a USB interface in two layers. A Controller per unit holds the download state, the
 * request log and the bulk gate, and outlives the opens; a SimUsbInterface per open routes pipe
 * transfers to the simulated card and keeps the answers still to be read. open_sim_usb checks the
 * profile, the fault script and the ids, then configures the card and the controller before it
 * builds the interface. Control requests end in the controller, while raster blocks pass its gate
 * on their way to the card. The two layers have separate locks, so cancel() can reach a raster
 * block that waits with the interface's lock held.
 */
#include "devaccess/sim/sim_usb.h"

#include "devaccess/sim/sim_devices.h"
#include "devaccess/usbloader/usb_loader.h"
#include "platform/system_error.h"
#include "platform/usb/usb_device.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace vq::devsim {

namespace p = vq::platform;
using p::UsbStatus;

namespace {

constexpr uint8_t REQUEST_INTERNAL = 0xA0;
constexpr uint8_t REQUEST_EXTERNAL = 0xA3;
constexpr uint8_t REQUEST_VERSION = 0xBB;
// The 8051's 64 KiB of external data addresses, of which the controller's memory is a part.
constexpr uint32_t ADDRESS_SPACE = 0x10000;
constexpr uint8_t PIPE_COMMAND = 0x04, PIPE_RESPONSE = 0x82, PIPE_DEBUG_OUT = 0x01, PIPE_DEBUG_IN = 0x81,
                  PIPE_RASTER = 0x06;

class Controller {
public:
    // Runs at each open. Memory, CPU state and logs carry over, while the fault counters restart
    // and an unplugged device is back.
    void configure(const Profile& profile, const std::vector<Fault>& faults)
    {
        std::lock_guard guard(lock_);
        profile_ = profile;
        faults_.clear();
        for (const Fault& f : faults)
            if (f.kind == FaultKind::UsbStall || f.kind == FaultKind::Unplug)
                faults_.push_back(f);
        state_.unplugged = false;
        transfers_ = 0;
        per_request_.clear();
        // Zeroes fill what is missing; memory already at full size, from an earlier open or
        // set_memory, keeps its contents.
        state_.memory.resize(ADDRESS_SPACE, 0);
    }

    // The request is logged before take() judges it, so refused ones appear in requests; a
    // transfer is recorded after a success, with the state it left behind.
    UsbStatus control(const p::UsbSetup& setup, std::span<uint8_t> data, uint32_t* transferred)
    {
        std::lock_guard guard(lock_);
        state_.requests.push_back(setup.request);
        const UsbStatus status = take(setup, data, transferred);
        if (status == UsbStatus::Success) {
            const bool cpu = setup.request == REQUEST_INTERNAL && setup.value == cpu_control_register();
            state_.transfers.push_back({setup.request, setup.value, static_cast<uint32_t>(data.size()), cpu,
                                        state_.held, state_.loader_running, state_.installed});
        }
        return status;
    }

    // Expects lock_ to be held by control(). Faults come first, then the CPU control register,
    // memory writes and the version request; a request that matches none of them stalls.
    UsbStatus take(const p::UsbSetup& setup, std::span<uint8_t> data, uint32_t* transferred)
    {
        if (state_.unplugged)
            return UsbStatus::NoDevice;
        // Counts from 0 per request code, refused requests included: a stall fault with after = 2
        // hits the third request of its code.
        const uint32_t nth = per_request_[setup.request]++;
        for (const Fault& f : faults_) {
            // With after = 3, three requests get past the fault checks and the fourth finds the
            // device gone. Requests that a stall fault ended do not count towards this.
            if (f.kind == FaultKind::Unplug && transfers_ >= f.after) {
                state_.unplugged = true;
                return UsbStatus::NoDevice;
            }
            if (f.kind == FaultKind::UsbStall && f.request == setup.request && f.after == nth)
                return UsbStatus::Stall;
        }
        ++transfers_;
        const uint32_t address = setup.value;
        const uint32_t cpucs = cpu_control_register();
        if (setup.request_type == 0x40 && setup.request == REQUEST_INTERNAL && address == cpucs && data.size() == 1) {
            const bool hold = data[0] & 1;
            if (hold) {
                // A second hold in a row must not overwrite this, because the first one has
                // already cleared loader_running.
                if (!state_.held)
                    loader_at_hold_ = state_.loader_running;
                state_.loader_running = false;
            } else if (state_.held) {
                // The CPU starts at 0: with the loader's code there it runs the loader (which
                // then answers 0xA3 and 0xBB); after a pass while the loader ran, the new firmware.
                const auto code = usbloader::loader_code(profile_.usb_fx2);
                const bool loader = state_.memory.size() >= code.size() &&
                                    std::equal(code.begin(), code.end(), state_.memory.begin());
                state_.loader_running = loader;
                // Example: hold, write the loader at 0, release, and the loader runs; hold again,
                // write other code over it with 0xA0, release, and installed becomes true. Without
                // the loader running before the hold, the same release leaves it false.
                state_.installed = !loader && loader_at_hold_;
            }
            state_.held = hold;
            *transferred = 1;
            return UsbStatus::Success;
        }
        if (setup.request_type == 0x40 && (setup.request == REQUEST_INTERNAL || setup.request == REQUEST_EXTERNAL)) {
            // The two writes need opposite CPU states: the core serves 0xA0 while the CPU is held,
            // but 0xA3 is served by the loader's code, which has to be running.
            const bool allowed = setup.request == REQUEST_INTERNAL ? state_.held : state_.loader_running && !state_.held;
            if (!allowed || !reaches(setup.request, address, data.size()))
                return UsbStatus::Stall;
            std::copy(data.begin(), data.end(), state_.memory.begin() + address);
            // A write after the release makes the earlier result stale, so installed has to be
            // earned again by another release.
            state_.installed = false;
            *transferred = static_cast<uint32_t>(data.size());
            return UsbStatus::Success;
        }
        // Code in the CPU answers this request, so a held CPU stalls it. The version goes in the
        // second byte, the first is 0.
        if (setup.request_type == 0xC0 && setup.request == REQUEST_VERSION && data.size() == 2 && !state_.held) {
            data[0] = 0;
            data[1] = state_.loader_running ? usbloader::LOADER_VERSION : profile_.usb_version;
            *transferred = 2;
            return UsbStatus::Success;
        }
        return UsbStatus::Stall;
    }

    uint16_t cpu_control_register() const { return profile_.usb_fx2 ? 0xE600 : 0x7F92; }

    // Whether a write of `size` bytes from `address` lands in memory: the core's 0xA0 reaches
    // the internal program and data memory; the loader's 0xA3 (its MOVX) that and the external
    // memory, where the chip's own registers and endpoint buffers do not answer instead
    // (EZ-USB 0x7B40-0x7FFF, FX2 0xE000-0xFFFF).
    bool reaches(uint8_t request, uint32_t address, size_t size) const
    {
        const uint32_t own_begin = profile_.usb_fx2 ? 0xE000 : 0x7B40;
        const uint32_t own_end = profile_.usb_fx2 ? 0x10000 : 0x8000;
        // Checked byte by byte, so a block that straddles a boundary is refused whole, before
        // anything is copied. On an FX2 whose internal memory ends below 0xE000, two bytes at
        // 0xDFFF fail on the second one.
        for (uint64_t a = address; a < uint64_t{address} + size; ++a) {
            if (a < profile_.usb_memory)
                continue;
            const bool external = a >= profile_.usb_external_begin && a < profile_.usb_external_end &&
                                  (a < own_begin || a >= own_end);
            if (request != REQUEST_EXTERNAL || !external)
                return false;
        }
        return true;
    }

    // A raster block, after the gate.
    UsbStatus wait_gate()
    {
        std::unique_lock guard(lock_);
        // The wait compares against the count at its start, so a cancel ends the blocks waiting
        // now and leaves no flag behind that would abort the next one.
        const uint64_t generation = cancels_;
        gate_changed_.wait(guard, [&] { return !gate_closed_ || cancels_ != generation; });
        if (cancels_ != generation)
            return UsbStatus::Aborted;
        // Looked at again after the wait, since a control request may have unplugged the device
        // meanwhile.
        return state_.unplugged ? UsbStatus::NoDevice : UsbStatus::Success;
    }

    void set_gate(bool closed)
    {
        std::lock_guard guard(lock_);
        gate_closed_ = closed;
        gate_changed_.notify_all();
    }

    // Ends the transfers waiting now; later ones go ahead.
    void cancel()
    {
        std::lock_guard guard(lock_);
        ++cancels_;
        gate_changed_.notify_all();
    }

    bool unplugged()
    {
        std::lock_guard guard(lock_);
        return state_.unplugged;
    }

    UsbControllerState state()
    {
        std::lock_guard guard(lock_);
        return state_;
    }

    // Shorter contents are padded and longer ones cut to 64 KiB, because take() indexes this
    // memory by address. The CPU state and installed stay as they were.
    void set_memory(std::vector<uint8_t> memory)
    {
        std::lock_guard guard(lock_);
        state_.memory = std::move(memory);
        state_.memory.resize(ADDRESS_SPACE, 0);
    }

private:
    std::mutex lock_;
    std::condition_variable gate_changed_;
    Profile profile_;
    std::vector<Fault> faults_;
    UsbControllerState state_;
    uint32_t transfers_ = 0;
    std::map<uint8_t, uint32_t> per_request_;
    bool loader_at_hold_ = false;
    bool gate_closed_ = false;
    uint64_t cancels_ = 0;
};

// Guards the table of controllers, not their contents; controllers() itself takes no lock, so its
// callers hold this one.
std::mutex g_usb_lock;
std::map<std::string, std::shared_ptr<Controller>, std::less<>>& controllers()
{
    static std::map<std::string, std::shared_ptr<Controller>, std::less<>> table;
    return table;
}

// Makes the controller on first use. Sharing ownership lets an open interface keep its controller
// after forget_usb_controllers() has emptied the table; a later call for that unit then gets a new
// one.
std::shared_ptr<Controller> controller_for(std::string_view unit)
{
    std::lock_guard guard(g_usb_lock);
    auto it = controllers().find(unit);
    if (it == controllers().end())
        it = controllers().emplace(std::string(unit), std::make_shared<Controller>()).first;
    return it->second;
}

// Unread response and debug bytes belong to the open and are gone with it, unlike the controller's
// state. The constructor and destructor pair the card's opened and closed calls.
class SimUsbInterface : public p::UsbBackend {
public:
    SimUsbInterface(std::shared_ptr<SimCard> card, std::shared_ptr<Controller> controller, const Profile& profile)
        : card_(std::move(card)), controller_(std::move(controller)), ids_{profile.usb_vendor, profile.usb_product},
          halves_(profile.usb_product == 0x0008)
    {
        card_->device_opened();
    }
    ~SimUsbInterface() override { card_->device_closed(); }

    p::UsbIds ids() const override { return ids_; }

    UsbStatus control(const p::UsbSetup& setup, std::span<uint8_t> data, uint32_t, uint32_t* transferred) override
    {
        *transferred = 0;
        return controller_->control(setup, data, transferred);
    }

    // The lock is kept for the whole transfer, so while a raster block waits at the gate the other
    // pipes wait too. The time limit is not used.
    UsbStatus transfer(uint8_t pipe, std::span<uint8_t> data, uint32_t, uint32_t* transferred) override
    {
        *transferred = 0;
        if (controller_->unplugged())
            return UsbStatus::NoDevice;
        std::lock_guard guard(lock_);
        switch (pipe) {
        case PIPE_RASTER: return raster(data, transferred);
        case PIPE_COMMAND: {
            // The frame's first two bytes determine the length it must have; a one-byte frame
            // passes 0 for the second.
            if (data.empty() || data.size() != command_frame_length(data[0], data.size() > 1 ? data[1] : 0))
                return UsbStatus::Stall;
            const int status = card_->command(data);
            if (status != NO_ANSWER) {
                // The status byte goes in ahead of the response bytes, which are drained here at
                // once. After NO_ANSWER nothing is queued, so a read with no older bytes left
                // times out.
                response_.push_back(static_cast<uint8_t>(status));
                for (uint8_t b = 0; card_->read_response_byte(&b);)
                    response_.push_back(b);
            }
            *transferred = static_cast<uint32_t>(data.size());
            return UsbStatus::Success;
        }
        case PIPE_DEBUG_OUT:
            debug_.insert(debug_.end(), data.begin(), data.end());
            *transferred = static_cast<uint32_t>(data.size());
            return UsbStatus::Success;
        case PIPE_RESPONSE:
        case PIPE_DEBUG_IN: {
            auto& fifo = pipe == PIPE_RESPONSE ? response_ : debug_;
            // Times out immediately instead of waiting for data.
            if (fifo.empty())
                return UsbStatus::Timeout;
            // A short buffer takes the front and leaves the rest: of 5 queued bytes, a 2-byte read
            // leaves 3 for the next.
            const size_t n = std::min(fifo.size(), data.size());
            std::copy_n(fifo.begin(), n, data.begin());
            fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n));
            *transferred = static_cast<uint32_t>(n);
            return UsbStatus::Success;
        }
        default: return UsbStatus::Stall;
        }
    }

    void cancel() override { controller_->cancel(); }

private:
    UsbStatus raster(std::span<uint8_t> data, uint32_t* transferred)
    {
        if (data.size() % 4 != 0)
            return UsbStatus::Stall;
        if (const UsbStatus gate = controller_->wait_gate(); gate != UsbStatus::Success)
            return gate;
        // The firmware puts the words back in the card's byte order.
        std::vector<uint8_t> block(data.begin(), data.end());
        // Bytes 1 2 3 4 become 3 4 1 2 when halves are exchanged, otherwise 4 3 2 1. The swap
        // works on a copy, so the caller's buffer stays as it was.
        for (size_t i = 0; i < block.size(); i += 4) {
            if (halves_) {
                std::swap(block[i], block[i + 2]);
                std::swap(block[i + 1], block[i + 3]);
            } else {
                std::swap(block[i], block[i + 3]);
                std::swap(block[i + 1], block[i + 2]);
            }
        }
        card_->write_queued(static_cast<uint32_t>(block.size()));
        // On failure the transferred count stays at the 0 that transfer() set.
        if (card_->write(block) != p::ERROR_SUCCESS)
            return UsbStatus::IoError;
        *transferred = static_cast<uint32_t>(data.size());
        return UsbStatus::Success;
    }

    std::mutex lock_;
    std::shared_ptr<SimCard> card_;
    std::shared_ptr<Controller> controller_;
    p::UsbIds ids_;
    bool halves_;
    std::deque<uint8_t> response_, debug_;
};

// Model, fault script and ids are checked before the unit's shared card and controller are
// touched, so an open refused for one of these leaves their state alone.
std::unique_ptr<p::UsbBackend> open_sim_usb(const p::DeviceConfig& config, std::span<const p::UsbIds> matches,
                                            std::string* message)
{
    Profile profile;
    std::vector<Fault> faults;
    std::string error;
    if (!find_profile(config.model, &profile, &error) || !parse_fault_script(config.faults, &faults, &error)) {
        *message = "device " + config.name + " (" + p::device_key_text(config.name) + "): " + error;
        return nullptr;
    }
    const bool match = std::any_of(matches.begin(), matches.end(), [&](const p::UsbIds& m) {
        return m.vendor == profile.usb_vendor && m.product == profile.usb_product;
    });
    if (!match) {
        char ids[32];
        std::snprintf(ids, sizeof ids, "0x%04x/0x%04x", profile.usb_vendor, profile.usb_product);
        *message = "device " + config.name + ": the simulated interface " + ids + " is not one this caller takes";
        return nullptr;
    }
    const std::string unit = unit_of_device(config.name, config.path);
    auto card = card_for_unit(unit);
    if (!card->configure(config.name, config.model, config.faults, config.film_folder, &error)) {
        *message = "device " + config.name + " (" + p::device_key_text(config.name) + "): " + error;
        return nullptr;
    }
    auto controller = controller_for(unit);
    controller->configure(profile, faults);
    return std::make_unique<SimUsbInterface>(std::move(card), std::move(controller), profile);
}

}  // namespace

// Returns a copy. A unit that was not used before gets a fresh controller, whose memory is empty
// until an open or set_usb_controller_memory sizes it.
UsbControllerState usb_controller_state(std::string_view unit)
{
    return controller_for(unit)->state();
}

void set_usb_controller_memory(std::string_view unit, std::vector<uint8_t> memory)
{
    controller_for(unit)->set_memory(std::move(memory));
}

// The gate belongs to the unit and configure() leaves it alone, so it can be closed before an open
// and stays closed across opens.
void set_usb_bulk_gate(std::string_view unit, bool closed)
{
    controller_for(unit)->set_gate(closed);
}

void register_simulated_usb()
{
    static std::once_flag once;
    std::call_once(once, [] { p::register_usb_backend(SIM_BACKEND, {open_sim_usb, true}); });
}

void forget_usb_controllers()
{
    std::lock_guard guard(g_usb_lock);
    controllers().clear();
}

}  // namespace vq::devsim
