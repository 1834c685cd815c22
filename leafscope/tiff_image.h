// TIFF pages (".tif", and ".low" for low-resolution pages) read with libtiff: one sample a
// pixel, 1 or 8 bits, white or black as zero.
#pragma once

#include "leafscope/image.h"

typedef struct tiff TIFF;

namespace vq::leafscope {

class TIFFImage : public Image {
public:
    TIFFImage();
    ~TIFFImage() override;
    int Open(const char* path) override;
    int Close() override;
    int Read(uint8_t* buffer, int stride, int firstLine, int count) override;
    int ReadLine(uint8_t* buffer, int bytes) override;
    int Rewind() override;
    int IsOpen() override;

    int ScanlineSize() const { return scanlineSize_; }

private:
    TIFF* tiff_ = nullptr;
    int scanlineSize_ = 0;
};

}  // namespace vq::leafscope
