/*
 * Turns the raw bytes a recorder answers into records and log lines, builds the mode pages sent to
 * it, and works out where the next page lands on the media. The decoders check the page length
 * before indexing and fill the caller's record field by field, so whatever the page lacks keeps
 * its earlier value. The builders return complete pages, and vendor_mode_list puts the header and
 * block descriptor in front of one. Only impose reads back what an earlier call left, through the
 * caller's Imposition, so its calls must follow the order of the pages.
 */
#include "devaccess/cdbport/scsi_records.h"

#include "platform/scsi_generic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vq::cdbport {

namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
// Stores the low 16 bits, high byte first; higher bits are dropped. The vector must already reach
// past at + 1, as nothing here grows it.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
}

std::string format(const char* f, auto... args)
{
    // snprintf cuts the text at 255 characters, so an overlong job name also costs the line its
    // closing newline.
    char text[256];
    std::snprintf(text, sizeof text, f, args...);
    return text;
}

}  // namespace

// Each entry is a reserved byte, a code, a big-endian 16-bit length and the data. The caller must
// supply caps and a callable line; entry may be empty. The result tells whether code 0, code 255
// or running out of bytes stopped the walk.
TableEnd walk_capability_table(std::span<const uint8_t> t, RecorderCapabilities* caps,
                               const std::function<void(const std::string&)>& line,
                               const std::function<void(uint8_t, std::span<const uint8_t>)>& entry)
{
    size_t at = 0;
    while (t.size() - at >= 5) {
        const uint8_t code = t[at + 1];
        // The stated length is cut to what is left: with 20 bytes, at = 4 and a stated 256, n is
        // 12. This keeps at from passing t.size(), so the unsigned subtraction in the loop test
        // cannot wrap.
        const size_t n = std::min<size_t>(be16(&t[at + 2]), t.size() - at - 4);
        const std::span<const uint8_t> d = t.subspan(at + 4, n);
        // Called ahead of the end tests, so the trace also gets the closing entry.
        if (entry)
            entry(code, d);
        if (code == 0)
            return TableEnd::End;
        if (code == 255)
            return TableEnd::Next;
        // Each case checks n before it indexes d; an entry too short for its code leaves caps as
        // it was.
        switch (code) {
        case 1:
            if (n >= 3) {
                static const char* const units[] = {"inches", "millimeters", "points"};
                caps->unitsCode = d[0];
                caps->unitsDivisor = be16(&d[1]);
                line(format("Units: %s; divisor: %d\n", d[0] < 3 ? units[d[0]] : "UNKNOWN!", int(caps->unitsDivisor)));
            }
            break;
        case 2:
            if (n >= 8) {
                caps->fsImageArea = be32(&d[0]);
                caps->ssImageArea = be32(&d[4]);
                line(format("Maximum Image Area fs: %d x ss: %d\n", int(caps->fsImageArea), int(caps->ssImageArea)));
            }
            break;
        case 4:
            if (n >= 1 && !(d[0] & 2))
                line("WARNING: Raw image format not supported\n");
            break;
        case 5:
            if (n >= 1 && d[0] != 1)
                line("WARNING: Valid bits per color not 1\n");
            break;
        case 10:
            if (n >= 1)
                line(format("Orientation is: %d\n", d[0]));
            break;
        case 12:
            if (n >= 5)
                line(format("Resolution %d; Axis: %s\n", int(be32(&d[0])),
                            d[4] == 1 ? "Fast Scan" : d[4] == 2 ? "Slow Scan" : "Both"));
            break;
        case 13:
            if (n >= 4) {
                caps->densityMin = be16(&d[0]);
                caps->densityMax = be16(&d[2]);
                line(format("Neutral Density Range: %d through %d\n", int(caps->densityMin), int(caps->densityMax)));
            }
            break;
        case 14:
            if (n >= 4) {
                static const char* const units[] = {"Inches", "MM", "Points"};
                caps->resolutionUnits = d[0];
                caps->resolutionDivisor = be16(&d[1]);
                caps->resolutionValid = 1;
                line(format("ResolutionMeasurementDivisor %d; Units: %s, Supports Inches:%d, MM:%d, Points:%d\n",
                            int(caps->resolutionDivisor), d[0] < 3 ? units[d[0]] : "UNKNOWN!", d[3] & 1,
                            (d[3] >> 1) & 1, (d[3] >> 2) & 1));
            }
            break;
        case 33:
            if (n >= 1) {
                caps->punchInstalled = d[0] & 1;
                if (caps->punchInstalled)
                    line("Punch found installed\n");
            }
            break;
        default: break;
        }
        at += 4 + n;
    }
    return TableEnd::Short;
}

