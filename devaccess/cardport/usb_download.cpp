/*
 * Reads BIX firmware files and writes them into the memory of an FX2 or EZ-USB controller through
 * vendor requests on the default control pipe. A file is parsed and checked in full first; then a
 * small loader is put into internal memory and started, external memory is filled through it, and
 * internal memory is written last with the CPU held. The steps come in two forms: the plain ones
 * return 0 on failure, the Dv_ ones return 0 on success and otherwise an error code. Both leave
 * their last message in the transport's buffer, from which the exported DownloadFirmware copies it
 * for its caller.
 */
#include "devaccess/cardport/usb_download.h"

#include "devaccess/cardport/card_log.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/cardport/usb_transport.h"
#include "devaccess/usbloader/usb_loader.h"
#include "platform/system_error.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace vq::cardport {

namespace p = vq::platform;
using p::UsbStatus;

namespace {

// The most one control transfer carries; write_memory splits longer blocks.
constexpr uint32_t kChunk = 64;
constexpr uint32_t kTimeout = 10000;
// Limits both a segment of a BIX file and a coalesced loader block.
constexpr uint32_t kMaxSegment = 4096;
// One past the last 16-bit address, so a segment may end exactly here.
constexpr uint32_t kAddressSpace = 0x10000;
constexpr uint32_t ERROR_INVALID_DRIVER_HANDLE = 0xE0000211;
constexpr uint32_t ERROR_BAD_FILE_TYPE = 222;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_SHORT_INPUT = 1462;

// A test's replacement of a chip's loader; empty: the built-in one.
std::vector<uint8_t> g_loader[2];

std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* text, ...)
{
    // Longer text is cut at 511 characters, which a message with a long path can reach.
    char buffer[512];
    va_list args;
    va_start(args, text);
    std::vsnprintf(buffer, sizeof buffer, text, args);
    va_end(args);
    return buffer;
}

// Leaves the message in the transport's buffer and the log.
void note(int level, const std::string& text)
{
    set_usb_message(text);
    card_log(level, "%s", text.c_str());
}

