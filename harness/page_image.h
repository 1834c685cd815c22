// CAPageImage: one page and its output attributes. It carries the page record that the
// harness hands to plug-ins unchanged, and is the base of every page source (the
// page-file readers override its virtual operations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness/plugin_dictionary.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::harness {

class CAPageImageSink;

struct PaletteEntry {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

class CAPageImage {
public:
    static constexpr size_t HOST_JOB_ID_SIZE = 34;
    static constexpr const char* PSetNameFormat = "PSet%3d";
    static constexpr const char* PSetScanFormat = "[Pp][Ss][Ee][Tt] @{psnum:[0-9]+}";

    // The key table of the page record (a system dictionary of 46 entries).
    static const CAPluginDictionary& Dictionary();

    CAPageImage();
    // Copying takes the record and the host job id; each object keeps its own kind
    // (a reader assigned from a plain page stays a reader).
    CAPageImage(const CAPageImage& other);
    CAPageImage& operator=(const CAPageImage& other);
    virtual ~CAPageImage() = default;

    // Virtual operations, in slot order.
    virtual int GetLinesPerBand();
    virtual void SetImageNegate(int negate);
    virtual int GetPaletteEntry(short index, PaletteEntry& entry);
    virtual int StartImageSource(CAPageImageSink* sink, unsigned flags);
    virtual int IsLastPage();

    // The record the plug-ins see.
    plugin::PageRecord& GetRecord() { return record_; }
    const plugin::PageRecord& GetRecord() const { return record_; }

    void SetXResolution(int dpi);
    void SetXResolution(float dpi);
    void SetXResolution(double dpi) { SetXResolution(static_cast<float>(dpi)); }
    int GetXResolution() const { return record_.XResolution; }
    void SetYResolution(int dpi);
    void SetYResolution(float dpi);
    void SetYResolution(double dpi) { SetYResolution(static_cast<float>(dpi)); }
    int GetYResolution() const { return record_.YResolution; }
    float GetXResFrac() const { return record_.XResFrac; }
    float GetYResFrac() const { return record_.YResFrac; }
    float GetXResReal() const { return static_cast<float>(record_.XResolution) + record_.XResFrac; }
    float GetYResReal() const { return static_cast<float>(record_.YResolution) + record_.YResFrac; }

