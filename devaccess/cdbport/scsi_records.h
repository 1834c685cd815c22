// The records SCSI recorders answer and cdbport returns, and their decoders: the capability
// tables (INQUIRY pages 0xC9 and 0xD9), the job status page (0xE7), the scanner status mode
// page (0x27), and the vendor mode pages cdbport builds. Everything read here comes from the
// device and is checked against its length before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vq::cdbport {

struct InquiryRequest {
    uint8_t pageCode;
    uint8_t evpd;
    uint8_t* buffer;
    uint32_t size;
};

// RecorderCapabilities::unitsCode
inline constexpr uint32_t UNITS_INCHES = 0;
inline constexpr uint32_t UNITS_MILLIMETRES = 1;

struct RecorderCapabilities {
    uint32_t unitsCode;
    uint32_t unitsDivisor;
    uint32_t reserved[2];
    uint32_t fsImageArea;
    uint32_t ssImageArea;
    uint32_t densityMin;
    uint32_t densityMax;
    uint32_t punchInstalled;
    uint32_t resolutionUnits;
    uint32_t resolutionDivisor;
    uint32_t resolutionValid;
};
static_assert(sizeof(RecorderCapabilities) == 48);

struct ScannerStatusRecord {
    uint8_t bytes[25];
};

struct JobStatusSummary {
    uint8_t currentJob;
    uint8_t activeJobs;
    uint8_t completedJobs;
    uint8_t listLength;
    uint8_t firstJob;
    uint8_t firstStatus;
    uint16_t firstExtra;
};
static_assert(sizeof(JobStatusSummary) == 8);

// How a capability table ended.
enum class TableEnd { Short, End, Next };

// Walks one capability table into `caps` (only the fields whose codes appear); `line` gets
// the log lines and `entry` each entry (code, data) for the trace.
TableEnd walk_capability_table(std::span<const uint8_t> table, RecorderCapabilities* caps,
                               const std::function<void(const std::string&)>& line,
                               const std::function<void(uint8_t, std::span<const uint8_t>)>& entry);

struct JobEntry {
    uint8_t job, status;
    uint16_t extra;
};
struct JobStatus {
    uint8_t current = 0, active = 0, completed = 0, length = 0;
    std::vector<JobEntry> entries;  // those wholly inside the list and the page, at most 6
};
JobStatus parse_job_status(std::span<const uint8_t> page);
// The dump line of an entry ("  %03d  ...: \t%s\n"), empty for a status without one.
std::string job_status_line(const JobEntry& entry, const std::string& name);
void fill_job_summary(std::span<const uint8_t> page, JobStatusSummary* summary);

// Page 0x27 into the 25-byte record: the bytes copied (n below 25: n; otherwise 25).
size_t copy_scanner_status(std::span<const uint8_t> page, ScannerStatusRecord* status);

// Dots per inch to the recorder's dots per centimetre; empty for a resolution it lacks.
std::optional<uint32_t> dots_per_centimetre(int32_t dpi);

// The mode parameter list of a vendor page: header, 512-byte block descriptor, the page.
std::vector<uint8_t> vendor_mode_list(std::span<const uint8_t> page);
std::vector<uint8_t> linework_page(uint32_t ssDpcm, uint32_t fsDpcm, uint32_t lines, uint32_t pixels);
struct SetupPage {
    uint32_t ssPosition = 0, fsPosition = 0;
    uint8_t eject = 0;
    bool highBit = false;
    uint16_t feedBefore = 0, feedAfter = 0, exposure = 0, page = 0;
    uint32_t job = 0;
};
std::vector<uint8_t> setup_page(const SetupPage& setup);
std::vector<uint8_t> supply_cassette_page(const uint8_t record[14]);
std::vector<uint8_t> abort_download_page();

// The imposition state and one recorder set-up's decision.
struct Imposition {
    uint32_t ssOffset = 0, ssMaxOffset = 0, fsOffset = 0, fsMaxOffset = 0;
};
struct Placement {
    int caseNumber = 0;  // 1-7; 0 single page mode
    uint8_t eject = 0;
    int32_t feedBefore = 0, feedAfter = 0;
    uint32_t ss = 0, fs = 0;
};
// mode 0 single page (pageWidthMm: the page's width in whole millimetres), 1 slow-scan,
// 2 fast-scan imposition; W and H the page in tenths of a millimetre.
Placement impose(Imposition& state, int mode, int32_t feed, uint32_t ssFilm, uint32_t fsFilm, bool fastEject,
                 uint32_t w, uint32_t h, uint32_t ssMax, uint32_t fsMax, int32_t pageWidthMm);

// Sense data's key, ASC and ASCQ as the driver reports them.
uint32_t sense_error(std::span<const uint8_t> sense);

}  // namespace vq::cdbport
