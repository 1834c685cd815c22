// FAX page files: a 4096-byte FAX page header text, then the body coded in Sqz, CCITT
// Group 4 or JBIG, or stored as uncompressed lines. The four classes differ in the
// Compression value they accept and in the decoder they read the body with.
#pragma once

#include <cstdio>

#include "leafscope/image.h"

struct callback_block;
struct UNCOMP;
struct jbig_data;

namespace vq::leafscope {

class FaxImage : public Image {
public:
    static constexpr long DEFAULT_DATA_OFFSET = 4096;

    ~FaxImage() override;
    int Open(const char* path) override;
    int Close() override;
    int Read(uint8_t* buffer, int stride, int firstLine, int count) override;
    int ReadLine(uint8_t* buffer, int bytes) override;
    int Rewind() override;
    int IsOpen() override;

    long DataOffset() const { return dataOffset_; }

protected:
    struct Kind {
        int32_t compression;
        const char* notOfKind;
        const char* invalid;
        const char* decodeError;
        int minIsBlack;
    };
    explicit FaxImage(const Kind& kind) : kind_(kind) {}

    // The body's decoder over the stream at the data offset.
    virtual bool OpenDecoder() = 0;
    virtual void FreeDecoder() = 0;
    virtual bool HasDecoder() const = 0;
    // Lines decoded into buffer, `stride` bytes apart.
    virtual int DecodeLines(uint8_t* buffer, int stride, int count) = 0;
    // Lines decoded and dropped; `scratch` holds up to `chunk` lines of `stride` bytes.
    virtual int DiscardLines(int count, uint8_t* scratch, int stride, int chunk);

    const Kind kind_;
    FILE* stream_ = nullptr;
    callback_block* block_ = nullptr;  // the decoders' quiet I/O over stream_
    long dataOffset_ = DEFAULT_DATA_OFFSET;
    int codedWidth_ = 0;  // the width the body's lines were coded with
};

class SqzImage : public FaxImage {
public:
    SqzImage();
    ~SqzImage() override;

protected:
    bool OpenDecoder() override;
    void FreeDecoder() override;
    bool HasDecoder() const override { return decoder_ != nullptr; }
    int DecodeLines(uint8_t* buffer, int stride, int count) override;

private:
    UNCOMP* decoder_ = nullptr;
};

class Group4Image : public FaxImage {
public:
    Group4Image();
    ~Group4Image() override;

protected:
    bool OpenDecoder() override;
    void FreeDecoder() override;
    bool HasDecoder() const override { return decoder_ != nullptr; }
    int DecodeLines(uint8_t* buffer, int stride, int count) override;

private:
    UNCOMP* decoder_ = nullptr;
};

class JBIGImage : public FaxImage {
public:
    JBIGImage();
    ~JBIGImage() override;

protected:
    bool OpenDecoder() override;
    void FreeDecoder() override;
    bool HasDecoder() const override { return decoder_ != nullptr; }
    int DecodeLines(uint8_t* buffer, int stride, int count) override;
    int DiscardLines(int count, uint8_t* scratch, int stride, int chunk) override;

private:
    jbig_data* decoder_ = nullptr;
};

// Uncompressed lines, each stored in whole 16-bit units of the data width.
class SqzNoneImage : public FaxImage {
public:
    SqzNoneImage();
    int Read(uint8_t* buffer, int stride, int firstLine, int count) override;
    int ReadLine(uint8_t* buffer, int bytes) override;
    int Rewind() override;

    // Bytes of one stored line.
    int RecordBytes() const { return recordBytes_; }

protected:
    bool OpenDecoder() override { return true; }
    void FreeDecoder() override {}
    bool HasDecoder() const override { return true; }
    int DecodeLines(uint8_t*, int, int) override { return 0; }

private:
    // Reads line `line`'s record into `buffer` (`bytes` long, the rest zeroed).
    bool ReadRecord(uint8_t* buffer, int bytes);
    int recordBytes_ = 0;
};

}  // namespace vq::leafscope
