// Stands in for the page viewer in the launcher's tests: writes the arguments it got,
// one per line, to $VQ_VIEWER_PROBE_OUT, then runs until the file
// "$VQ_VIEWER_PROBE_OUT.quit" appears (at most a minute).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const char* out = std::getenv("VQ_VIEWER_PROBE_OUT");
    if (!out)
        return 2;
    {
        std::ofstream file(std::string(out) + ".part");
        for (int i = 1; i < argc; ++i)
            file << argv[i] << '\n';
    }
    std::filesystem::rename(std::string(out) + ".part", out);
    const std::string quit = std::string(out) + ".quit";
    for (int i = 0; i < 6000 && !std::filesystem::exists(quit); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
