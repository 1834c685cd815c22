/*
 * Builds the card's command frames and decodes its answers through four bound library functions.
 * OpenCard or OpenCardWith must succeed first, since the command functions send nothing while the
 * layer is closed. A command returns the card's status byte at once; when that says an answer is
 * waiting, the caller runs ReadCardResponse, which fills one shared buffer that the text and typed
 * readers then interpret. All of this lives in a single static layer without locking, so a new
 * command reuses the frame and a new read replaces the previous answer.
 */
#include "plugins/framework/card_commands.h"

#include <algorithm>
#include <cstring>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_library.h"

namespace vq::plugin {

namespace {

// The state of the one card: the bound functions, the entry it was opened with, the last answer
// and the outgoing frame. `open` gates the commands, while `boardKnown` stays set after a close so
// that CloseCard can still name the board.
struct Layer {
    CardFunctions functions;
    devaccess::BoardEntry board{};
    bool boardKnown = false;
    bool open = false;
    CardResponse response{};
    uint8_t frame[257] = {};  // opcode, length, up to 255 bytes
};

// The layer is built on first use, so it does not depend on the order in which static objects of
// other files are initialised.
Layer& L()
{
    static Layer layer;
    return layer;
}

constexpr uint32_t LOG_OPEN = 3;
constexpr uint32_t LOG_COMMAND = 2;
constexpr uint32_t LOG_RESPONSE = 4;

// "NX5 Card A", "BirchmontUSB1" or "BirchmontSB0" for the board's kind.
std::string CardName(const devaccess::BoardEntry& board)
{
    // The low four bits are the board's number and the flag bits choose the name. Number 1 gives
    // "BirchmontSB1" with the PCI bit, "BirchmontUSB1" with the USB bit, and "NX5 Card B" with
    // neither.
    const uint32_t n = board.boardWord & 0x0F;
    if (board.boardWord & devaccess::BOARD_PCI)
        return "BirchmontSB" + std::to_string(n);
    if (board.boardWord & devaccess::BOARD_USB)
        return "BirchmontUSB" + std::to_string(n);
    // Letters exist for 0 to 3; a higher number shows '?' rather than reading past the string.
    return std::string("NX5 Card ") + (n < 4 ? "ABCD"[n] : '?');
}

std::string DriverName(const devaccess::BoardEntry& board)
{
    if (board.boardWord & devaccess::BOARD_PCI)
        return "BirchmontSB";
    if (board.boardWord & devaccess::BOARD_USB)
        return "BirchmontUSB";
    return "NX5";
}

// Arguments travel low byte first whatever the host's byte order: 1200 (0x4B0) becomes B0 04 00
// 00. Writing single bytes also lets them start at the frame's odd offset 1.
void Put32(uint8_t* at, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

int32_t Get32(const uint8_t* at)
{
    // The top byte is widened to unsigned before its shift, because shifting it as an int could
    // run into the sign bit.
    return static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// The length code tells the library the shape of the frame: 0 a query and 1 a simple command
// (opcode alone), 2, 3 and 4 an opcode with one, two or four 32-bit arguments, 5 an opcode with a
// length byte and data. The frame is not cleared between commands, so the code has to match what
// was just written.
uint8_t Send(int32_t lengthCode)
{
    return static_cast<uint8_t>(L().functions.send(lengthCode, L().frame));
}

uint8_t SendSimpleCommand(uint8_t opcode)
{
    L().frame[0] = opcode;
    return Send(1);
}

uint8_t SendQuery(uint8_t opcode)
{
    L().frame[0] = opcode;
    return Send(0);
}

// The opcode takes byte 0 and the arguments follow without padding, so four of them end at byte
// 16. The caller picks a length code that agrees with the number of arguments.
uint8_t SendCommand(uint8_t opcode, std::initializer_list<int32_t> args, int32_t lengthCode)
{
    L().frame[0] = opcode;
    uint8_t* at = L().frame + 1;
    for (const int32_t arg : args) {
        Put32(at, arg);
        at += 4;
    }
    return Send(lengthCode);
}

uint8_t SendCommand1(uint8_t opcode, int32_t a) { return SendCommand(opcode, {a}, 2); }
uint8_t SendCommand2(uint8_t opcode, int32_t a, int32_t b) { return SendCommand(opcode, {a, b}, 3); }
uint8_t SendCommand4(uint8_t opcode, int32_t a, int32_t b, int32_t c, int32_t d)
{
    return SendCommand(opcode, {a, b, c, d}, 4);
}

uint8_t SendVariableCommand(uint8_t opcode, const uint8_t* data, size_t length)
{
    // The length must fit its one byte, and 2 + 255 bytes exactly fill the frame. Longer data is
    // cut without an error.
    length = std::min<size_t>(length, 255);
    L().frame[0] = opcode;
    L().frame[1] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; ++i)
        L().frame[2 + i] = data[i];
    return Send(5);
}

bool ReadByte(uint8_t* byte)
{
    // Any result other than 1 counts as no byte.
    return L().functions.read(byte) == 1;
}

}  // namespace

int OpenCard(const DeviceLibrary* library, PluginContext* context, const devaccess::BoardEntry* board)
{
    // Without a library the four pointers stay null, and OpenCardWith then refuses to open.
    CardFunctions f;
    if (library) {
        f.open = library->Function<devaccess::NX5OpenFn>("NX5Open");
        f.send = library->Function<devaccess::SendNX5CommandFn>("SendNX5Command");
        f.read = library->Function<devaccess::ReadNX5ByteFn>("ReadNX5Byte");
        f.close = library->Function<devaccess::NX5CloseFn>("NX5Close");
    }
    return OpenCardWith(f, context, board);
}

// All four functions must be present before any is called, so a partly bound library never opens a
// card. The board entry is copied after a successful open, and the layer does not keep the
// caller's pointer.
int OpenCardWith(const CardFunctions& f, PluginContext* context, const devaccess::BoardEntry* board)
{
    Layer& layer = L();
    if (!board)
        return -1;
    DebugPrint(LOG_OPEN, "Open %s\r\n", CardName(*board).c_str());
    if (!f.open || !f.send || !f.read || !f.close) {
        DebugPrint(0, ">>Warning: Failure loading a routine[%x,%x,%x,%x] in cardport!\r\n", f.open != nullptr,
                   f.send != nullptr, f.read != nullptr, f.close != nullptr);
        return -1;
    }
    layer.functions = f;
    // The cast is there because NX5Open's signature takes a non-const entry.
    const int32_t result = f.open(context, const_cast<devaccess::BoardEntry*>(board));
    if (result != 0) {
        // A failed open also ends any earlier open state, so commands are held back until another
        // open succeeds.
        layer.open = false;
        DebugPrint(1, "Failed to open %s driver, error(0x%x)\r\n", DriverName(*board).c_str(),
                   static_cast<unsigned>(result));
        return result;
    }
    layer.board = *board;
    layer.boardKnown = true;
    layer.open = true;
    return 0;
}

int CloseCard(PluginContext* context)
{
    Layer& layer = L();
    DebugPrint(LOG_OPEN, "Close %s\r\n", layer.boardKnown ? CardName(layer.board).c_str() : "Card");
    if (!layer.open)
        return 3;
    layer.functions.close(context);
    layer.open = false;  // no command reaches a closed card
    return 0;
}

bool CardIsOpen()
{
    return L().open;
}

// Returns from the enclosing function, so with no card open a command neither logs nor sends. It
// suits functions that return a status byte; DisableCardPorts answers -1 and makes its own test.
#define CARD_OPEN_OR_NO_STATUS \
    if (!L().open)             \
    return CARD_NO_STATUS

uint8_t CardReset() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Issue NX5 Reset\r\n"); return SendSimpleCommand(0x01); }
uint8_t SetReverseVideo(bool on)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Issue the NX5 SetReverseVideo Cmd\r\n");
    return SendSimpleCommand(on ? 0x03 : 0x02);
}
uint8_t AdvanceMedia() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Issue the NX5 Advance Cmd\r\n"); return SendSimpleCommand(0x07); }
uint8_t CutMedia() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Issue the NX5 Cut Cmd\r\n"); return SendSimpleCommand(0x08); }
uint8_t ClearCardError() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Clear Error\r\n"); return SendSimpleCommand(0x09); }
uint8_t CardAbort() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Issue NX5 Abort\r\n"); return SendSimpleCommand(0x10); }
uint8_t PollStatus() { CARD_OPEN_OR_NO_STATUS; return SendSimpleCommand(0x1F); }
uint8_t GetCardDeviceType() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Get NX5 device type\r\n"); return SendQuery(0x20); }
uint8_t GetFootage() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Issue the NX5 Get Footage Cmd\r\n"); return SendQuery(0x26); }
uint8_t CheckStat() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Check Stat\r\n"); return SendQuery(0x27); }
uint8_t IsDeviceOnline() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Is device online???\r\n"); return SendQuery(0x2A); }
uint8_t GetDeviceError() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Get Device Error\r\n"); return SendQuery(0x2C); }
uint8_t GetSoftwareRevision() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Get NX5 software revision\r\n"); return SendQuery(0x2D); }
uint8_t GetHardwareRevision() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Get NX5 hardware revision\r\n"); return SendQuery(0x2E); }
uint8_t EnableCardPort(int32_t port)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Enable NX5 Port(%d)\r\n", port);
    // The mask keeps the low byte, so port 257 would be sent as 1.
    return SendCommand1(0x41, port & 0xFF);
}
// Sends the port command with argument 2, then polls once. Status 1 or 2 lets it go on to the
// poll, but the ports count as off only if the poll answers 2; there is no waiting loop, so a poll
// that answers 1 gives -1.
int DisableCardPorts()
{
    if (!L().open)
        return -1;
    DebugPrint(LOG_COMMAND, "Disable the NX Ports\r\n");
    const uint8_t status = SendCommand1(0x41, 2);
    if (status != 1 && status != 2) {
        DebugPrint(3, "Warning: Unable to disable the NX Ports\r\n");
        return -1;
    }
    return PollStatus() == 2 ? 0 : -1;
}
uint8_t SetWrongReading(bool on)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Issue the NX5 SetWrongReading Cmd\r\n");
    // The lower opcode is "on" here, the reverse of SetReverseVideo, where "on" is the higher one.
    return SendSimpleCommand(on ? 0x04 : 0x05);
}
uint8_t GetDeviceName() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Get Device Name\r\n"); return SendQuery(0x2B); }
uint8_t GetResolution() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Get Resolution:\r\n"); return SendQuery(0x23); }
uint8_t SelectTray(int32_t tray) { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Selecting tray %d\r\n", tray); return SendCommand1(0x44, tray); }
uint8_t SelectSpindle(char spindle)
{
    CARD_OPEN_OR_NO_STATUS;
    // Spindles share opcode 0x44 with SelectTray, so B sends the same frame as tray 2. Any
    // character but B or b selects A.
    const bool b = spindle == 'B' || spindle == 'b';
    DebugPrint(LOG_COMMAND, "Selecting spindle %c\r\n", b ? 'B' : 'A');
    return SendCommand1(0x44, b ? 2 : 1);
}
uint8_t SetTxMode() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Set Tx Mode\r\n"); return SendCommand1(0x4B, 2); }
uint8_t SetRecorderPset(int32_t set) { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Recorder Pset(%d)\r\n", set); return SendCommand1(0x4C, set); }
uint8_t SetMakeFilm(bool on)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Set Make Film: %s\r\n", on ? "TRUE" : "FALSE");
    return SendCommand1(0x4F, on ? 1 : 0);
}
uint8_t SetAdvanceLength(int32_t tenths)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Set Advance Length(%d) Tenths of Inches\r\n", tenths);
    return SendCommand1(0x45, tenths);
}
uint8_t SetPageDimensions(int32_t w, int32_t h)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Page Dimensions: iw: %d ih: %d\r\n", w, h);
    return SendCommand2(0x81, w, h);
}
uint8_t SetResolution(int32_t x, int32_t y)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Set Resolution: %d x %d\r\n", x, y);
    return SendCommand2(0x82, x, y);
}
uint8_t SetExposure(int32_t exposure, int32_t second)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Set Exposure %d, 2nd Parm:%d\r\n", exposure, second);
    return SendCommand2(0x83, exposure, second);
}
uint8_t SetXMargins(int32_t left, int32_t right)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "X Margins: lm: %d rm: %d\r\n", left, right);
    return SendCommand2(0x85, left, right);
}
uint8_t SetYMargins(int32_t top, int32_t bottom)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Y Margins: tm: %d bm: %d\r\n", top, bottom);
    return SendCommand2(0x86, top, bottom);
}
uint8_t DoPunches(int32_t a, int32_t b, int32_t c, int32_t d)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Do Punches(0x%x,%d,%d,%d)\r\n", static_cast<unsigned>(a), b, c, d);
    return SendCommand4(0xC1, a, b, c, d);
}
// A null pointer is fine with length 0, as the copy loop does not run; the frame is the opcode and
// a zero length byte.
uint8_t SendStartPage() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Send Start Page\r\n"); return SendVariableCommand(0xF0, nullptr, 0); }
uint8_t SendEndPage() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Send End Page\r\n"); return SendVariableCommand(0xF1, nullptr, 0); }
uint8_t SendEndJob() { CARD_OPEN_OR_NO_STATUS; DebugPrint(LOG_COMMAND, "Send End Job\r\n"); return SendVariableCommand(0xF2, nullptr, 0); }
uint8_t SendMuxString(const std::string& text)
{
    CARD_OPEN_OR_NO_STATUS;
    DebugPrint(LOG_COMMAND, "Mux String(%s)\r\n", text.c_str());
    // Text beyond 255 bytes is cut by SendVariableCommand, although the log line shows it whole.
    return SendVariableCommand(0xF3, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
uint8_t SendJobName(const std::string& name)
{
    CARD_OPEN_OR_NO_STATUS;
    // The name ends at its first NUL or at 246 characters. With no NUL, find gives npos, the
    // largest size_t, so the minimum is the limit.
    const std::string cut = name.substr(0, std::min(name.find('\0'), JOB_NAME_MAX));
    DebugPrint(LOG_COMMAND, "Job Name(%s)\r\n", cut.c_str());
    // The record is eight zero bytes, the name and a NUL. A five-character name sends 5 + 9 = 14
    // bytes, and the longest sends 246 + 9 = 255, exactly what a variable command can carry.
    uint8_t record[8 + JOB_NAME_MAX + 1] = {};
    std::memcpy(record + 8, cut.data(), cut.size());
    return SendVariableCommand(0xF4, record, cut.size() + 9);
}
uint8_t SendEngineCommand(const uint8_t* record)
{
    CARD_OPEN_OR_NO_STATUS;
    if (!record)
        return CARD_NO_STATUS;
    // Three bytes surround the data, so 252 is the most that keeps the total at 255. A record with
    // length byte 4 sends 4 + 3 = 7 bytes, and that many must be readable behind the pointer.
    const size_t length = std::min<size_t>(record[1], 252);
    DebugPrint(LOG_COMMAND, "Engine Specific cmd=%d, length=%d\r\n", record[0], static_cast<int>(length));
    return SendVariableCommand(0xF5, record, length + 3);
}

#undef CARD_OPEN_OR_NO_STATUS

// Reads one byte that gives the answer's kind, then as many data bytes as that kind implies. It
// returns nothing, so callers judge the outcome by the type and count left in the buffer.
void ReadCardResponse()
{
    Layer& layer = L();
    if (!layer.open)
        return;
    CardResponse& r = layer.response;
    // Cleared first so that a failed read cannot leave the previous answer to be taken for the new
    // one.
    r.type = 0;
    r.count = 0;
    r.data[0] = 0;
    uint8_t kind = 0;
    if (!ReadByte(&kind)) {
        DebugPrint(3, "Trouble reading response Cmd\r\n");
        return;
    }
    uint32_t length = 0;
    int32_t type = 0;
    // The kind's range sets the length, tested from the top down: 0xE0 and above carry their own
    // length byte, 0xC0 to 0xDF mean 16 bytes, 0x80 to 0xBF 8, and 0x40 to 0x7F 4. A kind of 0x85,
    // for example, is type 3 with two 32-bit values.
    if (kind >= 0xE0) {
        uint8_t n = 0;
        if (!ReadByte(&n)) {
            DebugPrint(LOG_RESPONSE, "Type 5 Cmd Response, No Length\r\n");
            return;
        }
        DebugPrint(LOG_RESPONSE, "Type 5 Cmd, length: %d\r\n", n);
        type = 5;
        length = n;
    } else if (kind >= 0xC0) {
        type = 4;
        length = 16;
    } else if (kind >= 0x80) {
        type = 3;
        length = 8;
    } else if (kind >= 0x40) {
        type = 2;
        length = 4;
    } else {
        // Lower kinds leave type and count at 0, so GetTypedResponse rejects them and the text is
        // empty.
        DebugPrint(3, "Unexpected (Type 1?] Response(0x%x)\r\n", kind);
        return;
    }
    if (type != 5)
        DebugPrint(LOG_RESPONSE, "Got a type %d Cmd Response\r\n", type);
    r.type = type;
    for (uint32_t i = 0; i < length; ++i) {
        if (!ReadByte(&r.data[i])) {
            DebugPrint(3, "Failed to read with %d bytes left\r\n", static_cast<int>(length - i));
            // A read that breaks off keeps the type, but count holds just the bytes that arrived.
            // A type 3 answer cut after 5 bytes is thus refused by GetTypedResponse, which wants
            // 8.
            r.data[i] = 0;
            r.count = i;
            return;
        }
    }
    // The longest answer has 255 bytes, so the NUL fits in the 257-byte buffer.
    r.data[length] = 0;
    r.count = length;
    if (type == 5)
        DebugPrint(LOG_RESPONSE, "Read response: (%s)\r\n",
                   length > 2 ? reinterpret_cast<const char*>(r.data + 2) : "");
}

// The reference is to the shared buffer, whose contents change with the next ReadCardResponse.
const CardResponse& LastCardResponse()
{
    return L().response;
}

void CopyResponseText(char* destination, size_t size)
{
    if (!destination || size == 0)
        return;
    const CardResponse& r = L().response;
    // Cuts to leave room for the NUL. The bytes are copied as they are, so a zero among them ends
    // the text early for string functions.
    const size_t n = std::min<size_t>(r.count, size - 1);
    std::memcpy(destination, r.data, n);
    destination[n] = '\0';
}

int GetTypedResponse(TypedResponse* destination)
{
    const CardResponse& r = L().response;
    int values = 0;
    switch (r.type) {
    case 2: values = 1; break;
    case 3: values = 2; break;
    case 4: values = 3; break;
    default: return -1;
    }
    // Type 4 needs 12 of its 16 bytes here, since three values are taken; values[3] is not
    // written.
    if (!destination || r.count < static_cast<uint32_t>(values) * 4)
        return -1;
    destination->type = r.type;
    for (int i = 0; i < values; ++i)
        destination->values[i] = Get32(r.data + 4 * i);
    return 0;
}

}  // namespace vq::plugin
