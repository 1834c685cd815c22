// The simulated SCSI recorder behind "DorvaneScsiPrinter<n>" on the back end "sim": it
// decodes each CDB the SCSI printer driver builds, moves the data in the header's direction
// and answers status, sense and residue from a profile (Model: "generic" by default), with
// the faults of the device's fault script. A page is the raster after its linework image
// details (mode page 0x1C, or the film recorder's 0x1D); once all of it has come it is filmed as the simulated card films.
#pragma once

#include "devaccess/sim/fault_script.h"
#include "platform/scsi_generic.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devsim {

struct ScsiProfile {
    std::string name;
    std::string vendor, product, revision;  // INQUIRY, blank-padded to 8, 16 and 4
    std::vector<uint8_t> caps_c9, caps_d9;  // capability tables
    std::vector<uint8_t> job_status;        // page 0xE7
    std::map<uint8_t, std::vector<uint8_t>> mode_pages;  // from the page code byte
    std::map<uint8_t, std::vector<uint8_t>> inquiry_pages;  // vendor pages beside C9, D9, E7
    std::vector<uint8_t> print_status;      // 32 bytes
    // The platesetter learns its plate's width and resolution from its monitor (simwatch's
    // plate record) and ends the raster with an end-of-plate block: 512 zero bytes.
    bool monitor_geometry = false;
    // The FT-R learns the page from its output parameters (mode page 0x21), not from
    // linework image details.
    bool output_page_geometry = false;
    // A RUZ engine keeps its error log (entries of 32 or 64 bytes) and its system data in
    // buffers that READ and WRITE BUFFER reach; 0: not an engine.
    uint32_t engine_log_entry = 0;
    uint32_t system_data_size = 0;
    int scsi_id = -1;  // what the inquiry-data query answers; -1: not offered
    // The mizzen imagesetter: its own 10-byte commands 0x20 to 0x2C (status pages, parameter
    // pages) and the page from its start-image record. A busy fault without block=N keeps
    // its engine busy (status page 0, byte 16) for that many reads before each page.
    bool vendor_commands = false;
    std::map<uint8_t, std::vector<uint8_t>> status_pages, parameter_pages;
};

// The engine's buffers: the error log's, the system data's.
inline constexpr uint8_t ENGINE_LOG_BUFFER = 0x20;
inline constexpr uint8_t ENGINE_SYSTEM_BUFFER = 2;
inline constexpr uint32_t ENGINE_LOG_ENTRIES = 100;

// What one download into an engine buffer brought (WRITE BUFFER mode 1 start, mode 5
// pieces, mode 1 complete).
struct EngineDownload {
    uint8_t buffer_id = 0;
    std::vector<uint8_t> start_parameters;  // the start's 32 bytes
    std::vector<uint8_t> image;
    uint32_t pieces = 0;
    bool complete = false;
};

// "generic", "prepress", "crosfield", "ffei", "creo", "lanyard", "wherry", "mizzen", "yardarm", "dinghy", "platemaker" (case does not matter;
// empty: generic); the engines "sdp-eco1630", "sdp-a2400", "sdp-a2500v", "pf-r3051vi", and
// "engine/<product id>", an engine with that product id as it is written.
bool find_scsi_profile(std::string_view model, ScsiProfile* profile, std::string* error);

// One WRITE BUFFER as the recorder took it.
struct ScsiBufferWrite {
    std::vector<uint8_t> cdb;  // the 10 bytes
    std::vector<uint8_t> data;
};

struct ScsiPageResult {
    uint32_t page = 0;
    bool ok = false;
    std::string status;
    std::filesystem::path film;
};

// The simulated recorder's own command for the media operations no recorder family has a
// known command for here: byte 1 names the operation.
inline constexpr uint8_t SIM_MEDIA_COMMAND = 0xC1;
inline constexpr uint8_t SIM_MEDIA_DISCHARGE = 1;
inline constexpr uint8_t SIM_MEDIA_ERASE = 2;

class SimScsiRecorder {
public:
    explicit SimScsiRecorder(std::string unit);
    bool configure(const std::string& device, const std::string& model, const std::string& faults,
                   const std::filesystem::path& film_folder, std::string* error);

    // One command, as the transport hands it over.
    void execute(sg_io_hdr_t& header);
    // The driver let go of the recorder: a page not wholly received fails.
    void released();