// For the segment headers of a BIX file: the bytes 1F 00 give 0x1F00.
uint16_t be16(const uint8_t* b)
{
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// For the loader's records and the ids in a BIX header: the bytes 26 18 give 0x1826.
uint16_t le16(const uint8_t* b)
{
    return static_cast<uint16_t>(b[1] << 8 | b[0]);
}

// The loader's records coalesced into blocks of at most 4096 bytes.
struct LoaderBlock {
    uint16_t address;
    std::vector<uint8_t> data;
};

// Walks records of a 5-byte header (length, address, type) and their data, joining neighbours to
// save transfers: 16 bytes at 0x0000 and 16 at 0x0010 become one block of 32, while a record at
// 0x0040 starts another. The caller passes an empty list and must ignore its contents when the
// result is false.
bool loader_blocks(bool fx2, std::vector<LoaderBlock>* blocks, std::string* why)
{
    const std::span<const uint8_t> image = loader_image(fx2);
    const char* chip = fx2 ? "FX2" : "EZ-USB";
    size_t at = 0;
    while (at + 5 <= image.size()) {
        const uint16_t length = le16(&image[at]);
        const uint16_t address = le16(&image[at + 2]);
        const uint8_t type = image[at + 4];
        at += 5;
        if (type == 1) {
            // The end record counts only as the very last bytes of the image and after at least
            // one data record; otherwise the image is refused.
            if (at != image.size() || blocks->empty())
                break;
            return true;
        }
        // The loader has to fit below EXTERNAL_START, because it is written with the CPU held,
        // when only internal memory can be reached. The sum is taken in 32 bits so that an address
        // near 0xFFFF cannot wrap past the test.
        if (type != 0 || length > kMaxSegment || at + length > image.size() ||
            uint32_t{address} + length > EXTERNAL_START)
            break;
        // A record joins the last block only if it starts right where that block ends and the sum
        // stays within 4096 bytes.
        if (!blocks->empty() && blocks->back().address + blocks->back().data.size() == address &&
            blocks->back().data.size() + length <= kMaxSegment)
            blocks->back().data.insert(blocks->back().data.end(), &image[at], &image[at] + length);
        else
            blocks->push_back({address, std::vector<uint8_t>(&image[at], &image[at] + length)});
        at += length;
    }
    *why = format("DownloadLoader: the %s loader image is damaged: download refused\n", chip);
    return false;
}

bool read_file(const char* path, std::vector<uint8_t>* bytes)
{
    // A null path counts as a file that cannot be opened. The deleter is not run on a null handle.
    std::unique_ptr<FILE, int (*)(FILE*)> file(path ? std::fopen(path, "rb") : nullptr, std::fclose);
    if (!file)
        return false;
    // One byte more than the limit is asked for, so that a file that is too large arrives too
    // large and parse_bix can refuse it, instead of passing as a cut one.
    bytes->resize(MAX_BIX_FILE + 1);
    bytes->resize(std::fread(bytes->data(), 1, bytes->size(), file.get()));
    return !std::ferror(file.get());
}

// 64-byte control transfers; the status of the first that failed.
UsbStatus write_memory(p::UsbDevice& device, uint32_t address, uint32_t length, const uint8_t* data, uint8_t request)
{
    // 150 bytes go out as 64, 64 and 22, at the address, the address + 64 and the address + 128. A
    // length of 0 sends nothing and succeeds.
    for (uint32_t done = 0; done < length; done += kChunk) {
        const uint32_t n = std::min(kChunk, length - done);
        // The transfer takes a writable span, so the caller's constant data is copied.
        std::vector<uint8_t> chunk(data + done, data + done + n);
        const p::UsbSetup setup{0x40, request, static_cast<uint16_t>(address + done), 0};
        uint32_t moved = 0;
        const UsbStatus status = device.transfer_default_pipe(setup, chunk, kTimeout, &moved);
        if (status != UsbStatus::Success)
            return status;
        // A transfer that reports success but moved fewer bytes would leave a gap in memory, so it
        // counts as an error.
        if (moved != n)
            return UsbStatus::IoError;
    }
    return UsbStatus::Success;
}

// Writes the CPU control register, which lies at 0xE600 on the FX2 and at 0x7F92 on the EZ-USB. A
// 1 holds the CPU in reset, a 0 lets it run from its reset vector.
UsbStatus reset_bit(p::UsbDevice& device, bool hold, bool fx2)
{
    uint8_t value = hold ? 1 : 0;
    const p::UsbSetup setup{0x40, REQUEST_INTERNAL, static_cast<uint16_t>(fx2 ? 0xE600 : 0x7F92), 0};
    return device.transfer_default_pipe(setup, std::span<uint8_t>(&value, 1), kTimeout);
}

// The answer is two bytes, of which the second is the version. A shorter answer is an error and
// leaves the output alone.
UsbStatus read_version(p::UsbDevice& device, uint8_t* version)
{
    uint8_t answer[2] = {0, 0};
    uint32_t got = 0;
    const UsbStatus status =
        device.transfer_default_pipe({0xC0, REQUEST_VERSION, 0, 0}, std::span<uint8_t>(answer, 2), kTimeout, &got);
    if (status == UsbStatus::Success && got != 2)
        return UsbStatus::IoError;
    *version = answer[1];
    return status;
}

}  // namespace

