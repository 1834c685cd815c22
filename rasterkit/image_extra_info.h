// The facts a page image carries beside its pixels: descriptive texts, margins and the
// page's place in its job (CqzImageExtraInfo), and with them the technical image facts
// (CqzImageInfo with its tagImageInfo).
#pragma once

#include <cstddef>
#include <cstdint>

class CqzImageExtraInfo {
public:
    CqzImageExtraInfo();
    CqzImageExtraInfo(const CqzImageExtraInfo& other);
    virtual ~CqzImageExtraInfo();

    // Frees the texts, then zeroes the numbers.
    virtual void Clear();
    // Each setter stores its own copy of a non-empty text, and null for a null or empty one
    // (or when no copy can be made).
    virtual void SetJobName(const char* text);
    virtual void SetDocumentName(const char* text);
    virtual void SetCreator(const char* text);
    virtual void SetTargetPrinter(const char* text);
    virtual void SetDevice(const char* text);
    virtual void SetPSet(const char* text);
    virtual void SetDescription(const char* text);
    virtual void SetColorName(const char* text);

    // Copies the numbers, then every text through the setters (a null text clears).
    CqzImageExtraInfo& operator=(const CqzImageExtraInfo& other);

    uint32_t leftMargin;    // pixels
    uint32_t topMargin;
    uint32_t rightMargin;
    uint32_t bottomMargin;
    int32_t pageNumber;     // from 1; 0 = not set
    int32_t pageCount;
    // Owned heap texts, each null or non-empty.
    char* JobName;
    char* DocumentName;
    char* Creator;
    char* TargetPrinter;
    char* Device;
    char* PSet;
    char* Description;
    char* ColorName;
};

// Fourteen 32-bit words of technical image facts.
struct tagImageInfo {
    uint32_t width;            // pixels
    uint32_t height;           // lines
    int32_t compression;       // internal compression (compression_types.h)
    uint16_t photometric;      // 0: white is zero, lines are complemented into a bitmap; 1: black is zero
    uint16_t reserved0;
    uint32_t reserved1;
    uint32_t rowsPerStrip;
    uint32_t reserved2;
    uint32_t stripsPerImage;
    int32_t xResNumerator;
    uint32_t xResDenominator;
    int32_t yResNumerator;
    uint32_t yResDenominator;
    uint16_t resolutionUnit;   // 1 none, 2 inch, 3 centimetre
    uint16_t bitsPerSample;
    uint16_t fillOrder;
    uint16_t orientation;
};

static_assert(offsetof(tagImageInfo, compression) == 8);
static_assert(offsetof(tagImageInfo, photometric) == 12);
static_assert(offsetof(tagImageInfo, rowsPerStrip) == 20);
static_assert(offsetof(tagImageInfo, stripsPerImage) == 28);
static_assert(offsetof(tagImageInfo, xResNumerator) == 32);
static_assert(offsetof(tagImageInfo, resolutionUnit) == 48);
static_assert(offsetof(tagImageInfo, fillOrder) == 52);
static_assert(sizeof(tagImageInfo) == 56);

class CqzImageInfo : public CqzImageExtraInfo {
public:
    CqzImageInfo();
    CqzImageInfo(const CqzImageInfo& other);
    ~CqzImageInfo() override;

    // Zeroes the image facts, then clears the extra information.
    void Clear() override;

    CqzImageInfo& operator=(const CqzImageInfo& other);
    // Discards all extra information, then takes the image facts.
    CqzImageInfo& operator=(const tagImageInfo& info);

    tagImageInfo info;
};
