/*
 * Converts between Qt images and binary Netpbm files, moving one packed row of three bytes a pixel
 * at a time through a reusable buffer. The reader checks the header before it allocates an image,
 * and gives up with a null image on a bad header or short pixel data.
 */
#include "netpbm.h"

#include <fstream>
#include <string>

namespace vq::tintscope::testing {

bool write_ppm(const std::filesystem::path& path, const QImage& image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width() << ' ' << image.height() << "\n255\n";
    std::string row(static_cast<size_t>(image.width()) * 3, '\0');
    for (int y = 0; y < image.height(); ++y) {
        // Pixels are read as 32-bit QRgb words, so the image must have a 32-bit format.
        const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[size_t(x) * 3] = char(qRed(px[x]));
            row[size_t(x) * 3 + 1] = char(qGreen(px[x]));
            row[size_t(x) * 3 + 2] = char(qBlue(px[x]));
        }
        out.write(row.data(), std::streamsize(row.size()));
    }
    return bool(out);
}

QImage read_ppm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    // Header comments are not parsed: a "#" line after the magic makes the width extraction fail.
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width <= 0 || height <= 0)
        return {};
    // Takes exactly one separator byte; skipping all whitespace would also eat pixel bytes such as
    // 0x20.
    in.get();
    QImage image(width, height, QImage::Format_RGB32);
    std::string row(static_cast<size_t>(width) * 3, '\0');
    for (int y = 0; y < height; ++y) {
        if (!in.read(row.data(), std::streamsize(row.size())))
            return {};
        auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            px[x] = qRgb(uint8_t(row[size_t(x) * 3]), uint8_t(row[size_t(x) * 3 + 1]), uint8_t(row[size_t(x) * 3 + 2]));
    }
    return image;
}

bool write_pgm(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& levels)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << ' ' << height << "\n255\n";
    // The byte count comes from the dimensions, so `levels` must hold at least width * height
    // entries.
    out.write(reinterpret_cast<const char*>(levels.data()), std::streamsize(size_t(width) * size_t(height)));
    return bool(out);
}

}  // namespace vq::tintscope::testing
