/*
 * Plays SCSI recorders to the platform's printer back end: it takes SCSI commands, answers them
 * from a ScsiProfile, gathers the raster and writes finished pages as films. open_sim_scsi looks
 * up the recorder of a unit, configures it and wraps it in a SimTransport, whose destruction
 * counts as the host letting go. execute takes the recorder's lock, asks the fault script first
 * and then dispatches on the opcode, so the private handlers run with the lock already held. A
 * page normally goes through describe, which sets its size, print, which collects it, and finish,
 * which records the result. Recorders are shared by unit and outlive a single open.
 */
#include "devaccess/sim/sim_scsi.h"

#include "devaccess/sim/film_writer.h"
#include "devaccess/sim/parse_util.h"
#include "devaccess/sim/watch_state.h"
#include "platform/debug_output.h"
#include "platform/system_error.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace vq::devsim {

namespace p = vq::platform;

namespace {

// One switch for the whole process, read by each recorder under its own lock but set without one,
// hence atomic.
std::atomic<bool> g_scsi_discard{false};

// Appends high byte first, the order SCSI uses for its numbers.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8_t>(x >> s));
}

// One capability table entry: a byte not read, the code, the length, the data.
void entry(std::vector<uint8_t>& t, uint8_t code, std::vector<uint8_t> data)
{
    t.push_back(0);
    t.push_back(code);
    // The length takes two bytes, high byte first: the eight-byte area below is stored as 0, 2, 0,
    // 8 and then its data.
    t.push_back(static_cast<uint8_t>(data.size() >> 8));
    t.push_back(static_cast<uint8_t>(data.size()));
    t.insert(t.end(), data.begin(), data.end());
}

