// The imagesetter's own 10-byte commands and the records they carry: status pages 0 and 1,
// the port and capability pages, the exposure page and the 156-byte start-image record;
// and the page decisions made from them (parameter check, exposure slot, feed length, the
// film menu's custom cut). Everything read comes from the recorder and is checked against
// its length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vq::mizzen {

enum Operation : uint8_t {
    OP_READ_STATUS = 0x20,
    OP_READ_PARAMETERS = 0x21,
    OP_WRITE_PARAMETERS = 0x22,
    OP_START_IMAGE = 0x23,
    OP_IMAGE = 0x26,
    OP_CUT = 0x27,
    OP_ADVANCE = 0x29,
    OP_ABORT = 0x2B,
    OP_RELEASE_DISCONNECT = 0x2C,
};

inline constexpr size_t STATUS_PAGE0_SIZE = 188;
inline constexpr size_t STATUS_PAGE1_SIZE = 134;
inline constexpr size_t PORT_INFO_SIZE = 8;
inline constexpr size_t MACHINE_CAPS_SIZE = 8;
inline constexpr size_t EXPOSURE_PAGE_SIZE = 48;
inline constexpr size_t START_IMAGE_SIZE = 156;
inline constexpr uint8_t PAGE_PORT_INFO = 5;
inline constexpr uint8_t PAGE_MACHINE_CAPS = 6;
inline constexpr uint8_t PAGE_EXPOSURE = 7;
inline constexpr uint16_t CUT_DEFAULT_LENGTH = 0xFFFF;
inline constexpr size_t FIRST_EXPOSURE_SLOT = 36;

// One command: its CDB, whether its data goes to the device, and the data's size.
struct Command {
    std::array<uint8_t, 10> cdb{};
    bool toDevice = false;
    uint32_t size = 0;
};
Command ReadStatus(uint8_t page, uint8_t lun = 0);
// Page 5, 6 or 7; another page reads nothing.
Command ReadParameters(uint8_t page);
Command WriteExposure();
Command StartImage();
Command Image();
Command Cut(uint16_t hundredths);
Command Advance(uint16_t hundredths);
Command Abort(uint8_t lun);
Command ReleaseDisconnect(uint8_t lun);
// GenericScsiCommand's record for a command, with its data to send (or room for the answer).
std::vector<uint8_t> CommandRecord(const Command& command, std::span<const uint8_t> data = {});

// Status page 0.
struct EngineStatus {
    bool polygonError = false, paperJam = false, wait = false, noOnlineProcessor = false, connect = false,
         loopShort = false, paperOut = false, noTakeup = false, supplyDoor = false, takeupDoor = false,
         cutDone = false;
    std::array<uint8_t, 4> flags{};  // bytes 0 to 3
    uint32_t supply = 0, takeup = 0;  // hundredths of an inch
    uint8_t engineState = 0, error = 0, engineMode = 0;
};
// False for a page too short to hold byte 18.
bool ReadEngineStatus(std::span<const uint8_t> page, EngineStatus* out);
// The recorder's error code from status page 1 (byte 0); false for an empty page.
bool ReadErrorCode(std::span<const uint8_t> page, uint32_t* code);
// Page 5: bytes 0 to 3 and the page buffers (byte 4); page 6: bytes 1 and 2, punch unit.
struct PortInfo {
    std::array<uint8_t, 4> bytes{};
    uint8_t pageBuffers = 0;
};
bool ReadPortInfo(std::span<const uint8_t> page, PortInfo* out);
struct MachineCaps {
    uint8_t byte1 = 0, byte2 = 0;
    bool punchUnit = false;
};
bool ReadMachineCaps(std::span<const uint8_t> page, MachineCaps* out);

// Resolution code of the start-image record; -1 for a resolution the imagesetter lacks.
int ResolutionCode(int32_t xResolution);

// The parameter check: 0 or the class 23 error, and whether half-Y mode is in force.
struct ParameterCheck {
    uint32_t error = 0;
    bool halfY = false;
};
ParameterCheck CheckParameters(int32_t xResolution, int32_t yResolution, int32_t exposure, bool qualityY);

// The exposure page's slot (36 to 47) of a resolution.
size_t ExposureSlot(int32_t xResolution, int32_t yResolution, bool qualityY, bool halfY);

struct StartImageRequest {
    int32_t xResolution = 0, yResolution = 0;
    uint32_t pw = 0, ph = 0;
    bool negate = false, qualityY = false, halfY = false;
    uint32_t deviceType = 0;
    uint16_t pageCounter = 0;
    std::string jobName;
    bool punchUnit = false, oldPunchEnables = false;
    std::string headPunch, tailPunch;
    float headPunchOffset = 0, tailPunchOffset = 0, plateLeader = 0;
    std::array<float, 4> debug{};  // "/DebugValue1" to "/DebugValue4"
};
// The 156-byte record; the punch choices go to the log.
std::vector<uint8_t> StartImageRecord(const StartImageRequest& request);

// Feed lines at a resolution in hundredths of an inch (truncated).
uint32_t FeedHundredths(int64_t lines, int32_t yResolution);

// The film menu's custom cut: the entry's text (empty: no entry) and its length in
// hundredths of an inch.
struct CustomCut {
    std::string text;
    uint16_t hundredths = 0;
};
CustomCut CustomCutFor(int32_t feed100ths, int32_t feedMms);

}  // namespace vq::mizzen