JobStatus parse_job_status(std::span<const uint8_t> page)
{
    JobStatus s;
    if (page.size() < 4)
        return s;
    s.current = page[0];
    s.active = page[1];
    s.completed = page[2];
    s.length = page[3];
    // The list ends at the stated length or the end of the page, whichever comes first. A length
    // of 10 yields two entries, and the odd two bytes are dropped.
    const size_t list = std::min<size_t>(s.length, page.size() - 4);
    for (size_t at = 0; at + 4 <= list && s.entries.size() < 6; at += 4) {
        const uint8_t* e = &page[4 + at];
        // The 16-bit field is low byte first here, unlike the capability tables.
        s.entries.push_back({e[0], e[1], uint16_t(e[2] | (e[3] << 8))});
    }
    return s;
}

std::string job_status_line(const JobEntry& e, const std::string& name)
{
    const char* n = name.c_str();
    if (e.status == 0)
        return format("  %03d  queued for expose: \t%s\n", e.job, n);
    if (e.status <= 100)
        return format("  %03d  %d %% complete:    \t%s\n", e.job, e.status, n);
    switch (e.status) {
    case 0x80: return format("  %03d  completed:         \t%s\n", e.job, n);
    case 0x81: return format("  %03d  deleted:           \t%s\n", e.job, n);
    case 0x82: return format("  %03d  aborted:           \t%s\n", e.job, n);
    case 0x83: return format("  %03d  downloading:       \t%s\n", e.job, n);
    case 0x84: return format("  %03d  expose held:       \t%s\n", e.job, n);
    default: return {};
    }
}

void fill_job_summary(std::span<const uint8_t> page, JobStatusSummary* summary)
{
    if (page.size() < 4)
        return;
    summary->currentJob = page[0];
    summary->activeJobs = page[1];
    summary->completedJobs = page[2];
    summary->listLength = page[3];
    // With an empty list the first-job fields are not written, so a caller that reads them must
    // preset them.
    if (page[3] != 0 && page.size() >= 8) {
        summary->firstJob = page[4];
        summary->firstStatus = page[5];
        summary->firstExtra = uint16_t(page[6] | (page[7] << 8));
    }
}

size_t copy_scanner_status(std::span<const uint8_t> page, ScannerStatusRecord* status)
{
    if (page.size() < 2)
        return 0;
    // The count runs from the start of the page, its two header bytes included: page[1] = 10
    // copies bytes 0 to 9.
    const size_t n = std::min<size_t>({page[1] < 25 ? size_t(page[1]) : 25, page.size(), sizeof status->bytes});
    std::memcpy(status->bytes, page.data(), n);
    return n;
}

std::optional<uint32_t> dots_per_centimetre(int32_t dpi)
{
    // Exact matches only, each being dpi / 2.54 rounded to the recorder's figure: 2438 / 2.54 is
    // 959.8, hence 960.
    switch (dpi) {
    case 1219: return 480;
    case 1829: return 720;
    case 2438: return 960;
    case 3658: return 1440;
    case 4876: return 1920;
    default: return std::nullopt;
    }
}

std::vector<uint8_t> vendor_mode_list(std::span<const uint8_t> page)
{
    // Sized for the page at once: no growth for the compiler to lose the bounds of.
    std::vector<uint8_t> list(16 + page.size(), 0);
    // Length of the block descriptor in bytes 8 to 15; its last three bytes hold the block length,
    // 0x000200 = 512.
    list[7] = 8;
    list[13] = 0x00;
    list[14] = 0x02;
    list[15] = 0x00;
    std::copy(page.begin(), page.end(), list.begin() + 16);
    return list;
}

std::vector<uint8_t> linework_page(uint32_t ssDpcm, uint32_t fsDpcm, uint32_t lines, uint32_t pixels)
{
    std::vector<uint8_t> p(46, 0);
    p[0] = 0x1C;
    // The length byte leaves out the page's first two bytes: 46 - 2 = 44.
    p[1] = 0x2C;
    put32(p, 2, ssDpcm);
    put32(p, 6, fsDpcm);
    put32(p, 10, lines);
    put32(p, 14, pixels);
    p[18] = 1;
    p[20] = 1;
    // Image size in 512-byte blocks, rounded up: 8000 pixels by 3 lines is 3000 bytes, so 6
    // blocks. The product is taken in 64 bits because it can exceed 32.
    put32(p, 42, uint32_t((uint64_t(pixels / 8) * lines + 511) / 512));
    return p;
}

std::vector<uint8_t> setup_page(const SetupPage& s)
{
    std::vector<uint8_t> p(50, 0);
    p[0] = 0x1E;
    p[1] = 0x30;
    put32(p, 2, s.ssPosition);
    put32(p, 6, s.fsPosition);
    p[28] = 1;
    p[29] = 1;
    // Bits 0 to 5 carry the eject code and bit 7 the flag; bit 6 stays 0.
    p[30] = uint8_t((s.eject & 0x3F) | (s.highBit ? 0x80 : 0));
    put16(p, 36, s.feedBefore);
    put16(p, 38, s.feedAfter);
    put16(p, 42, s.exposure);
    put32(p, 44, s.job);
    put16(p, 48, s.page);
    return p;
}