// The base that the other profiles start from and then change, so an altered value here reaches
// each profile that does not set its own.
ScsiProfile generic_profile()
{
    ScsiProfile p;
    p.name = "generic";
    p.vendor = "VELTRANE";
    p.product = "SIM RECORDER";
    p.revision = "1.0";
    std::vector<uint8_t> area;
    put32(area, 4600);  // fast scan, tenths of a millimetre
    put32(area, 6000);  // slow scan
    entry(p.caps_c9, 1, {1, 0, 10});
    entry(p.caps_c9, 2, area);
    entry(p.caps_c9, 4, {0x02});
    entry(p.caps_c9, 5, {1});
    entry(p.caps_c9, 255, {0});
    entry(p.caps_d9, 13, {0, 10, 0, 40});
    entry(p.caps_d9, 14, {1, 0, 10, 0x07});
    entry(p.caps_d9, 33, {0});
    entry(p.caps_d9, 0, {0});
    p.job_status = {1, 1, 0, 4, 1, 0, 0, 0};
    std::vector<uint8_t> status(25, 0);
    status[0] = 0x27;
    // Byte 1 of a mode page counts the bytes after the first two: 25 - 2 = 23. The 100-byte page
    // below has 98 for the same reason.
    status[1] = 23;
    p.mode_pages[0x27] = status;
    // Engine state of a platemaking recorder: laser power per resolution at 88-97, the
    // remaining length at 44-47 (0.1 mm), the exposure polarity at 36.
    std::vector<uint8_t> engine(100, 0);
    engine[0] = 0x23;
    engine[1] = 98;
    // Five two-byte values, high byte first: 0x0110, 0x0120 and so on up to 0x0150.
    for (size_t i = 0; i < 5; ++i) {
        engine[88 + 2 * i] = 0x01;
        engine[89 + 2 * i] = static_cast<uint8_t>(0x10 * (i + 1));
    }
    const uint32_t remaining = 1234567;
    // 1234567 is 0x0012D687, so bytes 44-47 become 00 12 D6 87.
    for (int i = 0; i < 4; ++i)
        engine[44 + i] = static_cast<uint8_t>(remaining >> (24 - 8 * i));
    p.mode_pages[0x23] = engine;
    p.mode_pages[0x24] = {0x24, 6, 0, 0, 0, 0, 1, 0};  // byte 6: punch on
    // Remaining media, millimetres at bytes 3-6: 30480 mm, a hundred feet.
    p.mode_pages[0x2B] = {0x2B, 6, 0, 0, 0, 0x77, 0x10, 0};
    std::vector<uint8_t> config(128, 0);
    config[1] = 0xC0;
    // The inquiry pages count what follows their four-byte header: 128 - 4 = 124.
    config[3] = 124;
    config[82] = 1;  // punch installed
    config[86] = 1;  // dryer high
    p.inquiry_pages[0xC0] = config;
    std::vector<uint8_t> material(128, 0);
    material[1] = 0xC7;
    material[3] = 124;
    material[11] = 2;  // channel
    material[12] = 4;  // material type
    const uint32_t width = 7450, length = 6050;  // 0.1 mm
    // The width 7450 (745.0 mm) fills bytes 18-21 and the length 6050 (605.0 mm) bytes 22-25, high
    // byte first.
    for (int i = 0; i < 4; ++i) {
        material[18 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        material[22 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    p.inquiry_pages[0xC7] = material;
    // The 32 zero bytes that READ(10) returns for the print status.
    p.print_status.assign(32, 0);
    return p;
}

// Writes over bytes that must already exist; the index is not checked, so the caller sizes the
// vector first.
void put16_at(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = static_cast<uint8_t>(x >> 8);
    v[at + 1] = static_cast<uint8_t>(x);
}

// The four-byte counterpart of put16_at: at + 3 must lie inside the vector.
void put32_at(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (size_t i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// A vendor mode page of the FT-R: code, length, then zeros.
std::vector<uint8_t> ftr_mode_page(uint8_t code, size_t size)
{
    std::vector<uint8_t> page(size, 0);
    page[0] = code;
    // The size must be at least 2, and at most 257 to fit the length byte; 120 gives 118.
    page[1] = static_cast<uint8_t>(size - 2);
    return page;
}

// An FT-R platesetter with a punch unit, an empty hard disk and a 508 x 1143 mm plate
// loaded; centred, 10 mm blank, no burn-out, a 10 mm cut line.
ScsiProfile ftr_profile()
{
    // The pages set below replace the generic ones of the same code. Pages 0x27 and 0x2B are not
    // touched and stay as generic_profile made them.
    ScsiProfile p = generic_profile();
    // Makes mode_select take a page's size from mode page 0x21, and finish mark the whole raster
    // as image.
    p.output_page_geometry = true;
    p.vendor = "SCREEN  ";
    p.product = "FT-R3050";
    p.revision = "2.10";
    std::vector<uint8_t> c0(128, 0), c1(128, 0), c7(128, 0);
    c0[1] = 0xC0;
    c0[3] = 124;
    const char* versions = "01230456";  // ROM1 1.23, ROM2 4.56
    // Eight digits at bytes 26-33, four for each ROM; the string's closing zero is not copied.
    std::memcpy(c0.data() + 26, versions, 8);
    c0[82] = 1;  // punch unit
    c1[1] = 0xC1;
    c1[3] = 124;
    c7[1] = 0xC7;
    c7[3] = 124;
    p.inquiry_pages[0xC0] = c0;
    p.inquiry_pages[0xC1] = c1;
    p.inquiry_pages[0xC7] = c7;
    std::vector<uint8_t> hd = ftr_mode_page(0x26, 12);
    hd[6] = 1;
    // 512 MiB is 0x20000000 and fills bytes 8-11, the end of this 12-byte page.
    put32_at(hd, 8, 512u * 1024 * 1024);
    p.mode_pages[0x26] = hd;
    std::vector<uint8_t> setup = ftr_mode_page(0x22, 120);
    setup[7] = 3;
    put16_at(setup, 10, 100);
    p.mode_pages[0x22] = setup;
    std::vector<uint8_t> punch = ftr_mode_page(0x24, 120);
    punch[6] = 1;
    put16_at(punch, 10, 100);
    put16_at(punch, 12, 500);
    punch[20] = 1;
    p.mode_pages[0x24] = punch;
    std::vector<uint8_t> material = ftr_mode_page(0x23, 120);
    material[9] = 1;
    material[10] = 3;
    // The plate's sizes are in tenths of a millimetre: 5080 is 508 mm and 11430 is 1143 mm.
    put32_at(material, 16, 5080);
    put32_at(material, 24, 5080);
    put32_at(material, 40, 11430);
    p.mode_pages[0x23] = material;
    std::vector<uint8_t> output = ftr_mode_page(0x21, 120);
    put16_at(output, 76, 100);
    p.mode_pages[0x21] = output;
    return p;
}

// A RUZ platesetter engine: its product id names its type; the wide engines keep 64-byte
// log entries and 16 KiB of system data. ROM versions 0110, 0205, 0300, 0400 on page 0xC0.
ScsiProfile engine_profile(const std::string& product, bool wide)
{
    ScsiProfile p = generic_profile();
    p.vendor = "RUZ     ";
    p.product = product;
    p.revision = "0123";
    // A log entry size other than 0 is what marks a recorder as an engine: reset_engine then fills
    // its buffers, and execute sends WRITE BUFFER to write_buffer instead of
    // recorder_write_buffer.
    p.engine_log_entry = wide ? 64 : 32;
    p.system_data_size = wide ? 16384 : 8192;
    p.scsi_id = 4;
    for (uint8_t code : {0xC0, 0xC1, 0xC7}) {
        std::vector<uint8_t> page(128, 0);
        page[1] = code;
        page[3] = 124;
        p.inquiry_pages[code] = page;
    }
    // Sixteen digits at bytes 26-41, four for each of the four versions.
    std::memcpy(p.inquiry_pages[0xC0].data() + 26, "0110020503000400", 16);
    // The length byte must follow the new size: 36 - 4 = 32.
    p.inquiry_pages[0xC1].resize(36);  // a short page
    p.inquiry_pages[0xC1][3] = 32;
    return p;
}

// The log an engine comes with: three entries in use.
std::vector<std::string> default_engine_log()
{
    // Each text is shorter than the smaller entry size of 32 bytes, so none is cut when
    // reset_engine copies it.
    return {"N0001 E501 Optical error", "N0002 E717 Power on reset", "N0003 E702 Engine off line"};
}

// A dinghy drum recorder ready to image: supply cassette A loaded with 30480 mm of film,
// the take-up cassette and the processor ready (scanner status 0x27, 25 bytes), the
// supply cassette page 0x2B, an exposure range of 0 to 1000 and one job in its queue.
// "dinghy/supply-unknown": the cassette's details unknown; "dinghy/download-active": a
// previous download still active.
ScsiProfile dinghy_profile(std::string_view variant)
{
    ScsiProfile p = generic_profile();
    p.vendor = "DINGHY  ";
    p.product = "DRUM RECORDER";
    p.revision = "4.5";
    // entry appends, so without this the generic entries would stay in front of the ones made
    // here.
    p.caps_d9.clear();
    // 0x03E8 is 1000, the upper end of the exposure range.
    entry(p.caps_d9, 13, {0, 0, 0x03, 0xE8});
    entry(p.caps_d9, 14, {1, 0, 10, 0x07});
    entry(p.caps_d9, 0, {0});
    std::vector<uint8_t> status(27, 0);
    status[0] = 0x27;
    status[1] = 25;
    status[12] = 0x1D;  // supply A valid and loaded, take-up valid and selected
    status[13] = 1;     // supply A ready
    status[15] = 1;     // take-up ready
    status[16] = 1;     // processor ready
    // Each variant changes one byte of the ready state; an empty variant leaves the recorder
    // ready.
    if (variant == "supply-unknown")
        status[13] = 4;
    else if (variant == "download-active")
        status[10] = 0x04;
    p.mode_pages[0x27] = status;
    std::vector<uint8_t> cassette(16, 0);
    cassette[0] = 0x2B;
    cassette[1] = 14;
    cassette[2] = 1;
    put32_at(cassette, 3, 30480);
    cassette[7] = 2;
    cassette[8] = 116;
    put16_at(cassette, 9, 760);
    put16_at(cassette, 11, 100);
    cassette[13] = 1;
    p.mode_pages[0x2B] = cassette;
    return p;
}

// A mizzen imagesetter with a punch unit and one page buffer; 120 inches of film on the
// supply, nothing taken up.
ScsiProfile mizzen_profile()
{
    ScsiProfile p = generic_profile();
    p.vendor = "PREPRESS";
    p.product = "MIZZEN PRO 62";
    p.revision = "3.1";
    // Turns on the vendor commands: execute then sends opcodes 0x20 to 0x2C, except 0x28, to
    // vendor_command.
    p.vendor_commands = true;
    std::vector<uint8_t> status(188, 0);
    // The supply is kept in hundredths of an inch: 120 inches are 12000. Bytes 8-11, the film
    // taken up, stay 0; the cut and advance commands move lengths from one to the other.
    put32_at(status, 4, 12000);
    p.status_pages[0] = status;
    p.status_pages[1] = std::vector<uint8_t>(134, 0);
    p.parameter_pages[5] = {0, 0, 0, 1, 1, 0, 0, 0};     // port 0, target 3, logical unit 1; one page buffer
    p.parameter_pages[6] = {0, 0x10, 0x02, 0, 0, 0, 0, 0};  // byte 2 bit 1: punch unit
    // 48 bytes, the same length that the command writing this page insists on.
    std::vector<uint8_t> exposure(48, 0);
    for (size_t slot = 36; slot < 48; ++slot)
        exposure[slot] = 128;
    p.parameter_pages[7] = exposure;
    return p;
}

}  // namespace

// Upper and lower case are the same in the model name. *profile changes only on success. An
// unknown model writes to *error, so error must not be null.
bool find_scsi_profile(std::string_view model, ScsiProfile* profile, std::string* error)
{
    ScsiProfile p = generic_profile();
    const std::string m = detail::lower(model);
    if (m.empty() || m == "generic") {
    } else if (m == "prepress") {
        p.vendor = "PREPRESS";
    } else if (m == "crosfield") {
        p.vendor = "Crosfld ";
    } else if (m == "ffei") {
        p.vendor = "FFEI    ";
    } else if (m == "creo") {
        p.vendor = "CREO    ";
    } else if (m == "lanyard") {
        // A thermal platesetter: raster and TEST UNIT READY over SCSI, the rest through
        // its monitor (simwatch).
        p.vendor = "CREO    ";
        p.product = "LANYARD PLATESET";
        p.revision = "5.6";
        // The page size is not described over SCSI: print takes it from the watch state when the
        // first raster arrives.
        p.monitor_geometry = true;
    } else if (m == "wherry") {
        p = ftr_profile();
    } else if (m == "mizzen") {
        p = mizzen_profile();
    } else if (m == "yardarm") {
        // The F9000 film recorder: millimetres (divisor 10), resolutions in tenths of a dot
        // per inch, its status page 0x27 (34 bytes long), two films in its media list (0x21)
        // and its queued jobs at byte 16 of page 0xE7.
        p.vendor = "FILMREC ";
        p.product = "F9000";
        p.revision = "2.1";
        p.caps_d9.clear();
        entry(p.caps_d9, 13, {0, 0, 0x03, 0xE8});
        entry(p.caps_d9, 14, {0, 0, 10, 0x07});
        entry(p.caps_d9, 0, {0});
        p.job_status.assign(73, 0);
        p.job_status[1] = 0xE7;
        std::vector<uint8_t> status(36, 0);
        status[0] = 0x27;
        status[1] = 34;
        p.mode_pages[0x27] = status;
        std::vector<uint8_t> media = {0x21, 0, 0, 0};
        const std::pair<const char*, uint32_t> films[] = {{"Film 36", 304800}, {"Film 24", 152400}};
        uint8_t id = 1;
        // Each film is an entry of 26 bytes: its id, the name from byte 1, padded with zeros, and
        // the supply at bytes 22-25.
        for (const auto& [name, supply] : films) {
            std::vector<uint8_t> e(26, 0);
            e[0] = id++;
            std::memcpy(&e[1], name, std::strlen(name));
            for (int i = 0; i < 4; ++i)
                e[22 + i] = static_cast<uint8_t>(supply >> (24 - 8 * i));
            media.insert(media.end(), e.begin(), e.end());
        }
        // Two films make 4 + 2 * 26 = 56 bytes, so the length byte is 54. It is set last because
        // the entries decide it.
        media[1] = static_cast<uint8_t>(media.size() - 2);
        p.mode_pages[0x21] = media;
    } else if (m == "sdp-eco1630" || m == "sdp-a2400" || m == "sdp-a2500v" || m == "pf-r3051vi") {
        const bool wide = m == "sdp-a2500v" || m == "pf-r3051vi";
        p = engine_profile(m == "sdp-eco1630" ? "SDP-Eco1630" : m == "sdp-a2400" ? "SDP-a2400"
                           : m == "sdp-a2500v" ? "SDP-a2500V" : "PF-R3051Vi",
                           wide);
    } else if (m == "dinghy" || m == "dinghy/supply-unknown" || m == "dinghy/download-active") {
        // Drops "dinghy/", seven characters. The plain name has six, and the min keeps substr
        // within the string and gives an empty variant.
        p = dinghy_profile(std::string_view(m).substr(std::min<size_t>(m.size(), 7)));
    } else if (m.starts_with("engine/")) {
        // An engine whose product id is given as it stands, in any case.
        const std::string product(model.substr(7, 16));
        p = engine_profile(product, m.starts_with("engine/sdp-a2500v") || m.starts_with("engine/pf-r3051vi"));
    } else if (m == "platemaker") {
        // A platemaking recorder whose revision's second byte names its resolution set.
        p.vendor = "PLATEMKR";
        p.revision = "13A0";
    } else {
        *error = "no simulated SCSI recorder profile \"" + std::string(model) +
                 "\" (generic, prepress, crosfield, ffei, creo, lanyard, wherry, mizzen, yardarm, dinghy, dinghy/supply-unknown, "
                 "dinghy/download-active, platemaker, sdp-eco1630, sdp-a2400, sdp-a2500v, pf-r3051vi, engine/<product id>)";
        return false;
    }
    // The lower-case name is kept, so "Wherry" and "wherry" count as the same model when configure
    // decides whether to reset the engine.
    p.name = m.empty() ? "generic" : m;
    *profile = std::move(p);
    return true;
}

// While this is on, print keeps no raster and finish writes no film for a good page. Failed pages
// are still written.
void SimScsiRecorder::set_discard(bool discard)
{
    g_scsi_discard = discard;
}

SimScsiRecorder::SimScsiRecorder(std::string unit) : unit_(std::move(unit)) {}

// Run at each open. The model and the fault script are both parsed before the lock is taken, so a
// bad setting leaves the recorder as it was. On success the profile is replaced, which also undoes
// changes that commands made in it, such as the film lengths in its status page.
bool SimScsiRecorder::configure(const std::string& device, const std::string& model, const std::string& faults,
                                const std::filesystem::path& film_folder, std::string* error)
{
    ScsiProfile profile;
    std::vector<Fault> parsed;
    if (!find_scsi_profile(model, &profile, error) || !parse_fault_script(faults, &parsed, error))
        return false;
    std::lock_guard guard(lock_);
    device_ = device;
    profile_ = std::move(profile);
    // Engine buffers, the log and downloads survive a new open of the same model, as in real
    // hardware; another model starts with fresh ones.
    if (engine_model_ != profile_.name) {
        engine_model_ = profile_.name;
        reset_engine();
    }
    set_faults(std::move(parsed), faults);
    film_folder_ = film_folder;
    return true;
}

// The counters are keyed by the address of a Fault inside faults_. They must therefore be rebuilt
// whenever that vector is replaced, and the vector must not be changed anywhere else. The caller
// holds the lock.
void SimScsiRecorder::set_faults(std::vector<Fault> faults, const std::string& text)
{
    faults_ = std::move(faults);
    faults_text_ = text;
    busy_left_.clear();
    ready_left_.clear();
    // Busy faults count in a map of their own because print refills them at the start of each
    // page; the other counts run down once for the script.
    for (const auto& f : faults_)
        if (f.kind == FaultKind::Busy)
            busy_left_[&f] = f.count;
        else if (f.kind == FaultKind::ReadySense || f.kind == FaultKind::Diagnostic || f.kind == FaultKind::Sense)
            ready_left_[&f] = f.count;
}

// A host that waits for the recorder asks it again and again whether it is ready: the
// operator's change of its fault script (the fault put right) is seen then, not only at
// the next open.
void SimScsiRecorder::refresh_faults()
{
    // An unchanged script must return here: setting it again would refill the counters, and a
    // fault meant to fail twice would never run out.
    p::DeviceConfig config;
    std::string message;
    if (device_.empty() || !p::read_device_config(device_, &config, &message) || config.faults == faults_text_)
        return;
    std::vector<Fault> parsed;
    // A script that does not parse leaves the old faults and the old text in place, so the next
    // TEST UNIT READY tries it again.
    if (parse_fault_script(config.faults, &parsed, &message))
        set_faults(std::move(parsed), config.faults);
}

// Ends a command with GOOD status. Data is copied only for a transfer to the host, at most
// dxfer_len bytes, and resid tells how much went unused: 96 bytes for a host that allowed 255
// leave 159. With size 0, data may be null.
void SimScsiRecorder::good(sg_io_hdr_t& h, const void* data, size_t size)
{
    h.status = 0;
    h.masked_status = 0;
    h.sb_len_wr = 0;
    h.resid = 0;
    if (h.dxfer_direction == SG_DXFER_FROM_DEV) {
        const size_t n = std::min<size_t>(size, h.dxfer_len);
        if (n)
            std::memcpy(h.dxferp, data, n);
        h.resid = static_cast<int>(h.dxfer_len - n);
    }
}

// Ends a command with CHECK CONDITION. The sense goes out with the command, cut to the room the
// host gave, and is also kept in sense_ for a later REQUEST SENSE.
void SimScsiRecorder::check(sg_io_hdr_t& h, uint8_t key, uint8_t asc, uint8_t ascq)
{
    h.status = 0x02;
    h.masked_status = 0x01;
    h.driver_status = 0x08;  // sense data follows
    // Fixed-format sense: the key at byte 2, 10 more bytes announced at byte 7, and the two
    // additional codes at bytes 12 and 13.
    uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    const size_t n = std::min<size_t>(sizeof sense, h.mx_sb_len);
    if (h.sbp && n)
        std::memcpy(h.sbp, sense, n);
    h.sb_len_wr = static_cast<unsigned char>(n);
    // The whole transfer is reported as not done.
    h.resid = static_cast<int>(h.dxfer_len);
    sense_[0] = key;
    sense_[1] = asc;
    sense_[2] = ascq;
}

// Counts commands that a fault or a handler refused as well, but not those without a CDB or
// without a buffer for their data, which execute turns away before counting.
uint64_t SimScsiRecorder::commands_received(uint8_t opcode) const
{
    std::lock_guard guard(lock_);
    const auto at = commands_received_.find(opcode);
    return at == commands_received_.end() ? 0 : at->second;
}

void SimScsiRecorder::execute(sg_io_hdr_t& h)
{
    std::lock_guard guard(lock_);
    h.host_status = 0;
    h.driver_status = 0;
    const uint8_t* cdb = h.cmdp;
    const uint8_t* out = static_cast<const uint8_t*>(h.dxferp);
    // Bytes past the CDB's length read as 0, so a short command does not read beyond its buffer.
    auto cdb_byte = [&](size_t i) -> uint8_t { return i < h.cmd_len ? cdb[i] : 0; };
    // Handlers further down use dxferp whenever dxfer_len is not 0, and cdb[0] without a test;
    // this check is what allows it.
    if (h.cmd_len == 0 || !cdb || (h.dxfer_len && !h.dxferp)) {
        check(h, 5, 0x20, 0);
        return;
    }
    ++commands_received_[cdb[0]];
    // Faults tied to a command come before the dispatch, so they hit an opcode even when this
    // recorder would refuse it.
    if (fault_for_command(h))
        return;
    // 0x28 is left out because it is READ(10), answered below from the print status.
    if (profile_.vendor_commands && cdb[0] >= 0x20 && cdb[0] <= 0x2C && cdb[0] != 0x28) {
        vendor_command(h);
        return;
    }
    // A stated length beyond what the header carries is a malformed command.
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        // Only this command rereads the script, so a change made between opens takes effect once
        // the host polls.
        refresh_faults();
        // A count of 2 fails two polls with the fault's sense; the third goes on to the next fault
        // in the script.
        for (const auto& f : faults_)
            if (f.kind == FaultKind::ReadySense && ready_left_[&f] > 0) {
                --ready_left_[&f];
                check(h, f.key, f.asc, f.ascq);
                return;
            }
        // page_ + 1 is the page to come. A media-out fault that names a write (block not 0) does
        // not show here but waits for that write.
        for (const auto& f : faults_)
            if (f.kind == FaultKind::MediaOut && f.hits(page_ + 1) && f.block == 0) {
                check(h, 2, 0x3A, 0);
                return;
            }
        good(h, nullptr, 0);
        return;
    case 0x03: {  // REQUEST SENSE
        uint8_t sense[18] = {0x70, 0, sense_[0], 0, 0, 0, 0, 10, 0, 0, 0, 0, sense_[1], sense_[2], 0, 0, 0, 0};
        // Sense is reported once: it is copied into the answer and then cleared, so a second
        // REQUEST SENSE finds no error.
        std::memset(sense_, 0, sizeof sense_);
        good(h, sense, std::min<size_t>(sizeof sense, cdb_byte(4)));
        return;
    }
    case 0x12: {  // INQUIRY
        const bool evpd = cdb_byte(1) & 1;
        // The CDB's allocation length, held to the host's buffer, so the answer is cut to the
        // smaller of the two.
        const size_t length = std::min<size_t>((size_t(cdb_byte(3)) << 8) | cdb_byte(4), h.dxfer_len);
        std::vector<uint8_t> d;
        if (!evpd) {
            // A page code without the EVPD bit is an invalid request.
            if (cdb_byte(2) != 0) {
                check(h, 5, 0x24, 0);
                return;
            }
            // 96 bytes of spaces: five up to and including byte 4, and the 91 that byte 4
            // announces.
            d.assign(96, ' ');
            d[0] = 0x02;  // printer
            d[1] = 0;
            d[2] = 0x02;
            d[3] = 0x02;
            d[4] = 91;
            d[5] = d[6] = 0;
            d[7] = 0x30;  // synchronous, wide 16
            // Cuts a longer string to the field and pads a shorter one with spaces, so profile
            // strings need no exact width.
            auto text = [&](size_t at, size_t n, const std::string& s) {
                for (size_t i = 0; i < n; ++i)
                    d[at + i] = static_cast<uint8_t>(i < s.size() ? s[i] : ' ');
            };
            text(8, 8, profile_.vendor);
            text(16, 16, profile_.product);
            text(32, 4, profile_.revision);
        } else {
            switch (cdb_byte(2)) {
            case 0x00: {
                // The list of pages: a four-byte header, the four codes served from their own
                // fields, then the profile's further pages. The generic recorder adds 0xC0 and
                // 0xC7, which makes 10 bytes and a length of 6.
                d = {0x02, 0x00, 0, 0, 0x00, 0xC9, 0xD9, 0xE7};
                for (const auto& [code, page] : profile_.inquiry_pages)
                    d.push_back(code);
                d[3] = static_cast<uint8_t>(d.size() - 4);
                break;
            }
            case 0xC9: d = profile_.caps_c9; break;
            case 0xD9: d = profile_.caps_d9; break;
            case 0xE7: d = profile_.job_status; break;
            default:
                // Tried after the fixed codes, so an entry for 0xC9, 0xD9 or 0xE7 in inquiry_pages
                // would be listed but not served.
                if (auto it = profile_.inquiry_pages.find(cdb_byte(2)); it != profile_.inquiry_pages.end()) {
                    d = it->second;
                    break;
                }
                check(h, 5, 0x24, 0);
                return;
            }
        }
        good(h, d.data(), std::min(length, d.size()));
        return;
    }
    case 0x15: mode_select(h, 4); return;
    case 0x55: mode_select(h, 8); return;
    case 0x1A:
    case 0x5A: {  // MODE SENSE
        // The upper two bits are not part of the page code and are dropped.
        const uint8_t code = cdb_byte(2) & 0x3F;
        std::vector<uint8_t> page;
        // A page from set_mode_page comes first, then what the host itself selected, then the
        // profile's own. A host thus reads back its settings until released clears them.
        if (auto it = set_pages_.find(code); it != set_pages_.end())
            page = it->second;
        else if (auto it = selected_.find(code); it != selected_.end())
            page = it->second;
        else if (auto pit = profile_.mode_pages.find(code); pit != profile_.mode_pages.end())
            page = pit->second;
        else {
            check(h, 5, 0x24, 0);
            return;
        }
        std::vector<uint8_t> d;
        if (cdb[0] == 0x1A) {
            // The length does not count its own bytes. A 25-byte page with the 4-byte header gives
            // 28; in the ten-byte form, with 8 header bytes and a two-byte length, it gives 31. No
            // block descriptors are sent.
            d = {static_cast<uint8_t>(page.size() + 3), 0, 0, 0};
        } else {
            const size_t n = page.size() + 6;
            d = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0, 0, 0, 0, 0};
        }
        d.insert(d.end(), page.begin(), page.end());
        good(h, d.data(), d.size());
        return;
    }
    case 0x28:  // READ(10): the print status
        if (cdb_byte(2) == 0xF3) {
            good(h, profile_.print_status.data(), profile_.print_status.size());
            return;
        }
        check(h, 5, 0x24, 0);
        return;
    case 0x16:
    case 0x17:
        // Kept in the same log as the self-tests and media commands, so their order can be read
        // from it.
        diagnostic_log_.emplace_back(cdb, cdb + h.cmd_len);
        good(h, nullptr, 0);
        return;
    case 0x10: good(h, nullptr, 0); return;
    case SIM_MEDIA_COMMAND:
        // The length is tested first, so that cdb[1] exists when it is compared.
        if (h.cmd_len != 6 || (cdb[1] != SIM_MEDIA_DISCHARGE && cdb[1] != SIM_MEDIA_ERASE)) {
            check(h, 5, 0x24, 0);
            return;
        }
        diagnostic_log_.emplace_back(cdb, cdb + h.cmd_len);
        good(h, nullptr, 0);
        return;
    case 0x1D: send_diagnostic(h); return;
    case 0x3B:
        // An engine keeps what comes in its buffers; another recorder takes firmware.
        profile_.engine_log_entry != 0 ? write_buffer(h) : recorder_write_buffer(h);
        return;
    case 0x3C: read_buffer(h); return;
    case 0x1B:  // STOP PRINT: a page that already failed keeps its reason
        if (started_ && !failed_)
            finish("stopped by the host");
        good(h, nullptr, 0);
        return;
    case 0x0A: {  // PRINT
        // The three-byte length must be exactly what was transferred, otherwise the page's byte
        // count would drift from what the host believes it sent.
        const size_t n = (size_t(cdb_byte(2)) << 16) | (size_t(cdb_byte(3)) << 8) | cdb_byte(4);
        if (h.dxfer_direction != SG_DXFER_TO_DEV || n != h.dxfer_len) {
            check(h, 5, 0x24, 0);
            return;
        }
        print(h, out, n);
        return;
    }
    case 0x0B: {  // SLEW AND PRINT: blank lines
        // Without a described page there is no width, and so no size for a blank line.
        if (!details_) {
            check(h, 5, 0x2C, 0);  // command sequence error
            return;
        }
        // Five lines at a width of 800 pixels are 5 * 100 = 500 zero bytes. They go through print
        // like sent raster, so they count towards the page and can meet its faults.
        const std::vector<uint8_t> blank(size_t(cdb_byte(2)) * (width_ / 8), 0);
        print(h, blank.data(), blank.size());
        return;
    }
    default: check(h, 5, 0x20, 0); return;  // invalid command operation code
    }
}

// Tells whether a fault still strikes, and uses up one try. With a count of 2 it answers true,
// true and then false; a count of 0 never runs out.
bool SimScsiRecorder::take_counted_try(const Fault& f)
{
    // A fault with a count fails that many commands, then lets them pass.
    if (f.count == 0)
        return true;
    uint32_t& left = ready_left_[&f];
    if (left == 0)
        return false;
    --left;
    return true;
}

// The list length in the CDB must match the transfer. Past that check the command is logged, even
// when its list is then refused or a fault makes the test fail.
void SimScsiRecorder::send_diagnostic(sg_io_hdr_t& h)
{
    const uint8_t* cdb = h.cmdp;
    const size_t length = h.cmd_len >= 5 ? (size_t(cdb[3]) << 8) | cdb[4] : 0;
    if (h.cmd_len != 6 || length != h.dxfer_len || (length && h.dxfer_direction != SG_DXFER_TO_DEV)) {
        check(h, 5, 0x24, 0);
        return;
    }
    const auto* list = static_cast<const uint8_t*>(h.dxferp);
    // One record is the six CDB bytes followed by the list.
    std::vector<uint8_t> record(cdb, cdb + h.cmd_len);
    record.insert(record.end(), list, list + length);
    diagnostic_log_.push_back(std::move(record));
    // The engine's self-test list: page 0xC0, its length, the test number.
    if (length < 5 || list[0] != 0xC0) {
        check(h, 5, 0x26, 0);  // invalid field in the parameter list
        return;
    }
    // A fault for another test, or one whose tries are used up, is passed over, so that several
    // faults can be set for the same test and take effect one after another.
    for (const auto& f : faults_) {
        if (f.kind != FaultKind::Diagnostic || f.test != list[4])
            continue;
        if (!take_counted_try(f))
            continue;
        check(h, f.key, f.asc, f.ascq);
        return;
    }
    good(h, nullptr, 0);
}

std::vector<std::vector<uint8_t>> SimScsiRecorder::diagnostic_log() const
{
    std::lock_guard guard(lock_);
    return diagnostic_log_;
}

void SimScsiRecorder::recorder_write_buffer(sg_io_hdr_t& h)
{
    // A recorder's firmware download. The parameter list length (bytes 6-8) must be what came.
    const uint8_t* cdb = h.cmdp;
    const size_t n = h.dxfer_direction == SG_DXFER_TO_DEV ? h.dxfer_len : 0;
    // The length of the CDB is tested before bytes 6-8 are read.
    if (h.cmd_len != 10 || ((size_t(cdb[6]) << 16) | (size_t(cdb[7]) << 8) | cdb[8]) != n) {
        check(h, 5, 0x24, 0);  // invalid field in CDB
        return;
    }
    const uint8_t* data = static_cast<const uint8_t*>(h.dxferp);
    // The data is stored with its CDB and not examined; buffer_writes returns the records in the
    // order they came.
    buffer_writes_.push_back({std::vector<uint8_t>(cdb, cdb + 10), std::vector<uint8_t>(data, data + n)});
    good(h, nullptr, 0);
}

// Puts a page in front of both the host's selections and the profile for MODE SENSE. It stays when
// the host lets go, since released clears only the selected pages. An empty page is ignored
// because its first byte is the key.
void SimScsiRecorder::set_mode_page(const std::vector<uint8_t>& page)
{
    std::lock_guard guard(lock_);
    if (!page.empty())
        set_pages_[page[0] & 0x3F] = page;
}

std::vector<ScsiBufferWrite> SimScsiRecorder::buffer_writes() const
{
    std::lock_guard guard(lock_);
    return buffer_writes_;
}

// Takes the first page of the parameter list, acts on the codes that describe or end a print page,
// and keeps it in selected_. The header has 4 bytes in the six-byte command and 8 in the ten-byte
// one.
void SimScsiRecorder::mode_select(sg_io_hdr_t& h, size_t header_size)
{
    const uint8_t* d = static_cast<const uint8_t*>(h.dxferp);
    const size_t n = h.dxfer_direction == SG_DXFER_TO_DEV ? h.dxfer_len : 0;
    if (n < header_size) {
        check(h, 5, 0x1A, 0);  // parameter list length error
        return;
    }
    // The block descriptor length is in byte 3 of the short header or bytes 6-7 of the long one;
    // the descriptors are skipped.
    const size_t bd = header_size == 8 ? (size_t(d[6]) << 8) | d[7] : d[3];
    const size_t at = header_size + bd;
    // The first test makes sure that the page's length byte is inside the data before the second
    // one reads it.
    if (at + 2 > n || at + 2 + d[at + 1] > n) {
        check(h, 5, 0x1A, 0);
        return;
    }
    const uint8_t code = d[at] & 0x3F;
    std::vector<uint8_t> page(d + at, d + at + 2 + d[at + 1]);
    auto be32 = [&](size_t o) {
        // Reads past the end of the page give 0, which describe refuses where a size is needed.
        return o + 4 <= page.size() ? (uint32_t(page[o]) << 24) | (uint32_t(page[o + 1]) << 16) |
                                          (uint32_t(page[o + 2]) << 8) | page[o + 3]
                                    : 0u;
    };
    auto describe = [&](uint32_t xres, uint32_t yres, uint32_t lines, uint32_t pixels) {
        return this->describe(h, xres, yres, lines, pixels);
    };
    if (code == 0x1C) {
        // Linework image details, in dots per centimetre.
        if (page.size() < 46) {
            check(h, 5, 0x26, 0);
            return;
        }
        // Dots per centimetre become dots per inch: 1000 * 2.54 = 2540. Offset 6 holds the x
        // resolution and offset 2 the y resolution.
        if (!describe(static_cast<uint32_t>(std::lround(be32(6) * 2.54)),
                      static_cast<uint32_t>(std::lround(be32(2) * 2.54)), be32(10), be32(14)))
            return;
    } else if (code == 0x1D) {
        // The film recorder's image details: tenths of a dot per inch, the job and page at 77.
        if (page.size() < 81) {
            check(h, 5, 0x26, 0);
            return;
        }
        if (!describe(be32(6) / 10, be32(2) / 10, be32(10), be32(14)))
            return;
        // Set after describe, which clears it for each new page.
        film_details_ = true;
        // Job and page share one number: 120003 is job 12, page 3.
        job_ = be32(77) / 10000;
        page_in_job_ = be32(77) % 10000;
    } else if (code == 0x1E) {
        // A shorter page is accepted and stored, but nothing is taken from it.
        if (page.size() >= 50) {
            job_ = be32(44);
            page_in_job_ = (uint32_t(page[48]) << 8) | page[49];
            // Positions in tenths of a millimetre, feeds in millimetres.
            placement_ = "ss=" + std::to_string(be32(2)) + " fs=" + std::to_string(be32(6)) +
                         " eject=" + std::to_string(page[30] & 0x3F) +
                         " before=" + std::to_string((uint32_t(page[36]) << 8) | page[37]) +
                         " after=" + std::to_string((uint32_t(page[38]) << 8) | page[39]);
        }
    } else if (code == 0x21 && profile_.output_page_geometry) {
        // The FT-R's output parameters carry the page: resolution x 100, pixels, lines.
        if (page.size() < 24) {
            check(h, 5, 0x26, 0);
            return;
        }
        // One resolution serves both directions: 254000 / 100 = 2540. Lines are at offset 20 and
        // pixels at offset 16.
        if (!describe(be32(8) / 100, be32(8) / 100, be32(20), be32(16)))
            return;
    } else if (code == 0x3E) {
        // A page that already failed keeps its one film.
        if (started_ && !failed_)
            finish("download aborted by the host");
    }
    // Reached only when the page was accepted, so a refused one cannot be read back with MODE
    // SENSE.
    selected_[code] = std::move(page);
    good(h, nullptr, 0);
}

// A page described: its resolutions, lines and pixels (a whole number of bytes).
bool SimScsiRecorder::describe(sg_io_hdr_t& h, uint32_t xres, uint32_t yres, uint32_t lines, uint32_t pixels)
{
    // The size is worked out in 64 bits so that it cannot wrap before it is compared with the
    // limit of 4 GiB: 20000 pixels by 1000 lines are 2,500,000 bytes. Whole bytes per line are
    // needed because print and finish reckon with width_ / 8.
    if (pixels == 0 || pixels % 8 || lines == 0 || xres == 0 || uint64_t(pixels) / 8 * lines > (uint64_t(1) << 32)) {
        check(h, 5, 0x26, 0);  // invalid field in parameter list
        return false;
    }
    // Must come before the fields below are overwritten, since finish writes the old page's size
    // and resolution into its film.
    if (started_ && !failed_)
        finish("a new page began before this one ended");
    filmed_ = false;
    trailer_ = 0;
    started_ = false;
    failed_ = false;
    // The page is described but not begun: the first PRINT sets started_ and counts it.
    details_ = true;
    film_details_ = false;
    xres_ = xres;
    yres_ = yres;
    height_ = lines;
    width_ = pixels;
    return true;
}

void SimScsiRecorder::vendor_command(sg_io_hdr_t& h)
{
    const uint8_t* cdb = h.cmdp;
    const uint8_t* data = static_cast<const uint8_t*>(h.dxferp);
    const bool to_device = h.dxfer_direction == SG_DXFER_TO_DEV;
    auto byte = [&](size_t i) -> uint8_t { return i < h.cmd_len ? cdb[i] : 0; };
    // Reads n bytes high byte first without checking the length; a caller must have tested
    // dxfer_len before.
    auto be = [&](size_t at, size_t n) {
        uint32_t x = 0;
        for (size_t i = 0; i < n; ++i)
            x = x << 8 | data[at + i];
        return x;
    };
    // The vendor commands have ten bytes and carry 1 in the low five bits of byte 1.
    if (h.cmd_len != 10 || (byte(1) & 0x1F) != 1) {
        check(h, 5, 0x24, 0);  // invalid field in CDB
        return;
    }
    // A reference into the profile, so what cut and advance write shows in the next status read,
    // until configure puts a new profile in place.
    auto& status = profile_.status_pages[0];
    switch (byte(0)) {
    case 0x20: {  // read status page
        auto it = profile_.status_pages.find(byte(2));
        if (it == profile_.status_pages.end()) {
            check(h, 5, 0x24, 0);
            return;
        }
        // A copy, so that the busy mark below goes into this one answer and not into the stored
        // page.
        std::vector<uint8_t> page = it->second;
        // A busy fault keeps the engine busy with the previous page for that many reads.
        if (byte(2) == 0 && page.size() > 16 && !started_)
            for (auto& [f, left] : busy_left_)
                if (f->block == 0 && f->hits(page_ + 1) && left > 0) {
                    // A count of 3 makes three reads show busy before the engine looks free. The
                    // counter is refilled when the next page starts.
                    --left;
                    page[16] = 1;
                    break;
                }
        good(h, page.data(), page.size());
        return;
    }
    case 0x21: {  // read parameter page
        const uint8_t code = byte(2);
        auto written = parameters_written_.find(code);
        auto it = profile_.parameter_pages.find(code);
        if (it == profile_.parameter_pages.end()) {
            check(h, 5, 0x24, 0);
            return;
        }
        // What the host wrote wins over the profile's page. It is kept when the host lets go,
        // since released does not touch it.
        const auto& page = written != parameters_written_.end() ? written->second : it->second;
        good(h, page.data(), page.size());
        return;
    }
    case 0x22: {  // write parameter page: only the exposure page
        // The length is checked here because the assignment below reads exactly 48 bytes.
        if (byte(2) != 7 || !to_device || h.dxfer_len != 48) {
            check(h, 5, 0x26, 0);
            return;
        }
        parameters_written_[7].assign(data, data + 48);
        good(h, nullptr, 0);
        return;
    }
    case 0x23: {  // start image: the page to come
        static const uint32_t kResolutions[] = {900, 1016, 1200, 1270, 1524, 1800, 2032, 2400, 2540, 3048, 3600};
        // Byte 0 is an index into the table and is tested before use, as is the length that the
        // reads at offsets 4, 8 and 24 rely on.
        if (!to_device || h.dxfer_len != 156 || data[0] >= std::size(kResolutions)) {
            check(h, 5, 0x26, 0);
            return;
        }
        const uint32_t xres = kResolutions[data[0]];
        // Bit 2 of byte 1 halves the resolution along the film: index 8 gives 2540 by 2540, or
        // 2540 by 1270 with the bit set.
        const uint32_t yres = (data[1] & 0x04) ? xres / 2 : xres;
        if (!describe(h, xres, yres, be(8, 4), be(4, 4)))
            return;
        page_in_job_ = be(24, 2);
        // Kept under the opcode, so last_mode_select(0x23) returns the raw block.
        selected_[0x23].assign(data, data + 156);
        good(h, nullptr, 0);
        return;
    }
    case 0x24:  // the job's size
    case 0x2C:  // release disconnect
        good(h, nullptr, 0);
        return;
    case 0x26:  // image: only once the whole page has come
        // filmed_ is set when the raster is complete and cleared by the next page's description,
        // so the command is refused while a page is still coming in.
        if (!filmed_ || !(byte(9) & 0x40)) {
            check(h, 5, 0x2C, 0);  // command sequence error
            return;
        }
        good(h, nullptr, 0);
        return;
    case 0x27:    // cut
    case 0x29: {  // advance: the film goes from the supply to the take-up
        const uint32_t length = (uint32_t(byte(2)) << 8) | byte(3);
        // 0xFFFF does not stand for a length of its own but for a fixed 300, three inches in the
        // hundredths the status page uses.
        const uint32_t moved = length == 0xFFFF ? 300 : length;
        if (status.size() >= 12) {
            const uint32_t supply = (uint32_t(status[4]) << 24) | (uint32_t(status[5]) << 16) | (uint32_t(status[6]) << 8) | status[7];
            const uint32_t takeup = (uint32_t(status[8]) << 24) | (uint32_t(status[9]) << 16) | (uint32_t(status[10]) << 8) | status[11];
            // The min stops the supply at 0 instead of letting it wrap. From 12000, an advance of
            // 1100 leaves 10900 on the supply and puts 1100 on the take-up.
            put32_at(status, 4, supply - std::min(supply, moved));
            put32_at(status, 8, takeup + moved);
        }
        // The two length bytes as sent, kept under the opcode for last_mode_select.
        selected_[byte(0)] = {byte(2), byte(3)};
        good(h, nullptr, 0);
        return;
    }
    case 0x2B:  // abort the page
        if (started_ && !failed_)
            finish("aborted by the host");
        good(h, nullptr, 0);
        return;
    default: check(h, 5, 0x20, 0); return;
    }
}

// A command outside the raster that a fault names: the one its command= gives, or, for
// offline and media out without one, the tools' commands (firmware, self-tests, media).
bool SimScsiRecorder::fault_for_command(sg_io_hdr_t& h)
{
    // Faults answered here refuse the command but do not end the page in work; that is left to
    // fault_for_write.
    const uint8_t opcode = h.cmdp[0];
    const bool tool_command = opcode == 0x3B || opcode == 0x1D || opcode == SIM_MEDIA_COMMAND;
    for (const auto& f : faults_) {
        // Between pages a fault's page number is held against the page to come, within one against
        // that page.
        if (!f.hits(started_ ? page_ : page_ + 1))
            continue;
        const bool named = f.on_command ? f.command == opcode
                                        : tool_command && f.block == 0 &&
                                              (f.kind == FaultKind::Offline || f.kind == FaultKind::MediaOut);
        if (!named)
            continue;
        switch (f.kind) {
        case FaultKind::MediaOut: check(h, 2, 0x3A, 0); return true;
        case FaultKind::Offline: check(h, 2, 0x04, 0x03); return true;
        case FaultKind::IoError: check(h, 3, 0x0C, 0); return true;
        case FaultKind::Sense:
            // When its tries are used up the loop goes on, so a later fault in the script can
            // still strike.
            if (!take_counted_try(f))
                continue;
            check(h, f.key, f.asc, f.ascq);
            return true;
        default: continue;
        }
    }
    return false;
}

// Decides whether the current raster write fails. writes_ already counts this write, while
// received_ does not yet include its bytes. Faults tied to a command are left to
// fault_for_command.
bool SimScsiRecorder::fault_for_write(sg_io_hdr_t& h, size_t size)
{
    // Lines from 1: an I/O error placed by its line hits the write that carries that line.
    const uint64_t row = width_ / 8;
    const auto carries = [&](uint32_t line) {
        return row == 0 || (line >= received_ / row + 1 && line <= (received_ + size + row - 1) / row);
    };
    for (const auto& f : faults_) {
        if (!f.hits(page_) || (f.block != 0 && f.block != writes_) || f.on_command)
            continue;
        const bool by_line = f.kind == FaultKind::IoError && f.block == 0 && f.line != 0;
        if (by_line && !carries(f.line))
            continue;
        switch (f.kind) {
        case FaultKind::Busy: {
            // The mizzen's busy engine is told in its status page, not on the writes.
            if (profile_.vendor_commands && f.block == 0)
                continue;
            uint32_t& left = busy_left_[&f];
            if (left == 0)
                continue;
            --left;
            // Taking the number back gives the host's retry the same write number, so faults
            // placed at a later write still hit the one they name.
            --writes_;  // the write did not happen
            // BUSY status comes without sense data, and the page stays open: the host is expected
            // to send the same block again.
            h.status = 0x08;
            h.masked_status = 0x04;
            h.resid = static_cast<int>(h.dxfer_len);
            return true;
        }
        case FaultKind::MediaOut:
            check(h, 2, 0x3A, 0);
            // finish marks the page failed, and print then refuses its remaining writes.
            finish("media out");
            return true;
        case FaultKind::IoError:
            check(h, 3, 0x0C, 0);
            finish(by_line ? "I/O error at line " + std::to_string(f.line)
                           : "I/O error at write " + std::to_string(writes_));
            return true;
        case FaultKind::Offline:
            check(h, 2, 0x04, 0x03);
            finish("recorder offline");
            return true;
        case FaultKind::Sense: {
            char why[48];
            // The text becomes part of the page's status; a fault's count is not looked at here,
            // since the page ends with its first strike.
            std::snprintf(why, sizeof why, "sense %X/%02X/%02X at write %u", f.key, f.asc, f.ascq, writes_);
            check(h, f.key, f.asc, f.ascq);
            finish(why);
            return true;
        }
        case FaultKind::NoAnswer:
        case FaultKind::Refuse:
        case FaultKind::UsbStall:
        case FaultKind::Unplug:
        case FaultKind::ReadySense:
        // A ready fault is answered by TEST UNIT READY and a diagnostic one by the self-test; none
        // of the kinds listed here touches a raster write.
        case FaultKind::Diagnostic: continue;
        }
    }
    return false;
}

// Takes one block of raster. The first block starts a page; the block that brings the last
// expected byte finishes it.
void SimScsiRecorder::print(sg_io_hdr_t& h, const uint8_t* data, size_t size)
{
    const bool blank = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
    // Blank blocks after a filmed page (an end-of-plate block) belong to no page.
    if (!started_ && !details_ && filmed_ && !profile_.monitor_geometry && blank) {
        // Counted apart, so that these blocks neither start a new page nor raise the byte count of
        // the last one.
        trailer_ += size;
        good(h, nullptr, 0);
        return;
    }
    if (!started_) {
        started_ = true;
        failed_ = false;
        // Counts pages begun, so a page that fails later keeps its number.
        ++page_;
        writes_ = 0;
        received_ = 0;
        raster_.clear();
        // Each page gets the full count of busy answers again.
        for (auto& [f, left] : busy_left_)
            left = f->count;
        plate_ = false;
        uint32_t resolution = 0, width = 0;
        if (!details_ && profile_.monitor_geometry && read_watch_plate(device_, &resolution, &width) &&
            width >= 8) {
            plate_ = true;
            // Rounded down to whole bytes: 1003 pixels become 1000. The height stays 0 until the
            // end of the plate shows how many lines came.
            width_ = width / 8 * 8;
            height_ = 0;
            xres_ = yres_ = resolution;
        }
    }
    // The end of a plate is a block of exactly 512 zero bytes after some raster; an equal block at
    // the very start is taken as image.
    if (plate_ && !failed_ && size == 512 && blank && received_ > 0) {
        // The end of the plate: whole lines of what came.
        const uint64_t line = width_ / 8;
        // At 125 bytes a line, 12600 bytes received make 100 lines, and the 100 bytes left over
        // are cut off. The min leaves an empty raster empty when rasters are discarded.
        height_ = static_cast<uint32_t>(received_ / line);
        raster_.resize(std::min<size_t>(raster_.size(), static_cast<size_t>(line * height_)));
        good(h, nullptr, 0);
        finish("");
        // Cleared after finish, which still needs it to choose the film's window.
        plate_ = false;
        return;
    }
    ++writes_;
    if (failed_) {  // the rest of a failed page is refused until the host lets go
        // Key 0xB is ABORTED COMMAND. A new page description ends this state as well as the
        // release.
        check(h, 0xB, 0x00, 0x00);
        return;
    }
    if (fault_for_write(h, size))
        return;
    // Without details there is no expected size: the page then cannot complete here and ends when
    // the host lets go.
    const uint64_t expected = details_ ? uint64_t(width_ / 8) * height_ : 0;
    if (!g_scsi_discard) {
        // Keeps no more than the page still lacks: with 1000 expected and 900 received, a block of
        // 200 adds 100 to the raster, while received_ goes to 1100.
        const size_t keep = details_ ? static_cast<size_t>(std::min<uint64_t>(size, expected - std::min(expected, received_)))
                                     : size;
        raster_.insert(raster_.end(), data, data + keep);
    }
    received_ += size;
    // The answer is given before finish writes the film, so a film that cannot be written shows in
    // last_page and not in this command's status.
    good(h, nullptr, 0);
    if (details_ && received_ >= expected)
        finish("");
}

// Closes the page and records its result; an empty reason means it is complete. It must run before
// the page's size and resolution are changed, as it copies them into the film.
void SimScsiRecorder::finish(const std::string& reason)
{
    failed_ = !reason.empty();
    last_ = ScsiPageResult{};
    last_.page = page_;
    last_.ok = reason.empty();
    last_.status = reason.empty() ? "ok" : "failed: " + reason;
    // A failed page is written even when rasters are discarded, without raster, so that its status
    // is left in the film folder.
    if (!g_scsi_discard || !reason.empty()) {
        FilmPage film;
        film.device = device_;
        film.job = job_ ? "job " + std::to_string(job_) : "";
        // The host's own page number is used when it gave one, otherwise the recorder's count.
        film.page = page_in_job_ ? page_in_job_ : page_;
        film.width = width_;
        film.height = height_;
        film.xres = xres_;
        film.yres = yres_;
        film.status = last_.status;
        film.placement = placement_;
        if (plate_ || profile_.output_page_geometry || film_details_ || profile_.vendor_commands)
            film.window = "0,0,0,0";  // the plate's or the film recorder's raster is all image
        if (reason.empty())
            film.raster = raster_;
        std::filesystem::path tif, sidecar;
        std::string status, error;
        if (write_film(film_folder_, film, &tif, &sidecar, &status, &error) && status == "ok") {
            last_.film = tif;
            vq::platform::debug_step("film written", tif.string());
        } else if (last_.ok) {
            // A page that came in whole still counts as failed when its film could not be written;
            // the writer's status is then the reason.
            last_.ok = false;
            last_.status = status;
            failed_ = true;
        }
    }
    raster_.clear();
    placement_.clear();
    // Tells that the raster came in whole, whether or not a film file was written.
    filmed_ = reason.empty();
    // A good page uses up its details, so the next one needs its own. After a failure they stay,
    // and started_ stays set, which keeps print refusing the rest of that page.
    details_ = reason.empty() ? false : details_;
    if (reason.empty())
        started_ = false;
}

// Run when the transport is destroyed. A page still open ends as failed, with a reason that tells
// how its size was known. The page state and the selected pages are then cleared; the page count,
// the engine's buffers and the logs stay.
void SimScsiRecorder::released()
{
    std::lock_guard guard(lock_);
    if (started_ && !failed_)
        finish(plate_    ? "received " + std::to_string(received_) + " bytes without the end of the plate"
               : details_ ? "received " + std::to_string(received_) + " of " +
                               std::to_string(uint64_t(width_ / 8) * height_) + " bytes"
                          : "no linework image details for the raster");
    plate_ = false;
    started_ = false;
    failed_ = false;
    details_ = false;
    selected_.clear();
}

// Called with the lock held, after the new profile is in place, because the buffer sizes come from
// it. A recorder that is no engine is left without buffers, so READ BUFFER refuses it.
void SimScsiRecorder::reset_engine()
{
    buffers_.clear();
    download_ = last_download_ = EngineDownload{};
    download_started_ = false;
    if (profile_.engine_log_entry == 0)
        return;
    std::vector<uint8_t> system(profile_.system_data_size);
    // A fixed pattern in which the position shows: byte 1 is 7, and byte 256 is 0 + 1 = 1 where
    // byte 0 is 0. Without the second term each block of 256 bytes would be the same, and a read
    // at a wrong offset could go unseen.
    for (size_t i = 0; i < system.size(); ++i)
        system[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    buffers_[ENGINE_SYSTEM_BUFFER] = std::move(system);
    const auto entries = default_engine_log();
    // Room for the full number of entries; those not in use stay zero.
    buffers_[ENGINE_LOG_BUFFER].assign(size_t(profile_.engine_log_entry) * ENGINE_LOG_ENTRIES, 0);
    for (size_t i = 0; i < entries.size(); ++i)
        std::memcpy(buffers_[ENGINE_LOG_BUFFER].data() + i * profile_.engine_log_entry, entries[i].data(),
                    std::min<size_t>(entries[i].size(), profile_.engine_log_entry));
}

bool SimScsiRecorder::engine_fault(sg_io_hdr_t& h, uint8_t opcode)
{
    // Logged before a failure is considered, so buffer_commands also shows the commands that were
    // made to fail.
    if (h.cmd_len <= 16)
        buffer_commands_.emplace_back(h.cmdp, h.cmdp + h.cmd_len);
    if (fail_times_ == 0 || fail_opcode_ != opcode)
        return false;
    // With after = 2 and times = 1, two commands of that opcode pass, the third fails and the
    // fourth passes again.
    if (fail_after_ > 0) {
        --fail_after_;
        return false;
    }
    --fail_times_;
    // The sense is packed as key, code and qualifier: 0x032100 gives key 3, 0x21 and 0x00.
    check(h, uint8_t(fail_sense_ >> 16), uint8_t(fail_sense_ >> 8), uint8_t(fail_sense_));
    return true;
}

void SimScsiRecorder::read_buffer(sg_io_hdr_t& h)
{
    if (engine_fault(h, 0x3C))
        return;
    const uint8_t* cdb = h.cmdp;
    if (h.cmd_len < 10 || h.dxfer_direction != SG_DXFER_FROM_DEV) {
        check(h, 5, 0x24, 0);
        return;
    }
    const uint8_t mode = cdb[1] & 0x1F, id = cdb[2];
    const size_t offset = (size_t(cdb[3]) << 16) | (size_t(cdb[4]) << 8) | cdb[5];
    // The smaller of the CDB's length and the host's buffer, so good is never given more than was
    // asked for.
    const size_t length = std::min<size_t>((size_t(cdb[6]) << 16) | (size_t(cdb[7]) << 8) | cdb[8], h.dxfer_len);
    // Buffers come from reset_engine, from set_engine_log and from completed downloads; any other
    // id is refused.
    const auto it = buffers_.find(id);
    if (it == buffers_.end()) {
        check(h, 5, 0x24, 0);
        return;
    }
    const std::vector<uint8_t>& buffer = it->second;
    if (mode == 3) {  // descriptor: offset boundary, capacity
        const uint32_t capacity = static_cast<uint32_t>(buffer.size());
        // The capacity has three bytes: 16384 is sent as 0, 0x00, 0x40, 0x00.
        const uint8_t d[4] = {0, uint8_t(capacity >> 16), uint8_t(capacity >> 8), uint8_t(capacity)};
        good(h, d, std::min<size_t>(length, 4));
        return;
    }
    // An offset equal to the size is allowed and returns no bytes; one beyond it would make the
    // subtraction below wrap.
    if (mode != 2 || offset > buffer.size()) {
        check(h, 5, 0x24, 0);
        return;
    }
    good(h, buffer.data() + offset, std::min(length, buffer.size() - offset));
}

// An engine's download: a start with 32 bytes of parameters, then pieces in order, then the
// completion. The image reaches buffers_ only at the end, so until then READ BUFFER gives the old
// contents.
void SimScsiRecorder::write_buffer(sg_io_hdr_t& h)
{
    if (engine_fault(h, 0x3B))
        return;
    const uint8_t* cdb = h.cmdp;
    const uint8_t* data = static_cast<const uint8_t*>(h.dxferp);
    const size_t n = h.dxfer_direction == SG_DXFER_TO_DEV ? h.dxfer_len : 0;
    if (h.cmd_len < 10) {
        check(h, 5, 0x20, 0);
        return;
    }
    const uint8_t mode = cdb[1] & 0x1F, id = cdb[2];
    const size_t offset = (size_t(cdb[3]) << 16) | (size_t(cdb[4]) << 8) | cdb[5];
    const size_t length = (size_t(cdb[6]) << 16) | (size_t(cdb[7]) << 8) | cdb[8];
    if (length != n) {
        check(h, 5, 0x1A, 0);  // parameter list length error
        return;
    }
    if (mode == 1) {  // start (function 0) or complete (function 1) a download
        // n is tested first, so data[0] is read only when it exists. A completion must follow a
        // start and name the same buffer.
        if (n != 32 || data[0] > 1 || (data[0] == 1 && (!download_started_ || download_.buffer_id != id))) {
            check(h, 5, n != 32 ? 0x1A : 0x26, 0);
            return;
        }
        if (data[0] == 0) {
            // A new start drops the pieces of a download that was not completed.
            download_ = EngineDownload{};
            download_.buffer_id = id;
            download_.start_parameters.assign(data, data + n);
            download_started_ = true;
        } else {
            download_.complete = true;
            buffers_[id] = download_.image;
            last_download_ = download_;
            download_started_ = false;
        }
        good(h, nullptr, 0);
        return;
    }
    // A piece of the image and its XOR byte, in order.
    if (mode != 5 || !download_started_ || download_.buffer_id != id) {
        // A piece without its start is a command out of sequence (0x2C); another mode is an
        // invalid field (0x24).
        check(h, 5, mode == 5 ? 0x2C : 0x24, 0);
        return;
    }
    uint8_t x = 0;
    // The last byte is the check byte and stays out of the sum: 0x12 and 0x34 must be followed by
    // 0x26. Writing i + 1 < n keeps the loop from running when n is 0.
    for (size_t i = 0; i + 1 < n; ++i)
        x ^= data[i];
    // The offset must be the number of image bytes so far, which refuses gaps, repeats and pieces
    // out of order. n < 2 comes first so that data[n - 1] exists.
    if (n < 2 || offset != download_.image.size() || x != data[n - 1]) {
        check(h, 5, 0x26, 0x02);  // parameter value invalid
        return;
    }
    // The check byte is not stored: a block of 1025 bytes adds 1024, and the next offset must be
    // 1024 higher.
    download_.image.insert(download_.image.end(), data, data + n - 1);
    ++download_.pieces;
    // Copied after each piece, so last_download also shows a download that was never completed.
    last_download_ = download_;
    good(h, nullptr, 0);
}

// Replaces the whole log. Entries beyond ENGINE_LOG_ENTRIES are dropped and long ones are cut to
// the entry size. Configuring another model brings the default log back or removes it.
void SimScsiRecorder::set_engine_log(const std::vector<std::string>& entries)
{
    std::lock_guard guard(lock_);
    // A profile without a log has entry size 0; 32 is used then, so the buffer is not empty.
    const size_t size = std::max<uint32_t>(profile_.engine_log_entry, 32);
    std::vector<uint8_t> log(size * ENGINE_LOG_ENTRIES, 0);
    for (size_t i = 0; i < entries.size() && i < ENGINE_LOG_ENTRIES; ++i)
        std::memcpy(log.data() + i * size, entries[i].data(), std::min(entries[i].size(), size));
    buffers_[ENGINE_LOG_BUFFER] = std::move(log);
}

std::vector<uint8_t> SimScsiRecorder::engine_buffer(uint8_t id) const
{
    std::lock_guard guard(lock_);
    auto it = buffers_.find(id);
    return it == buffers_.end() ? std::vector<uint8_t>{} : it->second;
}

EngineDownload SimScsiRecorder::last_download() const
{
    std::lock_guard guard(lock_);
    return last_download_;
}

std::vector<std::vector<uint8_t>> SimScsiRecorder::buffer_commands() const
{
    std::lock_guard guard(lock_);
    return buffer_commands_;
}

// Sets one failure to come, replacing an earlier one; engine_fault does the counting. The sense is
// packed in the low 24 bits.
void SimScsiRecorder::fail_engine_command(uint8_t opcode, uint32_t times, uint32_t packed_sense, uint32_t after)
{
    std::lock_guard guard(lock_);
    fail_opcode_ = opcode;
    fail_times_ = times;
    fail_sense_ = packed_sense;
    fail_after_ = after;
}

int SimScsiRecorder::scsi_id() const
{
    std::lock_guard guard(lock_);
    return profile_.scsi_id;
}

ScsiPageResult SimScsiRecorder::last_page() const
{
    std::lock_guard guard(lock_);
    return last_;
}
// Pages begun, failed ones included; a page that was only described does not count.
uint32_t SimScsiRecorder::pages() const
{
    std::lock_guard guard(lock_);
    return page_;
}
// The bytes of the page in work or, between pages, of the last one. Refused and busy writes are
// not in it.
uint64_t SimScsiRecorder::bytes_received() const
{
    std::lock_guard guard(lock_);
    return received_;
}
uint64_t SimScsiRecorder::trailer_bytes() const
{
    std::lock_guard guard(lock_);
    return trailer_;
}
// Also returns what the vendor commands stored under their opcodes. Empty when there is none, or
// once the host has let go.
std::vector<uint8_t> SimScsiRecorder::last_mode_select(uint8_t page) const
{
    std::lock_guard guard(lock_);
    auto it = selected_.find(page);
    return it == selected_.end() ? std::vector<uint8_t>{} : it->second;
}

namespace {

// Guards only the table. Each recorder has its own lock for its state, so a long command on one
// unit does not hold up the lookup of another.
std::mutex g_scsi_lock;
std::map<std::string, std::shared_ptr<SimScsiRecorder>, std::less<>>& recorders()
{
    // Made on first use; the transparent comparison lets a string_view be looked up without
    // building a string.
    static std::map<std::string, std::shared_ptr<SimScsiRecorder>, std::less<>> table;
    return table;
}

// One open connection to a recorder. It shares the recorder with the table and with other
// connections to the same unit, so destroying one of them ends the page in work and clears the
// selected pages for all.
class SimTransport : public p::ScsiTransport {
public:
    explicit SimTransport(std::shared_ptr<SimScsiRecorder> recorder) : recorder_(std::move(recorder)) {}
    ~SimTransport() override { recorder_->released(); }
    int execute(sg_io_hdr_t& header) override
    {
        // 'S' marks the header layout that execute expects. The return value reports only whether
        // the command was delivered; a SCSI failure is in the header's status, with 0 returned
        // here.
        if (header.interface_id != 'S')
            return ENOSYS;
        recorder_->execute(header);
        return 0;
    }
    p::IoScsiCapabilities capabilities() override
    {
        p::IoScsiCapabilities caps{};
        caps.MaximumTransferLength = 0x100000;
        // 257 pages of 4 KiB cover the 1 MiB above even when the buffer does not begin on a page
        // boundary: 256 and one more.
        caps.MaximumPhysicalPages = 257;
        caps.AlignmentMask = 0x1FF;
        return caps;
    }
    const std::vector<p::VendorOperation>& own_operations() override
    {
        // Ties each control code to the six-byte command that execute accepts under
        // SIM_MEDIA_COMMAND and logs.
        static const std::vector<p::VendorOperation> media = {
            {p::SCSI_IOCTL_DISCHARGE, "discharge", {SIM_MEDIA_COMMAND, SIM_MEDIA_DISCHARGE, 0, 0, 0, 0}},
            {p::SCSI_IOCTL_ERASE, "erase", {SIM_MEDIA_COMMAND, SIM_MEDIA_ERASE, 0, 0, 0, 0}},
        };
        return media;
    }
    bool target_id(uint8_t* id) override
    {
        const int n = recorder_->scsi_id();
        // A negative id means that the profile has none; *id is then left untouched.
        if (n < 0)
            return false;
        *id = static_cast<uint8_t>(n);
        return true;
    }

private:
    std::shared_ptr<SimScsiRecorder> recorder_;
};

}  // namespace

// The recorder is made on first use and handed out again at later calls, which is how page counts
// and engine buffers last between opens.
std::shared_ptr<SimScsiRecorder> scsi_recorder_for_unit(std::string_view unit)
{
    std::lock_guard guard(g_scsi_lock);
    auto it = recorders().find(unit);
    if (it == recorders().end())
        it = recorders().emplace(std::string(unit), std::make_shared<SimScsiRecorder>(std::string(unit))).first;
    return it->second;
}

// Drops the table's references only: a connection still open keeps its recorder, while the next
// open of that unit gets a new one.
void forget_scsi_recorders()
{
    std::lock_guard guard(g_scsi_lock);
    recorders().clear();
}

std::unique_ptr<p::DeviceBackend> open_sim_scsi(const p::DeviceConfig& config, std::string* message)
{
    // The path, when set, decides the unit, so devices with different names can share one
    // recorder.
    auto recorder = scsi_recorder_for_unit(config.path.empty() ? config.name : config.path);
    std::string error;
    // On failure the recorder stays in the table with its former settings, and the caller gets
    // null and a message naming the device.
    if (!recorder->configure(config.name, config.model, config.faults, config.film_folder, &error)) {
        *message = "device " + config.name + " (" + p::device_key_text(config.name) + "): " + error;
        return nullptr;
    }
    return std::make_unique<p::ScsiPrinterBackend>(std::make_unique<SimTransport>(std::move(recorder)));
}

}  // namespace vq::devsim
