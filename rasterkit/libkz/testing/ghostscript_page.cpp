#include "ghostscript_page.h"

#include <cmath>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vq::kz::testing {

namespace {

int pixels(double mm, int dpi)
{
    // A part pixel counts whole, as Ghostscript counts it; float noise just above a whole
    // number does not.
    return static_cast<int>(std::ceil(std::round(mm * dpi / 25.4 * 1000.0) / 1000.0));
}

}  // namespace

int a4_width(int dpi)
{
    return pixels(210.0, dpi);
}

int a4_height(int dpi)
{
    return pixels(297.0, dpi);
}

bool render_with_ghostscript(const std::filesystem::path& job, int dpi, const std::filesystem::path& out,
                             std::string& error)
{
    const std::string size = "-g" + std::to_string(a4_width(dpi)) + "x" + std::to_string(a4_height(dpi));
    std::vector<std::string> args = {"gs",   "-q",          "-dSAFER",          "-dBATCH",
                                     "-dNOPAUSE", "-sDEVICE=pbmraw", "-r" + std::to_string(dpi), size,
                                     "-o",   out.string(),  job.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) {
        error = "gs could not be started (is Ghostscript installed?)";
        return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "gs did not render " + job.string();
        return false;
    }
    return true;
}

// A raw PBM: "P4", width, height (comments allowed between), one white-space byte, then rows
// of ceil(width / 8) bytes, 1 = black.
bool load_pbm(const std::filesystem::path& file, TestPage& page, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic;
    auto number = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int n = 0;
        in >> n;
        return n;
    };
    const int width = number();
    const int height = number();
    in.get();
    if (!in || magic != "P4" || width <= 0 || height <= 0) {
        error = file.string() + " is not a raw PBM file";
        return false;
    }
    page = make_blank_page(width, height);
    if (!in.read(reinterpret_cast<char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()))) {
        error = file.string() + " is short";
        return false;
    }
    page.clear_padding();
    return true;
}

}  // namespace vq::kz::testing