std::vector<uint8_t> supply_cassette_page(const uint8_t record[14])
{
    std::vector<uint8_t> p(record, record + 14);
    // Keeps the top two bits of the record's first byte and forces the page code; bytes 2 to 13
    // pass through unchanged.
    p[0] = uint8_t((record[0] & 0xC0) | 0x2B);
    p[1] = 12;
    return p;
}

std::vector<uint8_t> abort_download_page() { return {0x3E, 0x05, 0x0B, 0x00, 0x00, 0x00, 0xFF}; }

Placement impose(Imposition& st, int mode, int32_t feed, uint32_t b, uint32_t c, bool fastEject, uint32_t w,
                 uint32_t h, uint32_t ssMax, uint32_t fsMax, int32_t pageWidthMm)
{
    Placement pl;
    // Page sizes and offsets are in tenths of a millimetre, feeds in whole ones, hence each
    // division by 10.
    const int32_t f = feed + int32_t(c / 10);
    if (mode == 0) {
        pl.feedAfter = f + pageWidthMm;
        // Imposed pages are still on the media, so they are fed out first. fsMaxOffset can be 0
        // while fsOffset is not, after case 2, which is why fsOffset stands in for it.
        if (st.fsMaxOffset != 0 || st.fsOffset != 0) {
            pl.eject = 3;
            pl.feedBefore = f + int32_t((st.fsMaxOffset ? st.fsMaxOffset : st.fsOffset) / 10);
        } else {
            pl.eject = 2;
        }
        pl.ss = b;
        pl.fs = c;
        st = Imposition{};
        return pl;
    }
    pl.eject = 4;
    // Both offsets are zero only when nothing is placed yet, so the page opens the layout.
    if (st.fsOffset == 0 && st.ssOffset == 0) {
        pl.caseNumber = 1;
        st.ssMaxOffset = h;
        st.fsMaxOffset = w;
    } else if (mode == 1) {
        // Slow-scan mode stacks pages along ss, then opens a new column. With h 2000, w 3000,
        // ssMax 5000, fsMax 7000 and c 0, pages land at ss 0 and 2000; the third would reach 6000,
        // so it goes to ss 0, fs 3000. The fifth fits neither way and ejects.
        if (st.ssOffset + h <= ssMax) {
            pl.caseNumber = 7;
            st.fsMaxOffset = std::max(st.fsMaxOffset, st.fsOffset + w);
        } else if (!fastEject && st.fsMaxOffset + w + c <= fsMax) {
            pl.caseNumber = 6;
            st.ssOffset = 0;
            st.fsOffset = st.fsMaxOffset;
            st.fsMaxOffset += w;
        } else {
            pl.caseNumber = 5;
            pl.eject = 1;
            pl.feedBefore = f + int32_t(st.fsMaxOffset / 10);
            st.fsOffset = 0;
            st.ssOffset = 0;
            st.fsMaxOffset = w;
        }
    } else {
        if (st.fsOffset + w <= fsMax) {
            pl.caseNumber = 4;
            st.ssMaxOffset = std::max(st.ssMaxOffset, st.ssOffset + h);
        } else {
            // Case 4 does not track the row's width, so it must be saved before fsOffset is
            // cleared; case 2 derives its feed from it.
            st.fsMaxOffset = std::max(st.fsMaxOffset, st.fsOffset);
            st.fsOffset = 0;
            if (!fastEject && st.ssMaxOffset + h + b <= ssMax) {
                pl.caseNumber = 3;
                st.ssOffset = st.ssMaxOffset;
                st.ssMaxOffset += h;
            } else {
                pl.caseNumber = 2;
                pl.eject = 1;
                pl.feedBefore = f + int32_t(st.fsMaxOffset / 10);
                // Left at 0 until the new row closes, where the line above case 3 sets it from
                // fsOffset.
                st.fsMaxOffset = 0;
                st.ssOffset = 0;
                st.ssMaxOffset = h;
            }
        }
    }
    // The position is read before the offset moves on, so the state then points past this page for
    // the next call.
    pl.ss = b + st.ssOffset;
    pl.fs = c + st.fsOffset;
    if (mode == 1)
        st.ssOffset += h;
    else
        st.fsOffset += w;
    return pl;
}

uint32_t sense_error(std::span<const uint8_t> sense)
{
    uint8_t key = 0, asc = 0, ascq = 0;
    if (!platform::decode_sense(sense, &key, &asc, &ascq))
        return 0;
    // Key, ASC and ASCQ fill the low 24 bits, which low24 extracts: 2, 4 and 1 give 0x020401. A
    // result of 0 means the sense data could not be decoded.
    return platform::SCSI_ERROR_CHECK | (uint32_t(key) << 16) | (uint32_t(asc) << 8) | ascq;
}

}  // namespace vq::cdbport
