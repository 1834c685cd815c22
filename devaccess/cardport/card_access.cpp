// Opening and closing the card: a card pair ("Birchmont<n>" for the raster, "pers<n>" for
// commands) or a PCI card ("BirchmontSB<n>") through platform/device.
#include "devaccess/cardport/card_log.h"
#include "devaccess/cardport/card_state.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/cardport/usb_transport.h"
#include "devaccess/sim/sim_devices.h"
#include "platform/system_error.h"

#include <cstring>
#include <string>

namespace vq::cardport {

namespace p = vq::platform;

namespace {
// While this is null, wait_for uses the platform's own wait.
WaitFunction g_wait = nullptr;
constexpr uint32_t IOCTL_CARD_OPEN = 0x80050000;
constexpr uint32_t IOCTL_PRIVATE_BUS = 0x80040004;
constexpr char kCardLetters[] = "ABCD";
}  // namespace

// The state is built on the first call, so code in other files can use it without depending on the
// order in which statics are set up.
CardState& state()
{
    static CardState s;
    return s;
}

void set_wait_function(WaitFunction wait)
{
    g_wait = wait;
}

// Waits on overlapped events go through here, so a test's clock set by set_wait_function governs
// the time limits of commands as well.
uint32_t wait_for(p::WaitableObject& object, uint32_t milliseconds)
{
    return g_wait ? g_wait(object, milliseconds) : p::wait_for_single_object(object, milliseconds);
}

// Does nothing without a page, so open, close and page start can all call it freely. The order
// matters: cancel first, then collect, then free the memory the writes were reading.
void release_page()
{
    CardState& s = state();
    if (!s.page)
        return;
    // Writes still queued must end before their slots and blocks go.
    if (s.data)
        s.data->cancel();
    usb_drop_queued();
    // The slots go to the next page unused.
    for (auto& slot : s.slots) {
        // The last argument makes result wait until the cancelled write has really ended. Its
        // source may be a fill or expansion block that goes with the page below, and its record
        // lives in the slot. With USB there is no data device, so only the kind is reset.
        if (slot->kind != KIND_UNUSED && s.data)
            s.data->result(slot->overlapped, nullptr, true);
        slot->kind = KIND_UNUSED;
    }
    // The sizes logged are 0 for a page that OutputIdle has already finished, since it gives the
    // blocks back itself.
    PageState& pg = *s.page;
    card_log(3, "  Free %d bytes of preRaster.hBlock", static_cast<int>(pg.pre.block.size()));
    card_log(3, "  Free %d bytes of postRaster.hBlock", static_cast<int>(pg.post.block.size()));
    card_log(3, "  Free %d bytes of topMargin.hBlock", static_cast<int>(pg.top.block.size()));
    card_log(3, "  Free %d bytes of bottomMargin.hBlock", static_cast<int>(pg.bottom.block.size()));
    card_log(3, "  Free %d bytes of Auxillary blocks", static_cast<int>(pg.expansion.size()));
    s.page.reset();
}

// With stagingSize at 0 the next DriverStartPage finds its slots too small and makes them anew.
// Call release_page first, as it ends the writes that still use the slots.
void release_slots()
{
    CardState& s = state();
    s.slots.clear();
    s.stagingSize = 0;
}

}  // namespace vq::cardport

using namespace vq::cardport;
namespace p = vq::platform;

