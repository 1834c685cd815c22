/*
 * Finds a separation's colour in a small text file named after it. LookupSpotColor checks the
 * name, has ReadHead fetch the text, parses it into a value tree and passes the four DeviceCMYK
 * numbers to SpotColorFromCMYK. The name check must come before the path is built, because the
 * name is joined to the folder as it stands. Failures give an empty optional, so a caller can't
 * tell a missing file from a malformed one.
 */
#include "shell/base/spot_color.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

namespace {

constexpr size_t kMaxSpotColorBytes = 1024;

// The file's first bytes, or nothing. O_NONBLOCK keeps a FIFO from blocking the open,
// O_NOFOLLOW keeps a link from leading elsewhere.
std::optional<std::string> ReadHead(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat st{};
    // Checks the opened descriptor, not the path, so the answer holds for the file that is then
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string buffer(kMaxSpotColorBytes, '\0');
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // SIZE_MAX marks a read error, so bytes already read are dropped instead of
                // passing for a short file.
                got = SIZE_MAX;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != SIZE_MAX) {
            buffer.resize(got);
            text = std::move(buffer);
        }
    }
    ::close(fd);
    return text;
}

bool Number(const PSValue* v, float& out)
{
    if (!v)
        return false;
    if (v->kind == kPSInteger)
        out = float(v->value.integer);
    else if (v->kind == kPSReal)
        out = v->value.real;
    else
        return false;
    // An integer can therefore only be 0 or 1, and NaN fails the comparison.
    return out >= 0.0f && out <= 1.0f;
}

}  // namespace

std::filesystem::path SpotColorFolder()
{
    return platform::data_root() / "rip" / "setups" / "spotcolor";
}

bool IsSpotColorName(std::string_view name)
{
    // The explicit length 3 keeps the NUL in the set; without it the view would end before the
    // NUL.
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

uint32_t SpotColorFromCMYK(float c, float m, float y, float k)
{
    // Fractions are cut, not rounded: c 0.5 gives 127 and k 0.75 gives 191; their sum 318 is
    // capped at 255, so red is 0.
    const int C = int(c * 255), M = int(m * 255), Y = int(y * 255), K = int(k * 255);
    const uint32_t red = 255 - std::min(255, C + K);
    const uint32_t green = 255 - std::min(255, M + K);
    const uint32_t blue = 255 - std::min(255, Y + K);
    return red | (green << 8) | (blue << 16);
}

std::optional<uint32_t> LookupSpotColor(std::string_view name)
{
    return LookupSpotColor(name, SpotColorFolder());
}

std::optional<uint32_t> LookupSpotColor(std::string_view name, const std::filesystem::path& folder)
{
    if (!IsSpotColorName(name))
        return std::nullopt;
    const auto text = ReadHead(folder / std::string(name));
    if (!text)
        return std::nullopt;
    const char* pos = text->c_str();
    PSValue* list = CPSValueTree::Parse(pos, kPSArrayContext);
    CPSValueTree tree(list);
    std::optional<uint32_t> color;
    if (list && list->kind == kPSDictionary) {
        const PSValue* cmyk = tree.Find("DeviceCMYK", list);
        if (cmyk && cmyk->kind == kPSArray) {
            float parts[4];
            const PSValue* v = cmyk->value.children;
            int n = 0;
            // Number refuses null, so a short array ends the loop before v->next is reached.
            // Elements after the fourth are ignored.
            for (; n < 4 && Number(v, parts[n]); ++n)
                v = v->next;
            if (n == 4)
                color = SpotColorFromCMYK(parts[0], parts[1], parts[2], parts[3]);
        }
    }
    CPSValueTree::FreeNodes(list);
    return color;
}

}  // namespace vq::shell
