/*
 * Puts the platform's device interface in front of SimCard. Opening a device turns its name into a
 * role and finds the card of its unit in a process-wide table, so the command and data devices of
 * a pair work on one shared state. The device object handed back keeps no state beyond that card
 * and role: it checks role and buffer sizes, then forwards each control code or write. SCSI
 * recorder names branch off to their own opener before any card is looked up.
 */
#include "devaccess/sim/sim_devices.h"

#include "devaccess/sim/sim_scsi.h"

#include "platform/device.h"
#include "platform/registry.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

namespace vq::devsim {

namespace p = vq::platform;

namespace {

enum class Role { Data, Command, Pci };

// Guards only the table of cards; it is not held while a card is configured or used.
std::mutex g_devices_lock;
// Callers hold g_devices_lock. The transparent std::less<> lets find take a string_view without
// building a string.
std::map<std::string, std::shared_ptr<SimCard>, std::less<>>& cards()
{
    static std::map<std::string, std::shared_ptr<SimCard>, std::less<>> table;
    return table;
}

// "<prefix><digit>" with one digit.
bool numbered(std::string_view name, std::string_view prefix, char* digit)
{
    // Device names, as the system's, do not care about case.
    if (name.size() != prefix.size() + 1)
        return false;
    // The length test above keeps name[i] in range and stops "BirchmontSB3" from matching the
    // prefix "Birchmont". The casts matter because tolower is undefined for negative char values.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    *digit = name.back();
    return *digit >= '0' && *digit <= '9';
}

// A string value of the device's own key ("" when it has none).
std::string device_value(const std::string& device, const char* name)
{
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_LOCAL_MACHINE, std::string(p::DEVICES_KEY) + "\\" + device, p::KEY_READ, &key) != 0)
        return {};
    std::vector<uint8_t> data;
    uint32_t type = 0;
    std::string value;
    // Registry text can carry its terminating zero, so the copy stops at the first zero byte, or
    // takes all the data if there is none. A value of another type reads as "".
    if (p::reg_query_value(key, name, &type, &data) == 0 && type == p::REG_SZ)
        value.assign(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
    p::reg_close_key(key);
    return value;
}

// One open handle on a card. Its lifetime is what the card counts as an open device, so the
// destructor's device_closed must pair with the constructor's device_opened.
class SimDevice : public p::DeviceBackend {
public:
    SimDevice(std::shared_ptr<SimCard> card, Role role) : card_(std::move(card)), role_(role)
    {
        card_->device_opened();
    }
    ~SimDevice() override { card_->device_closed(); }

