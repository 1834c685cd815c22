/*
 * Sends a firmware file to a card's interface through its console. Send reads and checks the file,
 * asks the monitor for its state with a carriage return, steers it to a state that accepts data,
 * and then writes the file block by block. Each exchange is a write, a pause for one variant, and
 * a read, and the reads also clear old output so that the next answer stands alone. Progress opens
 * only after the state checks pass, and from then on each way out reaches progress_done.
 */
#include "tools/cardcheck/interface_firmware_download.h"

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/sbpci_object.h"
#include "tools/cardcheck/srecord_file.h"

#include <thread>

namespace vq::cardcheck {

namespace {

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// Judges the monitor by how its answer ends, and the order of tests matters. "NoRam" must be
// followed by exactly nine characters, which is the length of "BOOTHIGH:", so "\r\nNoRamBOOTHIGH:"
// fits both tests and has to be caught by the first. A bare line end without a prompt means the
// boot block.
MonitorState monitor_state(std::string_view answer)
{
    if (answer.empty())
        return MonitorState::NoResponse;
    if (answer.size() >= 15 && answer.substr(answer.size() - 14, 5) == "NoRam")
        return MonitorState::FaultRecovery;
    if (answer.size() >= 11 && ends_with(answer, "BOOTHIGH:"))
        return MonitorState::BootHigh;
    if (answer.size() >= 5 && ends_with(answer, "MAIN:"))
        return MonitorState::Main;
    if (answer.size() >= 2 && ends_with(answer, "\r\n"))
        return MonitorState::BootBlock;
    return MonitorState::Unknown;
}

// Both variants offer the same five labels; they differ in the order of the combined patterns and
// in whether the Jedec or the text entry comes third.
std::vector<std::pair<std::string, std::string>> interface_firmware_filters(DownloadVariant variant)
{
    if (variant == DownloadVariant::Enginedoctor)
        return {{"Download Objects (srec/txt/jed/vme)", "*.vme;*.jed;*.srec;*.txt"},
                {"Firmware files (*.srec)", "*.srec"},
                {"Lattice Jedec files (*.jed or *.vme)", "*.jed;*.vme"},
                {"Firmware in text files (*.txt)", "*.txt"},
                {"All files(*.*)", "*.*"}};
    return {{"Download Objects (srec/txt/jed/vme)", "*.srec;*.txt;*.jed;*.vme"},
            {"Firmware files (*.srec)", "*.srec"},
            {"Firmware in text files (*.txt)", "*.txt"},
            {"Lattice Jedec files (*.jed or *.vme)", "*.jed;*.vme"},
            {"All files(*.*)", "*.*"}};
}

CInterfaceFirmwareDownload::CInterfaceFirmwareDownload(FirmwareDownloadHooks hooks, int card, DownloadVariant variant,
                                                       std::chrono::milliseconds wait,
                                                       std::chrono::milliseconds write_step)
    : hooks_(std::move(hooks)), card_(card), variant_(variant), wait_(wait), write_step_(write_step)
{
}

// A null path stands for a cancelled file choice and ends before the card is touched.
void CInterfaceFirmwareDownload::Download(const std::string* path)
{
    hooks_.line(" ");
    hooks_.line("==== Begin firmware download ====");
    if (!path) {
        hooks_.line("==== Download cancelled! ====");
        hooks_.line(" ");
        return;
    }
    hooks_.line("Prepare to download: " + *path);
    Send(*path);
    hooks_.line("==== Firmware download complete ====");
    hooks_.line(" ");
}

void CInterfaceFirmwareDownload::Send(const std::string& path)
{
    const bool cardcheck = variant_ == DownloadVariant::Cardcheck;
    std::vector<uint8_t> file;
    int open_error = 0;
    if (!read_firmware_file(path, &file, &open_error)) {
        hooks_.box(file_error_text(path, open_error));
        hooks_.error(format("Failed with error(%d) to open: %d", open_error, card_));
        return;
    }
    // An S-record file whose records do not hold together never reaches the card.
    std::string reason;
    if (is_srecord_name(path) &&
        !check_srecords(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &reason)) {
        hooks_.error(srecord_refusal(reason));
        return;
    }

    // The last argument is the number of wait steps for a pending write: with a step of 1000 ms,
    // 30 steps allow 30 seconds and 15 allow 15.
    CSbpciObject console(card_, write_step_, cardcheck ? 30 : 15);
    const auto wait = [&] { std::this_thread::sleep_for(wait_); };
    // The waits after console writes are cardcheck's only.
    const auto write_wait = [&] {
        if (cardcheck)
            wait();
    };
    const auto write = [&](std::string_view text) {
        return console.ConsoleWrite(text.data(), static_cast<uint32_t>(text.size()));
    };
    // The buffer shrinks to the bytes received, so silence gives an empty string, which
    // monitor_state reports as NoResponse.
    const auto read = [&] {
        std::string answer(MONITOR_READ, '\0');
        answer.resize(console.ConsoleRead(answer.data(), static_cast<uint32_t>(answer.size())));
        return answer;
    };
    // Stricter than monitor_state, which accepts any answer ending in CR LF: here the answer must
    // be exactly that. Output left from earlier commands would fail the comparison, which is why
    // callers read it away first.
    const auto boot_block_ready = [&] {
        write("\r");
        write_wait();
        if (read() == "\r\n")
            return true;
        hooks_.error("==== Can't get interface to a known state, download impossible. ====");
        return false;
    };

    hooks_.line("==== Checking state of Single Board Card ====");
    write("\r");
    write_wait();
    switch (monitor_state(read())) {
    case MonitorState::NoResponse:
        hooks_.error("==== The interface does not answer.  Unable to download ====");
        return;
    case MonitorState::FaultRecovery:
        hooks_.line("==== It appears that the interface is in a fault recovery state.  Attempting to fix.");
        write("X");
        write_wait();
        write("\r");
        write_wait();
        // Discards what "X" and the carriage return brought back, before boot_block_ready compares
        // a fresh answer.
        read();
        if (!boot_block_ready())
            return;
        break;
    // boot_block_ready is not used here: it wants a bare CR LF, while this state answers with a
    // prompt.
    case MonitorState::BootHigh:
        hooks_.line("==== It appears that the interface having it's BOOT BLOCK replaced.");
        read();
        break;
    case MonitorState::Main:
        write("GO 400\r");
        write_wait();
        write("\r");
        write_wait();
        read();
        if (!boot_block_ready())
            return;
        break;
    case MonitorState::BootBlock:
        hooks_.line("==== Interface already in boot block ====");
        if (!boot_block_ready())
            return;
        break;
    case MonitorState::Unknown:
        hooks_.error("==== The interface is in an unknown state.  Unable to download ====");
        return;
    }

    const int range = static_cast<int>(file.size() / INTERFACE_BLOCK);
    if (hooks_.progress)
        hooks_.progress(0, range);
    int total = 0, pos = 0;
    bool stopped = false;
    std::string block;
    // Blocks are cut by file bytes before line feeds are removed, so a write never exceeds
    // INTERFACE_BLOCK. "S1\r\nS2\r\n" goes out as "S1\rS2\r", adding 6 to `total`, not 8. A block
    // of line feeds alone is neither written nor counted as progress.
    for (size_t at = 0; at < file.size() && !stopped; at += INTERFACE_BLOCK) {
        const size_t n = std::min(INTERFACE_BLOCK, file.size() - at);
        block.clear();
        for (size_t i = at; i < at + n; ++i)
            if (file[i] != '\n')
                block += static_cast<char>(file[i]);
        if (!block.empty()) {
            if (!write(block)) {
                // `total` does not yet include the failed block, so the message gives the bytes of
                // the blocks before it.
                hooks_.error(format("Failed writing buffer after %d bytes, code(0x%x)", total, console.last_error()));
                stopped = true;
                break;
            }
            if (hooks_.progress)
                hooks_.progress(++pos, range);
            total += static_cast<int>(block.size());
        }
        // The abort hook is polled between blocks, after a write has returned, and only for the
        // cardcheck variant.
        if (cardcheck && hooks_.aborted && hooks_.aborted()) {
            hooks_.line("User requested abort!");
            console.Cancel();
            stopped = true;
        }
    }
    // A failed or aborted transfer skips the closing command. The wait before it applies to both
    // variants, unlike write_wait.
    if (!stopped) {
        hooks_.line("End of file reached");
        read();
        wait();
        write("GO 400\r");
        write_wait();
    }
    // Reached after success, failure and abort alike, so the dialog opened by progress(0, range)
    // is also ended in each case.
    hooks_.line(format("Downloaded %d bytes from file %s", total, path.c_str()));
    if (hooks_.progress_done)
        hooks_.progress_done();
}

}  // namespace vq::cardcheck