// Checks the whole file and lists its segments without sending anything. On refusal the image is
// left empty, the message carries the prefix of the calling form and the error is nonzero; on
// success the error is 0.
bool parse_bix(std::span<const uint8_t> bytes, bool dv, BixImage* image, std::string* message, uint32_t* error)
{
    uint32_t scratch = 0;
    // The error output is optional; a local stands in so that the code below can write it without
    // asking.
    if (!error)
        error = &scratch;
    const auto refuse = [&](const char* winDriver, const char* own, uint32_t code) {
        *message = dv ? std::string("Dv_ReadBixFile: ") + own : std::string("\nReadBixFile: ") + winDriver + "\n\a";
        *error = code;
        return false;
    };
    *image = BixImage{};
    // A larger file is no controller image: its addresses would wrap onto the loader.
    if (bytes.size() > MAX_BIX_FILE)
        return refuse("Input BIX file is over 64K bytes", "Input BIX file is over 64K bytes", ERROR_FILE_TOO_LARGE);
    if (bytes.size() < 8)
        return refuse("Input not BIX file (too short!)", "Input not BIX file (too short!)", ERROR_SHORT_INPUT);
    if (bytes[0] != 0xC2)
        return refuse("Input not BIX file (No C2 record!)", "Input not BIX file (No C2 record!)", ERROR_BAD_FILE_TYPE);
    BixImage out;
    // Segment 0 stands for the 8-byte file header, not for memory, so a download has to skip it.
    out.segments.push_back({0, 8, 0});
    size_t at = 8;
    for (;;) {
        if (at + 4 > bytes.size())
            return refuse("Input BIX file contains no END segment", "Input BIX file contains no END segment",
                          ERROR_BAD_FILE_TYPE);
        const uint16_t length = be16(&bytes[at]);
        const uint16_t address = be16(&bytes[at + 2]);
        // The end is either the length 0x8001 or an all-zero header. This comes before the size
        // check, which would refuse 0x8001 as over 4096. A length of 0 at another address is kept
        // as an empty segment.
        if (length == 0x8001 || (length == 0 && address == 0)) {
            at += 4;
            break;
        }
        if (length > kMaxSegment)
            return refuse("Input BIX file contains segment over 4K bytes",
                          "Input BIX file contains segment over 4K bytes", ERROR_FILE_TOO_LARGE);
        // The data must be all there: with 10 bytes left after the header, a length of 16 is
        // refused.
        if (at + 4 + length > bytes.size())
            return refuse("Error on Bix input, incomplete segment", "Error on Bix input, incomplete segment",
                          ERROR_SHORT_INPUT);
        // 0x100 bytes at 0xFF00 end exactly at 0x10000 and pass; one more byte would wrap to
        // address 0 and is refused.
        if (uint32_t{address} + length > kAddressSpace) {
            const std::string text =
                format("Input BIX segment at 0x%04x of %u bytes leaves the controller's memory", address, length);
            return refuse(text.c_str(), text.c_str(), ERROR_INVALID_DATA);
        }
        // The offset and the length both take in the 4-byte segment header, so a segment of 3 data
        // bytes is stored with length 7.
        out.segments.push_back({at, length + 4u, address});
        at += 4 + length;
    }
    // Counts up to the end of the END header. Bytes after that are kept in the file copy but not
    // counted.
    out.bytes = at;
    // Segments are offsets into the file, so the image keeps its own copy and does not depend on
    // the caller's buffer.
    out.file.assign(bytes.begin(), bytes.end());
    *message = dv ? format("Dv_ReadBixFile: Complete Bix input, %d bytes", static_cast<int>(at))
                  : format("\nReadBixFile: Complete Bix input, %d bytes\n", static_cast<int>(at));
    *error = 0;
    *image = std::move(out);
    return true;
}

// The span points into storage that this function does not own; a replaced image must not be
// changed through set_loader_image while its span is in use.
std::span<const uint8_t> loader_image(bool fx2)
{
    const std::vector<uint8_t>& replaced = g_loader[fx2 ? 1 : 0];
    return replaced.empty() ? usbloader::loader_records(fx2) : std::span<const uint8_t>(replaced);
}

// An empty vector brings the built-in loader back.
void set_loader_image(bool fx2, std::vector<uint8_t> image)
{
    g_loader[fx2 ? 1 : 0] = std::move(image);
}

// Returns the bytes up to and including the END header. A valid file has at least 12, the file
// header and the END header, so 0 can only mean failure.
int32_t ReadBixFile(BixImage* image, const char* path)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        note(1, format("ReadBixFile: Can't open %s file.\nPlease ensure that the file exists in the specified "
                       "location\n",
                       path ? path : ""));
        return 0;
    }
    std::string message;
    const bool ok = parse_bix(bytes, false, image, &message);
    note(ok ? 3 : 1, message);
    return ok ? static_cast<int32_t>(image->bytes) : 0;
}

// Returns 0 on success. The size is written once the file could be read, as 0 if it was then
// refused.
uint32_t Dv_ReadBixFile(BixImage* image, const char* path, uint32_t* size)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        const uint32_t error = p::ERROR_FILE_NOT_FOUND;
        note(1, format("Dv_ReadBixFile: Can't open %s.\nPlease make sure that the file exists - error 0x%08x",
                       path ? path : "", error));
        return error;
    }
    std::string message;
    uint32_t error = 0;
    const bool ok = parse_bix(bytes, true, image, &message, &error);
    note(ok ? 3 : 1, message);
    if (size)
        *size = ok ? static_cast<uint32_t>(image->bytes) : 0;
    return error;
}

// A null device is reported like one that is gone, so callers need no test of their own.
int32_t DownLoadBuf(p::UsbDevice* device, uint32_t address, uint32_t length, const uint8_t* data, uint8_t request)
{
    const UsbStatus status = device ? write_memory(*device, address, length, data, request) : UsbStatus::NoDevice;
    if (status != UsbStatus::Success) {
        note(1, format("DownLoadBuf: WDU_TransferDefaultPipe failed with status 0x%lx - %s\n",
                       static_cast<unsigned long>(usb_win32_error(status)), p::usb_status_text(status)));
        return 0;
    }
    return 1;
}

