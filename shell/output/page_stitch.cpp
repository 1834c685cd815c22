// Page::StitchImages: the page's stitch command completed with its own file and a result in
// the rotation folder, run by the image stitcher, and the result taken as the page's file.
#include <string>

#include "platform/com.h"
#include "platform/debug_output.h"
#include "shell/output/output_strings.h"
#include "shell/output/page.h"
#include "shell/output/stitch_command.h"
#include "shell/output/stitcher.h"
#include "shell/output/stitcher_progress_sink.h"
#include "shell/remote/xml_parser.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// Turns a failed call into an exception, so that StitchImages handles its COM failures in one
// catch.
void check(p::HRESULT hr, int line)
{
    if (p::failed(hr))
        p::throw_com_error(hr, "page", line);
}

std::string com_error_text(p::HRESULT hr)
{
    std::string text = p::hresult_text(hr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

std::string Page::CompleteStitchCommand(const std::string& command, const std::string& sourcePath,
                                        const std::string& resultPath) const
{
    CAXMLParser parser;
    return CompleteStitchCommandText(parser, command, sourcePath, resultPath);
}

// Returns 0 when there is no command or the stitch succeeded, else the last error as an int. The
// page keeps its own folder, name and path until the result has been opened as a page, so a
// failure leaves it on its old file.
int Page::StitchImages(StitchProgressCallback progress, void* context)
{
    m_nLastError = 0;
    if (m_strStitchCommand.empty())
        return 0;

    std::string folder;
    std::string fileName;
    SplitPath(m_strFileName, folder, fileName);
    // Another page's file of that name in the folder stays: the result takes the next free
    // name. Where none can be claimed, the stitcher fails as well and says why itself.
    std::string resultName;
    std::string resultPath;
    const bool claimed = ClaimFreeName(GetRotationFolder(), AddIdSuffix(fileName, m_nId) +
                                       output_string(IDS_STITCHED_SUFFIX), resultName, resultPath) == 0;
    const std::string command = CompleteStitchCommand(m_strStitchCommand, m_strPath, resultPath);

    p::ComPtr<DIStitcher> stitcher;
    CStitcherProgressSink* sink = nullptr;
    int32_t cookie = 0;
    // Both strings and the sink are declared outside the try, so the cleanup after the catch runs
    // on success and failure alike.
    p::BSTR commandText = nullptr;
    p::BSTR message = nullptr;
    try {
        commandText = p::bstr_from_ansi(command);
        if (!commandText)
            check(p::E_OUTOFMEMORY, __LINE__);
        p::ComPtr<p::IUnknown> object;
        check(p::co_create_instance(CLSID_Stitcher, nullptr, p::CLSCTX_ALL, p::IID_IUnknown, object.put_void()),
              __LINE__);
        check(p::ole_run(object.get()), __LINE__);
        check(object.query(&stitcher), __LINE__);
        if (progress) {
            sink = new CStitcherProgressSink(progress, context);
            sink->AddRef();
            p::ComPtr<IStitcherProgress> face;
            // A sink that does not offer the interface goes unadvised.
            if (p::succeeded(sink->QueryInterface(IStitcherProgress::iid, face.put_void())))
                check(stitcher->Advise(face.get(), &cookie), __LINE__);
        }
        const p::HRESULT hr = stitcher->Stitch(commandText, &message);
        if (p::failed(hr)) {
            // The stitcher's own message is preferred; with an empty one, check throws and the
            // catch records the system's text for the code.
            if (p::SysStringLen(message) == 0)
                check(hr, __LINE__);
            SetLastError(static_cast<uint32_t>(hr), p::wide_to_ansi(p::bstr_view(message)));
        }
    } catch (const p::ComError& e) {
        SetLastError(static_cast<uint32_t>(e.Error()), com_error_text(e.Error()));
    }
    if (stitcher && cookie != 0)
        stitcher->Unadvise(cookie);
    if (sink) {
        // The stitcher may still hold a reference to the sink, so the callback is cleared before
        // ours is released; a late call then cannot reach the caller's `context`.
        sink->SetCallback(nullptr, nullptr);
        sink->Release();
    }
    stitcher.reset();
    p::SysFreeString(message);
    p::SysFreeString(commandText);

    if (m_nLastError != 0) {
        // Only a name claimed above is deleted; without a claim the path is not known to be this
        // page's.
        if (claimed)
            delete_file(resultPath);
        return static_cast<int>(m_nLastError);
    }

    uint64_t size = 0;
    FileTime written;
    // The stitcher reporting success is not enough: the file must exist, and the size and time
    // read here become the page's own further down.
    if (const uint32_t infoError = GetFileInfo(resultPath, size, written)) {
        SetLastError(infoError, SystemText(infoError));
        return static_cast<int>(m_nLastError);
    }
    int fileType = PAGE_TYPE_NONE;
    // The type goes into a local first, so an unreadable result does not change m_nFileType.
    auto reader = CreatePageReader(resultPath, fileType);
    if (!reader) {
        SetStatus(PAGE_STATUS_HEADER_ERROR);
        SetLastError(PAGE_ERROR_INVALID_DATA, output_string(IDS_INVALID_FILE_FORMAT));
        return static_cast<int>(m_nLastError);
    }
    TakeGeometry(*reader);
    reader.reset();
    if (HasFolder()) {
        // A file that cannot be deleted is only logged, since the page moves on to the result
        // either way and the old file merely stays behind.
        if (const uint32_t deleteError = delete_file(m_strPath))
            p::debug_printf("Page::StitchImages: %s not deleted: %s\n", m_strPath.c_str(),
                            SystemText(deleteError).c_str());
    }
    m_nFileSize = size;
    m_ftLastWrite = written;
    m_nFileType = fileType;
    m_strFolder = GetRotationFolder();
    m_strFileName = resultName;
    m_strPath = resultPath;
    // With the command gone, another call returns 0 at once instead of stitching the result again.
    m_strStitchCommand.clear();
    return 0;
}

}  // namespace vq::shell
