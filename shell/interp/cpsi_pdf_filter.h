// The PDF input filter: the per-job filter of PDF files. Given the file's name it opens the
// document through a PDF back end and converts it page by page to PostScript for the
// chain. The PostScript side steers it with filterpdf (summaries, per-page dispositions,
// next page, scale, an EPS or DCS copy of the converted pages), filterpdfinfo,
// filterpdf2epswrite and shellsetscale.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/interp/cpsi_abi.h"
#include "shell/interp/cpsi_filter.h"
#include "shell/interp/filter_handshake.h"

namespace vq::shell {

// The operations of one PDF back end: the PDF library (kind 2) or the interpreter's own
// PDF entries (kind 1). Boxes are four floats: left, top, right, bottom.
struct PdfBackend {
    int kind = 0;
    int (*OpenDocument)(const char* path, PdfPasswordProc password, intptr_t* document, void* filter) = nullptr;
    int (*CloseDocument)(intptr_t document) = nullptr;
    int (*GetPageCount)(intptr_t document) = nullptr;
    int (*GetPermissions)(intptr_t document) = nullptr;
    int (*GetPageAttributes)(intptr_t document, int32_t page, int32_t* rotation, float* width, float* height,
                             float* media, float* crop, float* bounding) = nullptr;
    int (*SetPSLevel)(int32_t level) = nullptr;
    int (*ConvertToPS)(intptr_t document, int32_t first, int32_t last, PdfToPSOptions* options,
                       PdfWriteProc write, void* filter) = nullptr;
    int (*GetPagePlateColor)(intptr_t document, int32_t page, char* buffer, int32_t* size) = nullptr;
    int (*GetDocInfo)(intptr_t document, const char* key, char* buffer, int32_t* size) = nullptr;
    char* (*PlatformPathToDIPath)(const char* name, int32_t length) = nullptr;
    void (*ReleasePath)(char* path) = nullptr;
};

// The process-wide back end, chosen on the first call.
const PdfBackend& SelectPdfBackend();

// The interpreter's path of a file name: a leading "\" consumed, "/" first, ":" dropped,
// "\" turned into "/". Null for a missing or empty name. Free with delete[].
char* PdfToDIPath(const char* name, int32_t length);

enum class PdfStreamState { EpsPageStart, SeekSetupEnd, DropLines, Strip, Pass };

// The 32-byte header in front of an EPS or DCS file, written field by field.
struct DosEpsHeader {
    uint32_t psOffset = 32;
    uint32_t psLength = 0;
    uint32_t metafileOffset = 0;
    uint32_t metafileLength = 0;
    uint32_t tiffOffset = 0;
    uint32_t tiffLength = 0;
    uint16_t checksum = 0xFFFF;

    static constexpr uint32_t kSize = 32;
    void Serialize(uint8_t out[kSize]) const;
};

struct PlateInfo {
    std::string name;
    int32_t start = 0;
    int32_t length = 0;
    bool custom = false;
};

class CPSIPdfFilter : public CPSIFilter {
public:
    static constexpr char kDocEnd[] = "%%PDFDocEnd\n \n\n";
    static constexpr char kEpsFolder[] = "rip/eps";
    static constexpr char kRedirectFolder[] = "rip/redirect";

    // `syncWait`: how long a summary waits for the PostScript side.
    CPSIPdfFilter(CPSIFilter* next, FilterLogProc log,
                  std::chrono::milliseconds syncWait = std::chrono::milliseconds(10000));
    ~CPSIPdfFilter() override;

    int Reset() override;
    int Execute(const PSValue* call, char* reply, uint32_t& replyLength) override;
    // Data: the PDF file's name. Null: the end of the job's data, passed on.
    int Write(const char* data, uint32_t length) override;

    // The folder below which EPS files and redirects are confined (the working directory).
    void SetWorkingDirectory(const std::filesystem::path& folder) { m_workDir = folder; }

    // One block of converted PostScript (the back end's write callback lands here).
    void OnConvertedData(const char* data, uint32_t length);
    static int ConvertedDataProc(const char* data, uint32_t length, void* filter);