    ScsiPageResult last_page() const;
    uint32_t pages() const;
    // The raster bytes of the page, padding included; blank bytes after it.
    uint64_t bytes_received() const;
    uint64_t trailer_bytes() const;
    // Tests: page state that mode pages set.
    std::vector<uint8_t> last_mode_select(uint8_t page) const;
    // Tests: every RESERVE, RELEASE, SEND DIAGNOSTIC and media command the recorder got,
    // from open to open, each CDB followed by its parameter list.
    std::vector<std::vector<uint8_t>> diagnostic_log() const;
    // Tests: a mode page the recorder answers from now on, over its profile's and whatever
    // a host selected (the status page 0x27 of a busy recorder).
    void set_mode_page(const std::vector<uint8_t>& page);
    // Tests: how many commands of an operation code the recorder was sent, answered or not.
    uint64_t commands_received(uint8_t opcode) const;
    // Every WRITE BUFFER taken, oldest first (firmware downloads).
    std::vector<ScsiBufferWrite> buffer_writes() const;
    static void set_discard(bool discard);
    int scsi_id() const;

    // Tests of an engine: its error log (each entry's text laid into an entry, the rest of
    // the log unused), a buffer's contents, the last download, the READ and WRITE BUFFER
    // CDBs received, and a command that fails `times` times with the sense given (0xKKAAQQ)
    // after `after` of its kind went through.
    void set_engine_log(const std::vector<std::string>& entries);
    std::vector<uint8_t> engine_buffer(uint8_t id) const;
    EngineDownload last_download() const;
    std::vector<std::vector<uint8_t>> buffer_commands() const;
    void fail_engine_command(uint8_t opcode, uint32_t times, uint32_t packed_sense, uint32_t after = 0);

private:
    void good(sg_io_hdr_t& h, const void* data, size_t size);
    void check(sg_io_hdr_t& h, uint8_t key, uint8_t asc, uint8_t ascq);
    void mode_select(sg_io_hdr_t& h, size_t header_size);
    void write_buffer(sg_io_hdr_t& h);
    void send_diagnostic(sg_io_hdr_t& h);
    void recorder_write_buffer(sg_io_hdr_t& h);
    bool describe(sg_io_hdr_t& h, uint32_t xres, uint32_t yres, uint32_t lines, uint32_t pixels);
    void vendor_command(sg_io_hdr_t& h);
    void print(sg_io_hdr_t& h, const uint8_t* data, size_t size);
    bool fault_for_write(sg_io_hdr_t& h, size_t size);
    bool fault_for_command(sg_io_hdr_t& h);
    bool take_counted_try(const Fault& f);
    void reset_engine();
    bool engine_fault(sg_io_hdr_t& h, uint8_t opcode);
    void read_buffer(sg_io_hdr_t& h);
    void finish(const std::string& reason);
    void set_faults(std::vector<Fault> faults, const std::string& text);
    void refresh_faults();

    mutable std::mutex lock_;
    std::string unit_, device_;
    ScsiProfile profile_;
    std::vector<Fault> faults_;
    std::string faults_text_;  // the script faults_ were read from
    std::filesystem::path film_folder_;
    std::map<uint8_t, std::vector<uint8_t>> selected_;
    std::vector<ScsiBufferWrite> buffer_writes_;
    std::map<uint8_t, std::vector<uint8_t>> set_pages_;
    std::map<uint8_t, std::vector<uint8_t>> parameters_written_;  // mizzen: parameter pages written
    uint8_t sense_[3] = {0, 0, 0};
    // The page in progress.
    bool details_ = false, started_ = false, failed_ = false;
    uint32_t width_ = 0, height_ = 0, xres_ = 0, yres_ = 0, job_ = 0, page_in_job_ = 0;
    uint32_t page_ = 0, writes_ = 0;
    std::vector<uint8_t> raster_;
    uint64_t received_ = 0, trailer_ = 0;
    bool filmed_ = false;
    bool plate_ = false;  // a raster laid out by the monitor's plate record
    bool film_details_ = false;  // the page's details were the film recorder's (0x1D)
    std::string placement_;      // the last recorder set-up (0x1E) for the next film
    std::map<const Fault*, uint32_t> busy_left_;
    std::map<const Fault*, uint32_t> ready_left_;  // per ready-sense, diagnostic and counted sense fault
    std::vector<std::vector<uint8_t>> diagnostic_log_;
    std::map<uint8_t, uint64_t> commands_received_;
    ScsiPageResult last_;
    // The engine's buffers, kept from one open to the next.
    std::string engine_model_;
    std::map<uint8_t, std::vector<uint8_t>> buffers_;
    EngineDownload download_, last_download_;
    bool download_started_ = false;
    std::vector<std::vector<uint8_t>> buffer_commands_;
    uint8_t fail_opcode_ = 0;
    uint32_t fail_times_ = 0, fail_sense_ = 0, fail_after_ = 0;
};

// The recorder of a unit, made on first use; it lives as long as the process.
std::shared_ptr<SimScsiRecorder> scsi_recorder_for_unit(std::string_view unit);
void forget_scsi_recorders();

// The driver on the simulated recorder, for platform/device's "sim" back end.
std::unique_ptr<platform::DeviceBackend> open_sim_scsi(const platform::DeviceConfig& config, std::string* message);

}  // namespace vq::devsim
