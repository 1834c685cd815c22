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
    // The mizzen imagesetter: its own 10-byte commands 0x20 to 0x2C (status pages, parameter
    // pages) and the page from its start-image record. A busy fault without block=N keeps
    // its engine busy (status page 0, byte 16) for that many reads before each page.
    bool vendor_commands = false;
    std::map<uint8_t, std::vector<uint8_t>> status_pages, parameter_pages;
};

// "generic", "prepress", "crosfield", "ffei", "creo", "lanyard", "wherry", "mizzen", "yardarm", "platemaker" (case does not matter;
// empty: generic).
bool find_scsi_profile(std::string_view model, ScsiProfile* profile, std::string* error);

struct ScsiPageResult {
    uint32_t page = 0;
    bool ok = false;
    std::string status;
    std::filesystem::path film;
};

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
    static void set_discard(bool discard);

private:
    void good(sg_io_hdr_t& h, const void* data, size_t size);
    void check(sg_io_hdr_t& h, uint8_t key, uint8_t asc, uint8_t ascq);
    void mode_select(sg_io_hdr_t& h, size_t header_size);
    bool describe(sg_io_hdr_t& h, uint32_t xres, uint32_t yres, uint32_t lines, uint32_t pixels);
    void vendor_command(sg_io_hdr_t& h);
    void print(sg_io_hdr_t& h, const uint8_t* data, size_t size);
    bool fault_for_write(sg_io_hdr_t& h);
    void finish(const std::string& reason);

    mutable std::mutex lock_;
    std::string unit_, device_;
    ScsiProfile profile_;
    std::vector<Fault> faults_;
    std::filesystem::path film_folder_;
    std::map<uint8_t, std::vector<uint8_t>> selected_;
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
    std::map<const Fault*, uint32_t> busy_left_;
    std::map<const Fault*, uint32_t> ready_left_;  // per ready-sense fault
    ScsiPageResult last_;
};

// The recorder of a unit, made on first use; it lives as long as the process.
std::shared_ptr<SimScsiRecorder> scsi_recorder_for_unit(std::string_view unit);
void forget_scsi_recorders();

// The driver on the simulated recorder, for platform/device's "sim" back end.
std::unique_ptr<platform::DeviceBackend> open_sim_scsi(const platform::DeviceConfig& config, std::string* message);

}  // namespace vq::devsim