// The result has the opposite sense of DownLoadBuf: 0 is success here, and a null device has an
// error code of its own.
uint32_t Dv_DownLoadBuf(p::UsbDevice* device, uint32_t address, uint32_t length, const uint8_t* data,
                        uint8_t request)
{
    if (!device) {
        note(1, "Dv_DownLoadBuf: Invalid driver handle");
        return ERROR_INVALID_DRIVER_HANDLE;
    }
    const UsbStatus status = write_memory(*device, address, length, data, request);
    if (status != UsbStatus::Success) {
        const uint32_t error = usb_win32_error(status);
        note(1, format("Dv_DownLoadBuf: Buffer download failed - error 0x%8lx", static_cast<unsigned long>(error)));
        return error;
    }
    return 0;
}

int32_t ResetBit(p::UsbDevice* device, bool hold, bool fx2)
{
    const UsbStatus status = device ? reset_bit(*device, hold, fx2) : UsbStatus::NoDevice;
    if (status != UsbStatus::Success) {
        note(1, format("ResetBit: WDU_TransferDefaultPipe failed with status 0x%lx - %s\n",
                       static_cast<unsigned long>(usb_win32_error(status)), p::usb_status_text(status)));
        return 0;
    }
    return 1;
}

uint32_t Dv_ResetBit(p::UsbDevice* device, bool hold, bool fx2)
{
    if (!device) {
        note(1, "Dv_ResetBit: Invalid driver handle");
        return ERROR_INVALID_DRIVER_HANDLE;
    }
    const UsbStatus status = reset_bit(*device, hold, fx2);
    if (status != UsbStatus::Success) {
        const uint32_t error = usb_win32_error(status);
        note(1, format("Dv_ResetBit: ResetBit failed - error 0x%8lx", static_cast<unsigned long>(error)));
        return error;
    }
    return 0;
}

// Returns 0 on failure, so a real version 0 looks the same; Dv_GetUsbDevVersion keeps the two
// apart.
uint8_t GetUsbDevVersion(p::UsbDevice* device)
{
    uint8_t version = 0;
    const UsbStatus status = device ? read_version(*device, &version) : UsbStatus::NoDevice;
    if (status != UsbStatus::Success) {
        note(1, format("GetUsbDevVersion: WDU_TransferDefaultPipe failed with status 0x%lx - %s\n",
                       static_cast<unsigned long>(usb_win32_error(status)), p::usb_status_text(status)));
        return 0;
    }
    return version;
}

uint32_t Dv_GetUsbDevVersion(p::UsbDevice* device, uint8_t* version)
{
    if (!device) {
        note(1, "Dv_GetUsbDevVersion: Invalid driver handle");
        return ERROR_INVALID_DRIVER_HANDLE;
    }
    uint8_t v = 0;
    const UsbStatus status = read_version(*device, &v);
    if (status != UsbStatus::Success) {
        const uint32_t error = usb_win32_error(status);
        note(1, format("Dv_GetUsbDevVersion: GetVersion failed - error 0x%8lx", static_cast<unsigned long>(error)));
        return error;
    }
    if (version)
        *version = v;
    return 0;
}

// Holds the CPU, writes the loader into internal memory, lets it run.
int32_t DownloadLoader(p::UsbDevice* device, bool fx2)
{
    std::vector<LoaderBlock> blocks;
    std::string why;
    // The loader is checked before the CPU is held, so a damaged image leaves the controller
    // running as it was.
    if (!loader_blocks(fx2, &blocks, &why)) {
        note(1, why);
        return 0;
    }
    // The CPU must stand still while the memory it runs from is overwritten.
    if (!ResetBit(device, true, fx2))
        return 0;
    // If a block fails, the function returns with the CPU still held, so a half-written loader is
    // not started.
    for (const LoaderBlock& b : blocks)
        if (!DownLoadBuf(device, b.address, static_cast<uint32_t>(b.data.size()), b.data.data(), REQUEST_INTERNAL))
            return 0;
    return ResetBit(device, false, fx2);
}

// Same order of steps as DownloadLoader, but the first error code is passed on unchanged.
uint32_t Dv_DownloadLoader(p::UsbDevice* device, bool fx2)
{
    std::vector<LoaderBlock> blocks;
    std::string why;
    if (!loader_blocks(fx2, &blocks, &why)) {
        note(1, why);
        return ERROR_INVALID_DATA;
    }
    if (const uint32_t error = Dv_ResetBit(device, true, fx2))
        return error;
    for (const LoaderBlock& b : blocks)
        if (const uint32_t error = Dv_DownLoadBuf(device, b.address, static_cast<uint32_t>(b.data.size()),
                                                  b.data.data(), REQUEST_INTERNAL))
            return error;
    return Dv_ResetBit(device, false, fx2);
}

