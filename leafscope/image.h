// A stored page read line by line: the abstract page image and its common fields. One
// concrete class per page-file kind opens a file, tells whether it is of its kind, and
// hands out the page's lines top to bottom as packed rows.
#pragma once

#include <cstdint>
#include <string>

namespace vq::leafscope {

// Pages wider than this are refused: every line, decoder list and row buffer is sized by it.
inline constexpr int64_t MAX_PAGE_WIDTH = int64_t{1} << 20;

class Image {
public:
    virtual ~Image() = default;

    // Nonzero when the file is of this kind and ready to read; else 0, closed, ErrorText says why.
    virtual int Open(const char* path) = 0;
    // Releases decoder and file and clears the geometry; always 1.
    virtual int Close() = 0;
    // Stores up to `count` lines from `firstLine`, row i at buffer + i * stride: the lines stored.
    virtual int Read(uint8_t* buffer, int stride, int firstLine, int count) = 0;
    // 1 when the next line was stored in `buffer` (`bytes` long), else 0 with the error text.
    virtual int ReadLine(uint8_t* buffer, int bytes) = 0;
    // Nonzero when the next ReadLine returns line 0 again.
    virtual int Rewind() = 0;
    virtual int IsOpen() = 0;

    const std::string& Path() const { return path_; }
    const std::string& PageName() const { return pageName_; }
    int Width() const { return width_; }
    int BytesPerLine() const { return bytesPerLine_; }
    int Height() const { return height_; }
    int XResolution() const { return xResolution_; }
    int YResolution() const { return yResolution_; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    int MinIsBlack() const { return minIsBlack_; }
    int CurrentLine() const { return currentLine_; }
    const std::string& ErrorText() const { return errorText_; }

protected:
    // Empties path and page name and zeroes the geometry; the current line goes back to -1.
    void ClearFields();
    int Fail(const char* text)
    {
        errorText_ = text;
        return 0;
    }

    std::string path_;
    std::string pageName_;
    int width_ = 0;
    int bytesPerLine_ = 0;
    int height_ = 0;
    int xResolution_ = 0;
    int yResolution_ = 0;
    int bitsPerPixel_ = 0;
    int minIsBlack_ = 0;
    int currentLine_ = -1;
    std::string errorText_;
};

}  // namespace vq::leafscope