    uint32_t control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                     uint32_t* returned) override
    {
        *returned = 0;
        switch (code) {
        case IOCTL_CARD_OPEN:
            return role_ == Role::Command && in.empty() ? p::ERROR_SUCCESS : p::ERROR_INVALID_FUNCTION;
        case IOCTL_PRIVATE_BUS: {
            if (role_ != Role::Data)
                return p::ERROR_INVALID_FUNCTION;
            uint32_t v = 0;
            if (in.size() != 4)
                return p::ERROR_INVALID_PARAMETER;
            std::memcpy(&v, in.data(), 4);
            if (v != 8 && v != 2)
                return p::ERROR_INVALID_PARAMETER;
            card_->set_private_bus(v);
            return p::ERROR_SUCCESS;
        }
        case IOCTL_COMMAND_BYTE: {
            if (role_ != Role::Command)
                return p::ERROR_INVALID_FUNCTION;
            // The buffers choose the direction: one input byte is a write, no input with one
            // output byte is a read.
            if (in.size() == 1) {
                card_->put_command_byte(in[0]);
                return p::ERROR_SUCCESS;
            }
            if (!in.empty() || out.size() != 1)
                return p::ERROR_INVALID_PARAMETER;
            bool held = false;
            if (card_->read_byte(&out[0], &held))
                *returned = 1;
            // An empty read still succeeds, with *returned left at 0, so the caller must check the
            // count. Only a command held unanswered reports ERROR_IO_PENDING.
            return held ? p::ERROR_IO_PENDING : p::ERROR_SUCCESS;
        }
        case IOCTL_FIFO_STATE: {
            if (role_ != Role::Command)
                return p::ERROR_INVALID_FUNCTION;
            if (out.size() < 4)
                return p::ERROR_INVALID_PARAMETER;
            std::fill(out.begin(), out.begin() + 4, uint8_t{0});
            out[0] = card_->output_waiting() ? 1 : 0;
            *returned = 4;
            return p::ERROR_SUCCESS;
        }
        case IOCTL_DEVICE_TYPE:
            if (role_ != Role::Command)
                return p::ERROR_INVALID_FUNCTION;
            if (out.empty())
                return p::ERROR_INVALID_PARAMETER;
            out[0] = BOARD_TYPE_NX5;
            *returned = 1;
            return p::ERROR_SUCCESS;
        case IOCTL_PCI_RESET:
            if (role_ != Role::Data)
                return p::ERROR_INVALID_FUNCTION;
            // 0 is neither on (8) nor off (2); the IOCTL_PRIVATE_BUS case refuses it, so a client
            // can reach it only through a reset.
            card_->set_private_bus(0);
            return p::ERROR_SUCCESS;
        case IOCTL_CONSOLE_WRITE:
            if (role_ != Role::Pci)
                return p::ERROR_INVALID_FUNCTION;
            return card_->console_write(in);
        case IOCTL_CONSOLE_READ:
            if (role_ != Role::Pci)
                return p::ERROR_INVALID_FUNCTION;
            *returned = static_cast<uint32_t>(card_->console_read(out));
            return p::ERROR_SUCCESS;
        case IOCTL_PCI_COMMAND: {
            if (role_ != Role::Pci || (in.empty() && out.size() != 1) || out.size() > 1)
                return role_ != Role::Pci ? p::ERROR_INVALID_FUNCTION : p::ERROR_INVALID_PARAMETER;
            if (in.empty()) {
                bool held = false;
                // Unlike the card pair's read, having no byte here is an error, ERROR_NO_DATA,
                // unless the command is held.
                if (!card_->read_byte(&out[0], &held))
                    return held ? p::ERROR_IO_PENDING : p::ERROR_NO_DATA;
                *returned = 1;
                return p::ERROR_SUCCESS;
            }
            // Opcodes from 0xE0 carry their length in the second byte. A lone 0xE0 passes 0 as its
            // length, and the second test rejects it whatever length that yields.
            if (in.size() != command_frame_length(in[0], in.size() > 1 ? in[1] : 0) ||
                (in[0] >= 0xE0 && in.size() < 2))
                return p::ERROR_INVALID_PARAMETER;  // the driver refuses a malformed frame
            // Without room for the status the frame still runs; the caller fetches the status
            // later with an empty input.
            if (out.empty()) {
                card_->command_keep_status(in);
                return p::ERROR_SUCCESS;
            }
            const int status = card_->command(in);
            // Must come before the cast, which would turn NO_ANSWER (-1) into the status byte 255.
            if (status == NO_ANSWER)
                return p::ERROR_IO_PENDING;
            out[0] = static_cast<uint8_t>(status);
            *returned = 1;
            return p::ERROR_SUCCESS;
        }
        default: return p::ERROR_INVALID_FUNCTION;
        }
    }

    void write_queued(uint32_t size) override
    {
        // Raster writes to a command device are refused in write, so they must not enter the
        // card's queue count either.
        if (role_ != Role::Command)
            card_->write_queued(size);
    }
    void write_dropped(uint32_t size) override
    {
        if (role_ != Role::Command)
            card_->write_dropped(size);
    }
    uint32_t write(std::span<const uint8_t> data) override
    {
        if (role_ == Role::Command)
            return p::ERROR_INVALID_FUNCTION;
        return card_->write(data);
    }

private:
    std::shared_ptr<SimCard> card_;
    Role role_;
};

