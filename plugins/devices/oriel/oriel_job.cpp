/*
 * Collects the ink coverage of a job's separations and, when the job closes, merges their raster
 * files into one small colour bitmap and writes the ink key text. PageOpened sets the root and
 * options, and PageClosed stores a separation's zones and restarts a countdown. The timer thread
 * closes the job when that countdown runs out, while Close and StopTimer do so at once on the
 * caller's thread. These routes meet in CloseLocked, which copies the options and coverage under
 * mutex_ and does the file work under combining_ instead.
 */
#include "plugins/devices/oriel/oriel_job.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "plugins/devices/oriel/oriel_curves.h"
#include "plugins/devices/oriel/oriel_output.h"
#include "plugins/devices/oriel/oriel_types.h"
#include "plugins/framework/debug_log.h"

namespace vq::oriel {

namespace {

using plugin::DebugPrint;

// Cyan, magenta, yellow, black, then the spots.
constexpr int kInkOrder[INK_SEPARATIONS] = {1, 2, 3, 0, 4, 5, 6, 7};
constexpr int MIN_TIMEOUT_S = 60;
// Least countdown set while a close is writing its files, so that a timer thread still ticking
// does not soon start another close.
constexpr int COMBINE_HOLD_TICKS = 600;

// Clamping comes before rounding, so 255 plus the half still floors to 255 and cannot wrap in the
// byte; 127.5 gives 128.
uint8_t Channel(double value)
{
    return static_cast<uint8_t>(std::floor(std::clamp(value, 0.0, 255.0) + 0.5));
}

// One separation's open raster. A null file marks a separation that is absent or has a bad header,
// and the merge skips it.
struct SeparationFile {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
    int64_t lineBytes = 0;
    int64_t lines = 0;
};

// Reads the line length and line count from fixed columns of a text header and leaves the file at
// its first raster byte. Text that is not a number reads as 0 and is refused.
bool ReadHeader(std::FILE* file, int64_t* lineBytes, int64_t* lines)
{
    char header[OUTPUT_HEADER_SIZE];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        return false;
    header[38] = header[45] = header[58] = '\0';
    *lineBytes = std::atoll(header + 39);
    *lines = std::atoll(header + 46);
    // The upper bound of 2^24 keeps the later products, such as lineBytes * 8, well inside 64
    // bits.
    return *lineBytes > 0 && *lines > 0 && *lineBytes < (int64_t{1} << 24) && *lines < (int64_t{1} << 24);
}

// Appends the lowest byte first: 54 in four bytes becomes 36 00 00 00 in hexadecimal.
void LittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

JobOptions OptionsOf(const OrielSettings& settings, uint32_t type)
{
    JobOptions options;
    options.thumbnails = settings.OpegbmpMake != 0;
    options.inkKeys = settings.OpegbMakeInkKeys != 0;
    // strnlen bounds the copy because the field may fill all 32 bytes without a terminator. Text
    // that is not a number gives 0 and is raised to one zone; the upper limit keeps zone loops
    // inside the coverage arrays.
    options.zones = std::clamp(std::atoi(std::string(settings.OpegnumZones, strnlen(settings.OpegnumZones, 32)).c_str()),
                               1, MAX_ZONES);
    for (size_t i = 0; i < 4; ++i)
        options.spotColours[i] = static_cast<uint32_t>(settings.VovaSpotColor[i]);
    // Curves are stored in the order of kInkOrder, not by separation number: curve 0 belongs to
    // separation 1.
    for (size_t i = 0; i < CURVE_SETTING_COUNT; ++i)
        options.curves[i] = std::string(settings.BiasCurve[i], strnlen(settings.BiasCurve[i], 32));
    options.type = type;
    return options;
}

std::string InkKeyText(const Coverage& coverage, const JobOptions& options)
{
    const int n = options.zones;
    char text[128];
    std::string out = "[AREA_COVER_HEADER]\r\r";
    // The last figure is the width of one zone in millimetres: a length of 40 inches in 20 zones
    // would give 40 * 25.4 / 20 = 50.8.
    std::snprintf(text, sizeof text, "1.0;%.1f;%.1f", static_cast<double>(MaxWidthInches(options.type)) * 25.4,
                  static_cast<double>(MaxLengthInches(options.type)) * 25.4 / n);
    out += text;
    out += "\r\r\n[AREA_COVER_VAL_INFO]\r\r\n";
    for (int i = 0; i < INK_SEPARATIONS; ++i) {
        const int separation = kInkOrder[i];
        if (coverage.pages[separation] == 0)
            continue;
        std::snprintf(text, sizeof text, "$;%s;%d:", InkKeyName(separation, options.type), n);
        out += text;
        for (int zone = 0; zone < n; ++zone) {
            // Coverage is a fraction until here. Without a matching curve, 0.125 in the first zone
            // prints as "1,12.5".
            const float value = ApplyCurve(options.curves[i], coverage.zones[separation][zone]) * 100.0f;
            std::snprintf(text, sizeof text, "%s%d,%.1f", zone ? ";" : "", zone + 1, static_cast<double>(value));
            out += text;
        }
        out += "\r\r";
    }
    return out;
}

bool WriteInkKeyFile(const std::string& jobRoot, const Coverage& coverage, const JobOptions& options)
{
    const std::string path = jobRoot + ".ink";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        DebugPrint(1, "Can't create \"%s\", GLE=%d\r\n", path.c_str(), errno);
        return false;
    }
    DebugPrint(2, "Opened \"%s\" to write ink key data\r\n", path.c_str());
    out << InkKeyText(coverage, options);
    // Closing before the test flushes the buffer, so a failed last write is also noticed.
    out.close();
    if (!out) {
        DebugPrint(1, "Can't Close INK file, GLE=%d\r\n", errno);
        return false;
    }
    return true;
}

// Reads the separations in step, f lines at a time, and reduces each f by f square of dots to one
// pixel. The first readable file sets the scale for all of them. Returns false when no file is
// readable or the page is too small for a pixel.
bool CombineThumbnail(const std::string& jobRoot, const JobOptions& options)
{
    std::vector<SeparationFile> files(INK_SEPARATIONS);
    const SeparationFile* first = nullptr;
    for (int i = 0; i < INK_SEPARATIONS; ++i) {
        const std::string path = jobRoot + "." + Extension(i, options.type);
        files[i].file.reset(std::fopen(path.c_str(), "rb"));
        if (!files[i].file) {
            DebugPrint(3, "Can't open \"%s\", GLE=%d\r\n", path.c_str(), errno);
            continue;
        }
        if (!ReadHeader(files[i].file.get(), &files[i].lineBytes, &files[i].lines)) {
            files[i].file.reset();
            continue;
        }
        DebugPrint(2, "Opened \"%s\" for recombine\r\n", path.c_str());
        if (!first)
            first = &files[i];
    }
    if (!first)
        return false;

    const ThumbnailScale scale = ScaleFor(first->lineBytes * 8, first->lines);
    const int64_t f = scale.factor;
    // Rounding down to a multiple of 8 also makes each bitmap row a multiple of 4 bytes, as the
    // format requires, so no padding is written: 205 rows become 200 pixels, or 600 bytes.
    const int64_t blocks = scale.rows / 8 * 8;               // bitmap width
    const int64_t columns = std::llround(scale.columns) * 8;  // bitmap height
    if (blocks <= 0 || columns <= 0)
        return false;
    const std::string path = jobRoot + ".BMP";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> bmp(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!bmp) {
        DebugPrint(1, "Can't create \"%s\", GLE=%d\r\n", path.c_str(), errno);
        return false;
    }

    // pixels[k][block], blue green red.
    std::vector<uint8_t> pixels(static_cast<size_t>(blocks * columns * 3));
    std::vector<std::vector<uint8_t>> band(INK_SEPARATIONS);
    std::vector<int64_t> bits(static_cast<size_t>(columns) * INK_SEPARATIONS);
    for (int64_t block = 0; block < blocks; ++block) {
        std::fill(bits.begin(), bits.end(), 0);
        for (int i = 0; i < INK_SEPARATIONS; ++i) {
            SeparationFile& s = files[i];
            if (!s.file)
                continue;
            // Clearing the band for each block keeps the previous block's dots out when fread
            // delivers less than asked.
            band[i].assign(static_cast<size_t>(s.lineBytes * f), 0);
            const size_t got = std::fread(band[i].data(), 1, band[i].size(), s.file.get());
            (void)got;  // a short file reads as no ink
            // Counts the set dots of each square. With f = 16, column 3 takes bytes 6 and 7 of 16
            // lines; 128 set dots out of 256 mean half cover. The lineBytes test protects a
            // separation narrower than the first.
            for (int64_t line = 0; line < f; ++line)
                for (int64_t k = 0; k < columns; ++k)
                    for (int64_t b = k * f / 8; b < (k + 1) * f / 8 && b < s.lineBytes; ++b)
                        bits[static_cast<size_t>(k * INK_SEPARATIONS + i)] +=
                            std::popcount(band[i][static_cast<size_t>(line * s.lineBytes + b)]);
        }
        const double area = static_cast<double>(f * f);
        for (int64_t k = 0; k < columns; ++k) {
            const int64_t* b = &bits[static_cast<size_t>(k * INK_SEPARATIONS)];
            uint8_t* px = &pixels[static_cast<size_t>((k * blocks + block) * 3)];
            // The lowest-numbered spot with any dot in the square decides the whole pixel; process
            // inks and other spots there are not mixed in.
            int spot = -1;
            for (int i = 4; i < 8 && spot < 0; ++i)
                if (b[i] > 0)
                    spot = i;
            if (spot >= 0) {
                const double s = static_cast<double>(b[spot]) / area;
                // The colour holds red in its low byte, while the pixel is stored blue first. At
                // half cover, a red of 55 gives 255 - 0.5 * 200 = 155.
                const uint32_t colour = options.spotColours[static_cast<size_t>(spot - 4)];
                px[2] = Channel(255.0 - s * (255.0 - (colour & 0xFF)));
                px[1] = Channel(255.0 - s * (255.0 - (colour >> 8 & 0xFF)));
                px[0] = Channel(255.0 - s * (255.0 - (colour >> 16 & 0xFF)));
            } else {
                // Black covers first and the other ink only what black leaves. Black 0.5 and cyan
                // 0.5 cover 0.75, so red becomes 0.25 * 255 = 63.75, rounded to 64.
                const double k = static_cast<double>(b[0]) / area;
                auto ink = [&](int i) {
                    return Channel((1.0 - (k + (1.0 - k) * static_cast<double>(b[i]) / area)) * 255.0);
                };
                px[2] = ink(1);
                px[1] = ink(2);
                px[0] = ink(3);
            }
        }
    }

    // A 14-byte file header and a 40-byte info header, which is why the pixels start at 54. The
    // positive height means rows run from the bottom up.
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    LittleEndian(out, 0, 4);
    LittleEndian(out, 0, 4);
    LittleEndian(out, 54, 4);
    LittleEndian(out, 40, 4);
    LittleEndian(out, static_cast<uint32_t>(blocks), 4);
    LittleEndian(out, static_cast<uint32_t>(columns), 4);
    LittleEndian(out, 1, 2);
    LittleEndian(out, 24, 2);
    for (int i = 0; i < 6; ++i)
        LittleEndian(out, 0, 4);
    // Row k (bottom up) is page column block k, its row blocks from the last to the first.
    out.reserve(out.size() + pixels.size());
    for (int64_t k = 0; k < columns; ++k)
        for (int64_t block = blocks - 1; block >= 0; --block) {
            const uint8_t* px = &pixels[static_cast<size_t>((k * blocks + block) * 3)];
            out.insert(out.end(), px, px + 3);
        }
    bool ok = std::fwrite(out.data(), 1, out.size(), bmp.get()) == out.size();
    // fclose stands first so that the file is closed even after a failed write; release keeps the
    // smart pointer from closing it again.
    ok = std::fclose(bmp.release()) == 0 && ok;
    if (!ok)
        DebugPrint(1, "Can't Close BMP file, GLE=%d\r\n", errno);
    return ok;
}

Job& Job::Instance()
{
    static Job job;
    return job;
}

// Ends the thread without closing the job. The lock is given up before the join, since Run needs
// it to see the flag and leave.
Job::~Job()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Job::StartTimer()
{
    std::lock_guard lock(mutex_);
    // A second start must not assign over a thread that is still joinable, which would terminate
    // the program.
    if (running_)
        return;
    running_ = true;
    countdown_ = 0;
    thread_ = std::thread([this] { Run(); });
}

void Job::Run()
{
    std::unique_lock lock(mutex_);
    while (running_) {
        wake_.wait_for(lock, std::chrono::milliseconds(TICK_MS));
        if (!running_)
            break;
        // 0 means idle, 1 means due. A countdown of 3 falls to 2, then 1, and the third tick
        // closes the job. The wait releases the mutex, so pages can reset the count between ticks.
        if (countdown_ == 1) {
            DebugPrint(5, "Calling TimerThread.CombineThumbnail(szJobRoot=%s)\r\n", root_.c_str());
            CloseLocked(lock, root_);
        } else if (countdown_ > 1) {
            --countdown_;
        }
    }
}

// Joins the timer thread before closing, so the two cannot both start a close. Without a thread it
// returns and closes nothing.
void Job::StopTimer()
{
    {
        std::lock_guard lock(mutex_);
        if (!running_ && !thread_.joinable())
            return;
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    DebugPrint(5, "Timer thread died an obedient death\r\n");
    std::unique_lock lock(mutex_);
    DebugPrint(5, "Calling StopTimerThread.CombineThumbnail(szJobRoot=%s)\r\n", root_.c_str());
    CloseLocked(lock, root_);
}

// Expects the lock held and returns with it held, but gives it up during the file work.
void Job::CloseLocked(std::unique_lock<std::mutex>& lock, const std::string& root)
{
    const JobOptions options = options_;
    const Coverage coverage = coverage_;
    const bool made = thumbnailMade_;
    // Set before unlocking, so another close without a PageOpened in between does not build the
    // bitmap again.
    thumbnailMade_ = true;
    countdown_ = std::max(countdown_, COMBINE_HOLD_TICKS);
    // The files are read and written without the lock: the calling thread goes on with
    // its pages meanwhile.
    lock.unlock();
    std::unique_lock combine(combining_);
    if (made)
        DebugPrint(1, "Just made a thumbnail. Does %s.BMP exist?\r\n", root.c_str());
    else if (options.thumbnails)
        CombineThumbnail(root, options);
    if (options.inkKeys && std::any_of(coverage.pages.begin(), coverage.pages.end(), [](int n) { return n > 0; }))
        WriteInkKeyFile(root, coverage, options);
    // Released before mutex_ is taken again: a thread never waits for one while holding the other,
    // which rules out a deadlock between them.
    combine.unlock();
    lock.lock();
    coverage_ = Coverage{};
    countdown_ = 0;
}

void Job::PageOpened(const std::string& root, const JobOptions& options)
{
    std::lock_guard lock(mutex_);
    root_ = root;
    options_ = options;
    thumbnailMade_ = false;
}

// Converts seconds to timer ticks, raising short timeouts: 30 becomes 60 and gives 60000 /
// TICK_MS.
int CountdownTicks(int timeoutSeconds)
{
    if (timeoutSeconds < MIN_TIMEOUT_S) {
        DebugPrint(0, "Timeout for Automatic Thumbnail Recombine too low.  Using 60 seconds\r\n");
        timeoutSeconds = MIN_TIMEOUT_S;
    }
    return timeoutSeconds * 1000 / Job::TICK_MS;
}

// A later page of the same separation replaces the zones and raises only the page count. A
// separation out of range records nothing but still restarts the countdown.
void Job::PageClosed(int separation, const std::array<float, MAX_ZONES>& zones, int ticks)
{
    std::lock_guard lock(mutex_);
    if (separation >= 0 && separation < INK_SEPARATIONS) {
        coverage_.zones[static_cast<size_t>(separation)] = zones;
        ++coverage_.pages[static_cast<size_t>(separation)];
    }
    countdown_ = ticks;
}

// Runs the whole close on the calling thread; an empty root stands for the one from the last
// PageOpened.
void Job::Close(const std::string& root)
{
    std::unique_lock lock(mutex_);
    CloseLocked(lock, root.empty() ? root_ : root);
}

// Makes the next close skip the bitmap, until PageOpened clears the mark; ink keys are still
// written.
void Job::MarkThumbnailMade()
{
    std::lock_guard lock(mutex_);
    thumbnailMade_ = true;
}

void Job::ResetCoverage()
{
    std::lock_guard lock(mutex_);
    coverage_ = Coverage{};
}

std::string Job::JobRoot()
{
    std::lock_guard lock(mutex_);
    return root_;
}

int Job::Countdown()
{
    std::lock_guard lock(mutex_);
    return countdown_;
}

}  // namespace vq::oriel
