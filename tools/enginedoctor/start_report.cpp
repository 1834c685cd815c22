/*
 * Writes the start report into the document line by line and leaves there what it learnt: engine
 * type, revision, ROM version, and whether a recorder and a card were found. The system comes
 * first and can end the report early; the fields of the later parts then stay as the document had
 * them. A recorder is opened once to see that it exists, closed, and read again through
 * CEnginePrinter. The cards are walked by cardcheck's code, which gets this tool's texts and a
 * callback for its lines.
 */
#include "tools/enginedoctor/start_report.h"

#include "platform/version_note.h"
#include "tools/devif/recorder_port.h"
#include "tools/enginedoctor/engine/engine_printer.h"

#include <cstdio>
#include <sys/utsname.h>

namespace vq::enginedoctor {

namespace p = vq::platform;
namespace di = vq::devif;

// These are printf formats matched by position, so their order and argument kinds must stay. The
// fifth takes the firmware number, the two halves of the version and the version byte: 24 and 0x21
// give "unknown firmware #24 version 2.1 (0x21)".
const cardcheck::SingleBoardTexts ENGINE_SB_TEXTS = {
    "Found and opened %s, board not loaded",
    "Found and opened %s, API I/O error 1",
    "Found and opened %s, API I/O error 2",
    "Found and opened %s, no respsonse to GET_DEVICE_TYPE command",
    "unknown firmware #%d version %d.%d (0x%02x)",
    "",
};

namespace {

// The box is optional, and calling an empty std::function would throw, hence the test; the log
// gets the text either way.
void warn(CEngineDiagDoc& doc, const StartOptions& o, const std::string& text)
{
    if (o.message_box)
        o.message_box(text);
    doc.AddLine(text);
}

// False when the report ends here.
bool report_system(CEngineDiagDoc& doc, const StartOptions& o)
{
    utsname u{};
    // A failed uname costs just the system line and the report goes on, whereas a release that
    // cannot be read ends it below.
    if (::uname(&u) != 0) {
        warn(doc, o, "Warning: Could not determine Linux version");
        return true;
    }
    const std::string line = system_version_line(u.sysname, u.release);
    if (line.empty()) {
        warn(doc, o, "Warning: Could not understand Linux version");
        return false;
    }
    doc.AddLine(line);
    return true;
}

void report_recorder(CEngineDiagDoc& doc, const std::string& name)
{
    CEnginePrinter printer(doc, name);
    doc.engine_type = printer.Type();
    doc.AddLine(" ======== Standard Inquiry Data ========");
    doc.AddLine(format("Found SCSI Printer: %s, at Scsi ID: %d", name.c_str(), printer.ScsiId()));
    // These reads log lines of their own through the document, so their place between the "Found"
    // line and the inquiry page fixes the order of the log.
    doc.revision = printer.ReadProductRevisionLevel();
    doc.rom2 = printer.ReadRomVersions();
    const auto* inquiry = reinterpret_cast<const char*>(printer.InquiryData());
    doc.AddLine("==== Standard Inquiry Page ====");
    doc.AddLine(format("DeviceType   %d", inquiry[0] & 0x1F));
    // Inquiry text fields are padded with blanks and have no terminating zero; the precision in
    // each format is what stops the read at the field's end.
    doc.AddLine(format("VendorId     %.8s", inquiry + 8));
    doc.AddLine(format("ProductId    %.16s", inquiry + 16));
    doc.AddLine(format("ProductRev   %.4s", inquiry + 32));
}

void report_recorders(CEngineDiagDoc& doc)
{
    int found = 0;
    // The first unit that does not open ends the search: with units 0 and 1 present and 2 absent,
    // two recorders are reported. Each one overwrites the document's type and versions, so the
    // last one's stay.
    for (int n = 0; n < MAX_RECORDERS; ++n) {
        const std::string name = di::recorder_name(n);
        auto port = di::RecorderPort::open(name);
        if (!port.is_open())
            break;
        ++found;
        doc.AddLine(" ");
        // The probe lets go of the device before CEnginePrinter is given the same name.
        port.close();
        report_recorder(doc, name);
    }
    doc.recorder_found = found > 0;
    if (found == 0)
        doc.AddLine("No SCSI printers found on system");
}

void report_interface_cards(CEngineDiagDoc& doc, const StartOptions& o)
{
    // The card driver is built into the program: its version is the program's.
    p::FileVersion v{};
    // Without a readable note the version is reset and prints as 0.0.0.0.
    if (o.program_path.empty() || !p::read_version_note(o.program_path.c_str(), &v))
        v = {};
    // Each word holds two 16-bit numbers, high half first: most = 0x00030005 prints as 3.5.
    const std::string driver = format("BirchmontSB.sys driver is loaded.  Version is %u.%u.%u.%u", v.most >> 16,
                                      v.most & 0xFFFF, v.least >> 16, v.least & 0xFFFF);
    auto& cards = doc.interface_cards;
    cards.opened = cardcheck::walk_single_board_cards(
        ENGINE_SB_TEXTS, o.console_wait, [&](const p::Device&) { return driver; },
        [&](const std::string& line) { doc.AddLine(line); });
    cards.found = cards.opened > 0;
    if (!cards.found)
        doc.AddLine("BirchmontSB.sys driver is not loaded");
}

}  // namespace

std::string system_version_line(const std::string& system, const std::string& release)
{
    int major = 0, minor = 0, patch = 0, build = 0;
    // The count of numbers read picks the build: "6.1.0-18-amd64" gives four and build 18, "6.5.3"
    // gives three and falls back to patch 3, "5.10" gives two and the preset 0. Fewer than two is
    // unreadable.
    const int fields = std::sscanf(release.c_str(), "%d.%d.%d-%d", &major, &minor, &patch, &build);
    if (system != "Linux" || fields < 2)
        return {};
    return format("%s, version %d.%d, build %d", system.c_str(), major, minor, fields == 4 ? build : patch);
}

void run_start_report(CEngineDiagDoc& doc, const StartOptions& o)
{
    // The time and date are those of this file's compilation, not of the run.
    doc.AddLine(format("%s; %s, %s", PROGRAM_VERSION, __TIME__, __DATE__));
    // The settings were read when the document was made.
    if (!report_system(doc, o))
        return;
    report_recorders(doc);
    report_interface_cards(doc, o);
    doc.AddLine("===================================================");
}

}  // namespace vq::enginedoctor
