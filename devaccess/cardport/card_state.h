// cardport's process-wide state: the library serves one card and one page at a time, on
// the plug-in's thread (the harness calls a plug-in under its lock).
#pragma once

#include "devaccess/output_driver.h"
#include "platform/device.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vq::cardport {

// Kinds of write, as the slots record them.
enum WriteKind : int { KIND_PRE = 1, KIND_TOP = 2, KIND_IMAGE = 3, KIND_EXPANSION = 4, KIND_BOTTOM = 5,
                       KIND_POST = 6, KIND_UNUSED = 7 };

inline constexpr size_t MAX_FILL_BLOCK = 131072;
inline constexpr int MAX_MARGIN_WRITES = 32;

struct FillBlock {
    std::vector<uint8_t> block;
    int32_t lines = 0;    // whole lines it holds
    int32_t pending = 0;  // lines of the feed whose writes have not completed
};

struct Slot {
    platform::DeviceOverlapped overlapped;
    uint32_t bytes = 0;
    int kind = KIND_UNUSED;
    int32_t lines = 0;       // lines it puts on the card
    int32_t ringLines = 0;   // ring lines it frees once completed (consumed)
    int32_t imagedLines = 0; // of them, lines that reach the film
    int32_t block = -1;  // the expansion block it writes
    uint32_t usbError = 0;  // how the USB transport's write of it ended (set before its event)
    std::unique_ptr<uint8_t[]> staging;
    uint8_t* aligned = nullptr;  // staging raised to a multiple of 8
};

struct PageState {
    devaccess::PageImageParams params{};
    bool negate = false;
    uint32_t padMask = 0;
    uint32_t rightFill = 0;
    FillBlock pre, top, bottom, post;
    std::vector<uint8_t> expansion;  // all expansion blocks in one allocation
    int32_t expansionBlocks = 0, expansionSize = 0, expansionLines = 0, expansionNext = 0;
    std::vector<uint8_t> expansionBusy;  // per block: its write has not completed
    int32_t left8 = 0, right8 = 0, copyWidth = 0;
    int32_t window = 0;
    int32_t issued = 0, inFlight = 0, marginInFlight = 0;
    int32_t linesInFlight = 0;  // card lines of the writes not yet completed
    int32_t collectIndex = 0, nextSlot = 0, nextBand = 0, linesTaken = 0;
    bool carry = false;
    uint8_t carried[4] = {0, 0, 0, 0};
    int32_t slotCount = 0;  // of the card's slots, the first this page writes through
};

struct CardState {
    bool initialised = false;
    bool cardPairOpen = false;
    bool pci = false;
    // Declared ahead of the devices, so that they close (and let go of the records) first.
    platform::DeviceOverlapped commandEvent;
    std::unique_ptr<PageState> page;
    // Write slots with their staging, kept from page to page while the card is open: a
    // page that needs more or larger ones makes them anew.
    std::vector<std::unique_ptr<Slot>> slots;
    size_t stagingSize = 0;
    std::unique_ptr<platform::Device> data, command;
};

CardState& state();

// Ends the page: cancels and collects its writes, frees every page buffer (the write slots
// stay for the next page).
void release_page();
// Frees the write slots; no write may be in flight.
void release_slots();

// Waits for an overlapped record's event; tests put in a clock of their own.
using WaitFunction = uint32_t (*)(platform::WaitableObject& object, uint32_t milliseconds);
void set_wait_function(WaitFunction wait);
uint32_t wait_for(platform::WaitableObject& object, uint32_t milliseconds);

}  // namespace vq::cardport