    int GetImageNegate() const { return record_.ImageNegate; }
    void SetMarginNegate(int v) { record_.MarginNegate = v; }
    int GetMarginNegate() const { return record_.MarginNegate; }
    void SetExposure(int v) { record_.Exposure = v; }
    int GetExposure() const { return record_.Exposure; }
    void SetMediaSelect(int v) { record_.MediaSelect = v; }
    int GetMediaSelect() const { return record_.MediaSelect; }
    void SetMediaOffset(int v) { record_.MediaOffset = v; }
    int GetMediaOffset() const { return record_.MediaOffset; }
    void SetMediaWidth(int v) { record_.MediaWidth = v; }
    int GetMediaWidth() const { return record_.MediaWidth; }
    void SetMediaHeight(int v) { record_.MediaHeight = v; }
    int GetMediaHeight() const { return record_.MediaHeight; }
    void SetLeftMargin(int v) { record_.LeftMargin = v; }
    int GetLeftMargin() const { return record_.LeftMargin; }
    void SetRightMargin(int v) { record_.RightMargin = v; }
    int GetRightMargin() const { return record_.RightMargin; }
    void SetTopMargin(int v) { record_.TopMargin = v; }
    int GetTopMargin() const { return record_.TopMargin; }
    void SetBottomMargin(int v) { record_.BottomMargin = v; }
    int GetBottomMargin() const { return record_.BottomMargin; }
    void SetImageWidth(int v) { record_.ImageWidth = v; }
    int GetImageWidth() const { return record_.ImageWidth; }
    void SetImageHeight(int v) { record_.ImageHeight = v; }
    int GetImageHeight() const { return record_.ImageHeight; }
    // Rounded up to a multiple of 32 bits.
    void SetDataWidth(int bits);
    int GetDataWidth() const { return record_.DataWidth; }
    void SetCutAfterPage(int v) { record_.CutAfterPage = v; }
    int GetCutAfterPage() const { return record_.CutAfterPage; }
    void SetPrePageFeed(int v) { record_.PrePageFeed = v; }
    int GetPrePageFeed() const { return record_.PrePageFeed; }
    void SetPostPageFeed(int v) { record_.PostPageFeed = v; }
    int GetPostPageFeed() const { return record_.PostPageFeed; }
    void SetNoCopies(int v) { record_.NoCopies = v; }
    int GetNoCopies() const { return record_.NoCopies; }
    void SetCtCopies(int v) { record_.CtCopies = v; }
    int GetCtCopies() const { return record_.CtCopies; }
    void SetQueueType(int v) { record_.QueueType = v; }
    int GetQueueType() const { return record_.QueueType; }
    void SetJobNumber(int v) { record_.JobNumber = v; }
    int GetJobNumber() const { return record_.JobNumber; }
    void SetPageNumber(int v) { record_.PageNumber = v; }
    int GetPageNumber() const { return record_.PageNumber; }
    void SetLocked(int v) { record_.Locked = v; }
    int GetLocked() const { return record_.Locked; }
    void SetCentrePageOnMedia(int v) { record_.MediaCenterPageWidth = v; }
    int GetCentrePageOnMedia() const { return record_.MediaCenterPageWidth; }
    void SetCentrePageOnMediaLength(int v) { record_.MediaCenterPageLength = v; }
    int GetCentrePageOnMediaLength() const { return record_.MediaCenterPageLength; }
    void SetColorType(int v) { record_.ColorType = v; }
    int GetColorType() const { return record_.ColorType; }
    void SetColorBits(const int32_t bits[4]);
    void SetColorBits(int b0, int b1, int b2, int b3);
    const int32_t* GetColorBits() const { return record_.ColorBits; }
    void SetColorValues(const int32_t values[4]);
    void SetColorValues(int v0, int v1, int v2, int v3);
    const int32_t* GetColorValues() const { return record_.ColorValues; }
    void SetTrimThePage(int v) { record_.TrimThePage = v; }
    int GetTrimThePage() const { return record_.TrimThePage; }
    void SetOutputAttributes(int v) { record_.OutputAttributes = v; }
    int GetOutputAttributes() const { return record_.OutputAttributes; }
    void SetNumSeparations(int v) { record_.NumSeparations = v; }
    int GetNumSeparations() const { return record_.NumSeparations; }
    void SetRealJobNumber(int v) { record_.RealJobNumber = v; }
    int GetRealJobNumber() const { return record_.RealJobNumber; }
    void SetPluginParams(void* settings) { record_.PluginParams = settings; }
    void* GetPluginParams() const { return record_.PluginParams; }
    void SetPluginDecompression(int v) { record_.PluginDecompression = v; }
    int GetPluginDecompression() const { return record_.PluginDecompression; }
    void SetInsertSheet(int v) { record_.InsertSheet = v; }
    int GetInsertSheet() const { return record_.InsertSheet; }

    // Texts. A setter never writes past its field; a getter never reads past it.
    // JobName: at most 256 characters, not terminated when the text fills the field.
    void SetJobName(const char* name);
    std::string_view GetJobName() const;
    // Copies into a buffer of `size` bytes, cut to fit and terminated; returns the
    // characters copied.
    size_t GetJobName(char* buffer, size_t size) const;
    // ColorName: terminated; a name of 32 characters or more is cut to 31.
    void SetColorName(const char* name);
    std::string_view GetColorName() const;
    size_t GetColorName(char* buffer, size_t size) const;
    // HostJobID (not part of the record): at most 34 characters, like JobName.
    void SetHostJobID(const char* id);
    std::string_view GetHostJobID() const;
    size_t GetHostJobID(char* buffer, size_t size) const;

    // Plane of ColorName: black or gray 0, cyan 1, magenta 2, yellow 3, else 4.
    unsigned long GetColorNumber() const;
    int GetPlaneCount() const;
    int GetBitsPerSample() const;
    int GetSamplesPerPixel() const;

    // The setup number in a setup name ("PSet 12" gives 12); -1 when it does not match.
    static int PSetNumberFromName(const char* name);

    static void NegateImage(uint32_t* words, size_t n);
    static void NegateGrayImage(uint8_t* bytes, size_t n);  // 4 * n bytes
    static void SwapWords(uint32_t* words, size_t n);
    static void SwapWords(uint32_t* dst, const uint32_t* src, size_t n);

private:
    plugin::PageRecord record_;
    char HostJobID_[HOST_JOB_ID_SIZE];
};

}  // namespace vq::harness
