// The card command layer every card plug-in carries between its device module and the
// card back end: opening and closing the card of a board entry, one function per card
// command (each answers the card's status byte), and the card's typed responses. One
// card at a time, process-wide, used only inside PLUGIN calls.
#pragma once

#include <cstdint>
#include <string>

#include "devaccess/output_driver.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

class DeviceLibrary;

// What any command answers when no card is open: no status (nothing was sent).
inline constexpr uint8_t CARD_NO_STATUS = 0xFF;
inline constexpr size_t CARD_RESPONSE_MAX = 256;
inline constexpr size_t JOB_NAME_MAX = 246;

// The four library functions the layer uses.
struct CardFunctions {
    devaccess::NX5OpenFn open = nullptr;
    devaccess::SendNX5CommandFn send = nullptr;
    devaccess::ReadNX5ByteFn read = nullptr;
    devaccess::NX5CloseFn close = nullptr;
};

struct CardResponse {
    uint8_t data[CARD_RESPONSE_MAX + 1];  // followed by a NUL
    int32_t type;                         // 2 to 5; 0 when nothing was read
    uint32_t count;                       // data bytes read
};

struct TypedResponse {
    int32_t type;
    int32_t values[4];
};

// Binds NX5Open, SendNX5Command, ReadNX5Byte and NX5Close from the library and opens the
// board's card: 0, -1 when a function is missing, else NX5Open's result.
int OpenCard(const DeviceLibrary* library, PluginContext* context, const devaccess::BoardEntry* board);
// The same with the functions given (tests).
int OpenCardWith(const CardFunctions& functions, PluginContext* context, const devaccess::BoardEntry* board);
// 0, or 3 when no card was open. The card counts as closed afterwards.
int CloseCard(PluginContext* context);
bool CardIsOpen();

uint8_t CardReset();
uint8_t SetReverseVideo(bool on);
uint8_t AdvanceMedia();
uint8_t CutMedia();
uint8_t ClearCardError();
uint8_t CardAbort();
uint8_t PollStatus();
uint8_t GetCardDeviceType();
uint8_t GetFootage();
uint8_t CheckStat();
uint8_t IsDeviceOnline();
uint8_t GetDeviceError();
uint8_t GetSoftwareRevision();
uint8_t GetHardwareRevision();
uint8_t EnableCardPort(int32_t port);
// 0 when the ports are off, else -1.
int DisableCardPorts();
uint8_t SetWrongReading(bool on);
uint8_t GetDeviceName();
uint8_t GetResolution();
uint8_t SelectTray(int32_t tray);
uint8_t SelectSpindle(char spindle);
uint8_t SetTxMode();
uint8_t SetRecorderPset(int32_t set);
uint8_t SetMakeFilm(bool on);
uint8_t SetAdvanceLength(int32_t tenths);
uint8_t SetPageDimensions(int32_t width, int32_t height);
uint8_t SetResolution(int32_t x, int32_t y);
uint8_t SetExposure(int32_t exposure, int32_t second);
uint8_t SetXMargins(int32_t left, int32_t right);
uint8_t SetYMargins(int32_t top, int32_t bottom);
uint8_t DoPunches(int32_t a, int32_t b, int32_t c, int32_t d);
uint8_t SendStartPage();
uint8_t SendEndPage();
uint8_t SendEndJob();
uint8_t SendMuxString(const std::string& text);
uint8_t SendJobName(const std::string& name);
// `record`: the engine command byte, its length L, L data bytes and one byte more.
uint8_t SendEngineCommand(const uint8_t* record);

// Reads the card's response into the layer's buffer (nothing without an open card).
void ReadCardResponse();
const CardResponse& LastCardResponse();
// The response's data bytes and a NUL; `size` at least CARD_RESPONSE_MAX + 1.
void CopyResponseText(char* destination, size_t size);
// 0, or -1 (destination untouched) unless the response is of type 2, 3 or 4. Type 4
// keeps its first three values.
int GetTypedResponse(TypedResponse* destination);

}  // namespace vq::plugin
