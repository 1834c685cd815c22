// What a SCSI recorder answers, as cdbport reads it: the capability tables, the job status
// page, the scanner status page, sense data, and mode sense data through the driver's
// header stripping. The first byte picks the split of the rest between two answers.
#include "devaccess/cdbport/scsi_records.h"
#include "platform/scsi_generic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

using namespace vq::cdbport;
namespace p = vq::platform;

namespace {

// Answers every command with the fuzzer's bytes, cut to what the command asked for.
class Replay : public p::ScsiTransport {
public:
    std::span<const uint8_t> answer;
    int execute(sg_io_hdr_t& h) override
    {
        if (h.dxfer_direction == SG_DXFER_FROM_DEV) {
            const size_t n = std::min<size_t>(answer.size(), h.dxfer_len);
            if (n)
                std::memcpy(h.dxferp, answer.data(), n);
            h.resid = int(h.dxfer_len - n);
        }
        if (!answer.empty() && answer[0] == 0x02 && h.mx_sb_len) {  // CHECK CONDITION with the rest as sense
            h.status = 0x02;
            const size_t n = std::min<size_t>(answer.size() - 1, h.mx_sb_len);
            std::memcpy(h.sbp, answer.data() + 1, n);
            h.sb_len_wr = uint8_t(n);
        }
        return 0;
    }
    p::IoScsiCapabilities capabilities() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> all(data + 1, size - 1);
    const size_t cut = std::min<size_t>(data[0], all.size());
    const auto first = all.first(cut), second = all.subspan(cut);

    RecorderCapabilities caps{};
    size_t entries = 0;
    for (auto table : {first, second}) {
        const TableEnd end = walk_capability_table(table, &caps, [](const std::string& line) {
            if (line.size() > 255)
                __builtin_trap();
        }, [&](uint8_t, std::span<const uint8_t> d) {
            if (d.data() < table.data() || d.data() + d.size() > table.data() + table.size())
                __builtin_trap();
            ++entries;
        });
        if (end != TableEnd::Next)
            break;
    }

    const JobStatus js = parse_job_status(all);
    if (js.entries.size() > 6 || 4 + js.entries.size() * 4 > std::max<size_t>(all.size(), 4))
        __builtin_trap();
    for (const auto& e : js.entries)
        (void)job_status_line(e, "name");
    JobStatusSummary summary{};
    fill_job_summary(all, &summary);
    ScannerStatusRecord status{};
    if (copy_scanner_status(all, &status) > std::min<size_t>(25, all.size()))
        __builtin_trap();
    const uint32_t e = sense_error(all);
    if (e && (e & 0xFFF00000) != p::SCSI_ERROR_CHECK)
        __builtin_trap();
    (void)p::scsi_error_text(e);

    // Mode sense and inquiry answers through the driver.
    auto replay = std::make_unique<Replay>();
    Replay* r = replay.get();
    r->answer = second;
    p::ScsiPrinterBackend backend(std::move(replay));
    r->answer = first;
    std::vector<uint8_t> out(64);
    uint32_t got = 0;
    const uint8_t page[2] = {0x27, 0};
    if (backend.control(p::SCSI_IOCTL_MODE_SENSE, page, out, &got) == 0 && got > out.size())
        __builtin_trap();
    r->answer = second;
    if (backend.control(p::SCSI_IOCTL_INQUIRY, page, out, &got) == 0 && got > out.size())
        __builtin_trap();
    return 0;
}