    // EPS output.
    bool OpenEpsFile(const std::string& name, std::string& error);
    bool WriteEps(const void* bytes, uint32_t count);
    bool WriteDcsHeader();
    bool CloseEpsFile();
    bool IsEpsOpen() const { return m_epsFd >= 0; }
    void SetEpsFileType(int type) { m_nEpsFileType = type; }
    void SetStreamState(PdfStreamState state);
    PdfStreamState GetStreamState() const { return m_state; }
    // Page size and scale the bounding box is written from.
    void SetPageGeometry(float width, float height) { m_fPageWidth = width, m_fPageHeight = height; }
    // The file's size is checked before each write against this limit (the header's 32-bit
    // fields); tests lower it.
    void SetEpsSizeLimit(uint64_t limit) { m_nEpsLimit = limit; }

    int GetDisposition() const;
    float GetXScale() const;
    float GetYScale() const;
    int GetPSLevel() const;
    int GetNextPage() const;
    const PdfToPSOptions& GetOptions() const { return m_options; }
    uint32_t GetEpsBytesWritten() const { return m_nEpsBytes; }
    const std::vector<PlateInfo>& GetPlates() const { return m_plates; }

    // The page setup text for the current page; the back end's error when the page's
    // attributes cannot be read.
    int BuildPageSetup(std::string& text);

private:
    static const char* PasswordProc(void* filter);
    int Send(const std::string& text);
    int Send(const char* data, size_t length);
    // Writes to the EPS file, then down the chain.
    void Emit(const char* data, size_t length);
    void EmitText(const std::string& text) { Emit(text.data(), text.size()); }
    int SummaryStep(const std::string& text, const char* tail, const char* step);
    int FetchPageAttributes();
    void ScanPlates();
    void Redirect();
    void RunPages(int& result);
    // The name below `folder` of the working directory; empty (with the reason) for an
    // absolute name or one that climbs out.
    std::filesystem::path Confined(const std::string& name, const char* folder, std::string& error) const;
    void FillReply(char* reply, uint32_t& replyLength, const std::string& error);
    std::pair<int, int> BoxSize() const;
    const char* EpsKind() const { return m_nEpsFileType == 2 ? "DCS" : "EPS"; }
    void LogEpsError(const char* format, int error);

    const PdfBackend& m_backend;
    CommentSync m_sync;
    std::filesystem::path m_workDir = ".";
    intptr_t m_document = 0;
    char* m_diPath = nullptr;
    PdfToPSOptions m_options{};
    std::string m_strSource;
    uint32_t m_nProgressTotal = 0;
    int32_t m_nPageCount = 0;
    bool m_bPlatesKnown = false;
    int32_t m_nCustomPlates = 0;
    bool m_bEmitDocSummary = false;
    bool m_bEmitPageSummary = false;
    bool m_bEmitDocEnd = false;
    bool m_bEmitShowpage = true;
    std::string m_strPassword;
    std::string m_strRedirect;
    int32_t m_nPageIndex = 0;
    uint32_t m_nBytesConverted = 0;
    bool m_bAttributesFetched = false;
    int32_t m_nRotation = 0;
    float m_media[4] = {}, m_crop[4] = {}, m_bounding[4] = {};
    float m_fPageWidth = 0, m_fPageHeight = 0;

    // Decisions, changed by the extension calls on the interpreter's thread.
    mutable std::mutex m_lock;
    int32_t m_nDisposition = 1;
    int32_t m_nNextPage = 0;
    int32_t m_nPSLevel = 2;
    bool m_bScaleSet = false;
    float m_fScaleX = 1, m_fScaleY = 1;
    float m_fXScale = 1, m_fYScale = 1;

    // The EPS file, written from both threads.
    std::recursive_mutex m_epsLock;
    std::string m_strEpsName;
    int m_nEpsFileType = 1;
    DosEpsHeader m_header;
    int m_epsFd = -1;
    int m_nEpsError = 0;
    uint32_t m_nEpsBytes = 0;
    uint64_t m_nEpsLimit = 0xFFFFFFFFull;
    PdfStreamState m_state = PdfStreamState::Strip;
    int32_t m_nLinesToDrop = 0;
    bool m_bSetupEndPending = false;  // the set-up's end seen, its line end not yet
    bool m_bEatLineEnds = false;      // a dropped line's end runs on into the next block
    std::vector<PlateInfo> m_plates;
    int32_t m_nPlateIndex = 0;
    bool m_bDcsHeaderWritten = false;
    std::string m_strDcsHeader;  // the text first written, which the rewrite must fit
};

}  // namespace vq::shell