int32_t DownloadFirmware(p::UsbDevice* device, const char* path, bool fx2)
{
    // Everything that can refuse the download does so before the first transfer.
    BixImage image;
    if (!ReadBixFile(&image, path))
        return 0;
    if (!download_bix_image(device, image, fx2))
        return 0;
    note(3, format("DownloadFirmware: %s downloaded", path));
    return 1;
}

// Expects an image that parse_bix accepted. The first pass writes external memory with the loader
// running; the second writes internal memory with the CPU held and may overwrite the loader, which
// is no longer needed. Swapping the passes would destroy the loader before it had done its work.
int32_t download_bix_image(p::UsbDevice* device, const BixImage& image, bool fx2)
{
    // DownloadLoader builds these blocks again; here they serve only to refuse a damaged loader
    // before the ids are logged or anything is sent.
    std::vector<LoaderBlock> blocks;
    std::string why;
    if (!loader_blocks(fx2, &blocks, &why)) {
        note(1, why);
        return 0;
    }
    // parse_bix accepts no file under 8 bytes, so the three ids up to byte 6 can be read without a
    // length check.
    const uint8_t* h = image.file.data();
    // The file cannot tell which chip it is for; its ids are what the interface becomes.
    card_log(3, "DownloadFirmware: the file's ids: vendor 0x%04x, product 0x%04x, device 0x%04x; %s controller",
             le16(h + 1), le16(h + 3), le16(h + 5), fx2 ? "FX2" : "EZ-USB");
    if (!DownloadLoader(device, fx2))
        return 0;
    // Leaves out segment 0, the file header, which would otherwise be written to address 0.
    const auto segments = std::span<const BixSegment>(image.segments).subspan(1);
    for (const BixSegment& s : segments) {
        const auto data = s.data(image.file);
        const uint32_t end = s.address + static_cast<uint32_t>(data.size());
        if (end <= EXTERNAL_START)
            continue;
        // A segment may cross the border. One that starts 0x100 below EXTERNAL_START and is 0x300
        // long sends its last 0x200 bytes here and its first 0x100 in the second pass.
        const uint32_t skip = s.address >= EXTERNAL_START ? 0 : EXTERNAL_START - s.address;
        if (!DownLoadBuf(device, s.address + skip, static_cast<uint32_t>(data.size()) - skip, data.data() + skip,
                         REQUEST_EXTERNAL))
            return 0;
    }
    // Stops the loader, since the second pass overwrites the memory it runs from.
    if (!ResetBit(device, true, fx2))
        return 0;
    for (const BixSegment& s : segments) {
        if (s.address >= EXTERNAL_START)
            continue;
        const auto data = s.data(image.file);
        // Cuts a crossing segment at the border; the rest has already gone through the loader.
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(data.size()), EXTERNAL_START - s.address);
        if (!DownLoadBuf(device, s.address, n, data.data(), REQUEST_INTERNAL))
            return 0;
    }
    // Starting the CPU again makes it run from the reset vector just written, which is the new
    // firmware's.
    return ResetBit(device, false, fx2);
}

}  // namespace vq::cardport

using namespace vq::cardport;

extern "C" {

int32_t DownloadFirmware(int32_t index, const char* path, int32_t fx2, char* message, int32_t size)
{
    // Holds the device if it had to be opened for this call and closes it on return; a device that
    // is already attached is not owned here.
    std::unique_ptr<vq::platform::UsbDevice> own;
    std::string why;
    vq::platform::UsbDevice* device = usb_device_or_open(index, &own, &why);
    int32_t result = 0;
    if (!device) {
        set_usb_message("DownloadFirmware: " + why);
    } else {
        // A negative flag takes the chip of the interface's entry in the match table.
        bool chip = fx2 > 0;
        // Without a matching entry the flag stays false, which selects the EZ-USB.
        if (fx2 < 0)
            for (const UsbModel& m : usb_match_table())
                if (m.vendor == device->ids().vendor && m.product == device->ids().product)
                    chip = m.fx2;
        result = DownloadFirmware(device, path, chip);
    }
    if (message && size > 0)
        std::snprintf(message, static_cast<size_t>(size), "%s", result ? "" : usb_message().c_str());
    return result;
}

int32_t GetUsbDevVersion(int32_t index)
{
    std::unique_ptr<vq::platform::UsbDevice> own;
    std::string why;
    vq::platform::UsbDevice* device = usb_device_or_open(index, &own, &why);
    // A null device is still passed on: the call below reports it and returns 0.
    if (!device)
        card_log(1, "GetUsbDevVersion: %s", why.c_str());
    return GetUsbDevVersion(device);
}

}  // extern "C"