extern "C" {

// Only the low four bits of flags set the log threshold: flags of 0x13 give level 3. Finding no
// USB device is logged but still returns 0, because a card pair or PCI card may be opened later.
// The search is not repeated until UnloadDll32 clears the initialised flag.
int32_t InitDll32(const char* /*libraryPath*/, DriverLogFunction log, uint32_t flags)
{
    set_log(log, flags & 0xF);
    // Which devices are simulated is the registry store's choice; the simulated card only
    // stands ready here.
    vq::devsim::register_simulated_devices();
    if (!state().initialised && Dv_Initialize() != 0) {
        card_log(1, "[cardport]: InitDll32 -- No DvUsb devices found");
        Dv_Uninitialize();
    }
    state().initialised = true;
    return 0;
}

// The card is closed while the USB side and the log are still up, since closing uses both.
int32_t UnloadDll32()
{
    NX5Close(nullptr);
    Dv_Uninitialize();
    state().initialised = false;
    // The log belongs to the plug-in that gave it, which may be unloaded before another
    // plug-in's shutdown calls here again.
    set_log(nullptr, 0);
    return 0;
}

// Copies four 16-bit words, so the caller's array must have room for 8 bytes.
int32_t GetFileVersion(uint16_t version[4])
{
    if (!version)
        return vq::devaccess::DRV_NO_LIBRARY;
    std::memcpy(version, CARDPORT_VERSION, sizeof CARDPORT_VERSION);
    return 0;
}

int32_t dllCallDriver(void*, void*)
{
    return 0;
}

int32_t BIFOpen(PluginContext*)
{
    card_log(3, "[cardport]: BIFOpen -- does nothing");
    return 0;
}

int32_t BIFClose(PluginContext*)
{
    card_log(3, "[cardport]: BIFClose -- does nothing");
    return 0;
}

// Drops what is left of an earlier page, then opens the card by the bits of boardWord. The USB bit
// is tested first and wins if the PCI bit is set too. Only an open card pair is refused as already
// open; opening a PCI or USB card again replaces the devices held.
int32_t NX5Open(PluginContext*, BoardEntry* board)
{
    CardState& s = state();
    card_log(3, "NX5Open");
    if (s.cardPairOpen)
        return vq::devaccess::DRV_ALREADY_OPEN;
    vq::devsim::register_simulated_devices();
    // An earlier page's buffers go now (they were once only forgotten here).
    release_page();
    // Must follow release_page, which has collected the writes using these slots.
    release_slots();
    if (!board)
        return vq::devaccess::DRV_START_FAILED;
    // The low four bits number the card: a value of 2 without the USB and PCI bits opens
    // "Birchmont2" and "pers2".
    const uint32_t n = board->boardWord & 0x0F;
    if (board->boardWord & vq::devaccess::BOARD_USB) {
        s.pci = false;
        s.command.reset();
        s.data.reset();
        char message[255] = {};
        // The mode goes in as the board entry asks and comes back as UsbAttachEx leaves it, so the
        // entry is updated whatever the result.
        int32_t mode = static_cast<int32_t>(board->transferMode);
        const int32_t result = UsbAttachEx(static_cast<int32_t>(board->usbAttachIndex), message, sizeof message, &mode);
        board->transferMode = static_cast<uint32_t>(mode);
        return result;
    }
    std::string message;
    uint32_t error = 0;
    if (board->boardWord & vq::devaccess::BOARD_PCI) {
        s.pci = true;
        const std::string name = "BirchmontSB" + std::to_string(n);
        s.command.reset();
        s.data.reset();
        s.data = p::Device::open(name, &error, &message);
        card_log(3, "[cardport]: Open BirchmontSB card %u (aka \"%s\")", n, ("\\\\.\\" + name).c_str());
    } else {
        s.pci = false;
        const std::string name = "Birchmont" + std::to_string(n);
        s.data.reset();
        // Card pairs are numbered 0 to 3, matching the four letters; 4 to 15 fail here without an
        // attempt to open, and the log shows '?' for the letter.
        if (n <= 3)
            s.data = p::Device::open(name, &error, &message);
        else
            message = "no command device for card " + std::to_string(n);
        card_log(3, "[cardport]: Open NX5 Card %c (aka \"\\\\.\\pers%u\")", n <= 3 ? kCardLetters[n] : '?', n);
    }
    if (!s.data) {
        card_log(0, "[cardport]: %s", message.c_str());
        return vq::devaccess::DRV_START_FAILED;
    }
    // A PCI card takes commands through its data device, so it is complete here. cardPairOpen
    // stays false for it.
    if (s.pci)
        return 0;
    const std::string command = "pers" + std::to_string(n);
    s.command = p::Device::open(command, &error, &message);
    if (!s.command) {
        // Unattended output must not stall on a dialog: the reason goes to the log.
        card_log(0, "cardport error: Unable to open %s [%u]: %s", ("\\\\.\\" + command).c_str(), error,
                 message.c_str());
        // Half a pair is no use: with the data device let go, later calls find no open card.
        s.data.reset();
        return vq::devaccess::DRV_START_FAILED;
    }
    uint32_t got = 0;
    s.command->control(IOCTL_CARD_OPEN, nullptr, 0, nullptr, 0, &got);
    // Set last, so that a failed open leaves it false and NX5Open can be tried again.
    s.cardPairOpen = true;
    return 0;
}

// Can be called with nothing open, as each step copes with an empty state. The page goes while the
// data device is still there to cancel and collect its writes; the slots go last, because the
// device may hold their overlapped records until it closes.
int32_t NX5Close(PluginContext*)
{
    CardState& s = state();
    s.cardPairOpen = false;
    card_log(3, "[cardport]: NX5Close");
    s.command.reset();
    release_page();
    if (usb_attached())
        UsbShutdown();
    if (s.data) {
        s.data->cancel();
        s.data.reset();
    }
    release_slots();
    return 0;
}

// Acts only on an open card pair and returns 0 in every case; a failed request shows only in the
// log.
int32_t EnablePrivateBus(int32_t port)
{
    CardState& s = state();
    if (s.pci || !s.cardPairOpen || !s.data) {
        card_log(3, "[cardport]: Enable PCI Private Bus Port -- does nothing");
        return 0;
    }
    card_log(3, "[cardport]: Enable PCI Private Bus Port: %d", port);
    // Any nonzero port sends 8, and port 0 sends 2.
    const uint32_t value = port ? 8 : 2;
    uint32_t got = 0;
    const uint32_t error = s.data->control(IOCTL_PRIVATE_BUS, &value, sizeof value, nullptr, 0, &got);
    if (error != p::ERROR_SUCCESS)
        log_system_error(2, "EnablePrivateBus", error);
    return 0;
}

}  // extern "C"
