// Console and frame bytes are outside data: what a card's console answers goes through the
// console line splitter into the log (partial lines joined, lines cut), what a card answers
// as a response frame through the device-type lines of the report, and board texts through
// the board-address checks; none may read past what came.
#include "tools/cardcheck/board_addresses.h"
#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/console_session.h"
#include "tools/cardcheck/system_report.h"
#include "tools/devif/card_port.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& folder()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("cardcheck_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder(), ec);
        });
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::cardcheck;
    // Console bytes in chunks as reads would bring them, each chunk's length first.
    CCardDiagDoc doc(folder());
    std::string line;
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at] % 64 + 1, size - at - 1);
        ++at;
        split_console_bytes(&line, reinterpret_cast<const char*>(data + at), n, [&](const std::string& text) {
            if (std::min(text.find_first_of("\r\n"), text.size()) > CONSOLE_LINE_MAX)
                std::abort();
            doc.AddLogText(static_cast<int>(data[0] % 9) - 4, text, LOG_SOURCE, 121);
        });
        at += n;
    }
    for (const LogEntry& e : doc.entries())
        if (e.text.empty() || e.text.find_first_of("\r\n") != std::string::npos)
            std::abort();

    // The same bytes as card answers.
    const std::span<const uint8_t> bytes(data, size);
    vq::devif::CardFrame frame;
    size_t used = 0;
    std::string error;
    if (vq::devif::parse_frame(bytes, &frame, &used, &error) && frame.data.size() == 4) {
        const std::span<const uint8_t, 4> reply(frame.data.data(), 4);
        sb_firmware_line(0, reply);
        board_firmware_lines(reply);
    }
    console_shows_main(bytes);

    // And as the board editor's four texts.
    std::array<std::string, 4> texts;
    for (size_t i = 0; i < size; ++i)
        texts[i % 4] += static_cast<char>(data[i]);
    std::array<uint16_t, 4> bases{};
    std::vector<std::string> errors;
    if (parse_board_addresses(texts, &bases, &errors))
        for (uint16_t b : bases)
            if (b != 0 && (b < 0x200 || b > 0x3F8 || b % 8 != 0))
                std::abort();
    return 0;
}