// Returns null with *message filled when the name is not served or the set-up fails.
std::unique_ptr<p::DeviceBackend> open_sim(const p::DeviceConfig& config, std::string* message)
{
    char n = 0;
    Role role;
    if (numbered(config.name, "DorvaneScsiPrinter", &n) && n <= '7')
        return open_sim_scsi(config, message);
    if (numbered(config.name, "BirchmontSB", &n))
        role = Role::Pci;
    else if (numbered(config.name, "Birchmont", &n))
        role = Role::Data;
    else if (numbered(config.name, "pers", &n) && n <= '3')
        role = Role::Command;
    else {
        *message = "device " + config.name +
                   ": the simulated card serves Birchmont<n>, BirchmontSB<n> and pers0 to pers3 only, "
                   "the simulated SCSI recorder DorvaneScsiPrinter0 to DorvaneScsiPrinter7";
        return nullptr;
    }
    // A pair meets here: with no path set, pers2 and Birchmont2 both give the unit "Birchmont2"
    // and so the same card.
    auto card = card_for_unit(unit_of_device(config.name, config.path));
    // The card's data side names the film; the command device of a pair only joins it.
    const std::string film_name = role == Role::Command ? "Birchmont" + std::string(1, n) : config.name;
    // A command device opened second must not replace the data device's set-up. Opened first, it
    // configures the card itself, and a later data device open configures it again.
    if (role != Role::Command || !card->configured()) {
        std::string error;
        if (!card->configure(film_name, config.model, config.faults, config.film_folder, &error)) {
            *message = "device " + config.name + " (" + p::device_key_text(config.name) + "): " + error;
            return nullptr;
        }
    }
    // Set-up of the diagnostic side: "Console" on a PCI card, "Cable" ("<PCI port>,<NX5
    // port>") on a pair's data device.
    if (role == Role::Pci)
        card->set_console(device_value(config.name, "Console"));
    if (role == Role::Data) {
        // "1,0" cables PCI port 1 to NX5 port 0. Text of any other shape, or no value, leaves the
        // cable as it was.
        const std::string cable = device_value(config.name, "Cable");
        if (cable.size() == 3 && cable[1] == ',')
            card->set_cable(cable[0] == '1' ? 1 : 0, cable[2] == '1' ? 1 : 0);
    }
    // Only now does the card count the device as open, so a failed open needs no undoing.
    return std::make_unique<SimDevice>(std::move(card), role);
}

}  // namespace

// A path set for the device wins over its name, so devices given the same path share one card.
std::string unit_of_device(std::string_view name, std::string_view path)
{
    if (!path.empty())
        return std::string(path);
    char n = 0;
    if (numbered(name, "pers", &n))
        return "Birchmont" + std::string(1, n);
    return std::string(name);
}

std::shared_ptr<SimCard> card_for_unit(std::string_view unit)
{
    // Lookup and insertion stay under one lock, so two threads opening both halves of a pair
    // cannot create two cards.
    std::lock_guard guard(g_devices_lock);
    auto it = cards().find(unit);
    if (it == cards().end())
        it = cards().emplace(std::string(unit), std::make_shared<SimCard>(std::string(unit))).first;
    return it->second;
}

// Devices still open keep their card through their own shared_ptr; the next open of that unit gets
// a new one.
void forget_cards()
{
    {
        std::lock_guard guard(g_devices_lock);
        cards().clear();
    }
    forget_scsi_recorders();
}

void register_simulated_devices()
{
    static std::once_flag once;
    // Repeated or concurrent calls register the backend once.
    std::call_once(once, [] { p::register_device_backend(SIM_BACKEND, {open_sim, true}); });
}

}  // namespace vq::devsim
