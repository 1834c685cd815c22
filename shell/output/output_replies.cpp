#include "shell/output/output_replies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "shell/base/ps_archive.h"
#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

namespace {

// Copies a reply that fits (shorter than the capacity, leaving room for its terminator).
bool CopyReply(char* reply, uint32_t& length, const std::string& text)
{
    if (!reply || text.size() >= length)
        return false;
    std::memcpy(reply, text.c_str(), text.size() + 1);
    length = static_cast<uint32_t>(text.size());
    return true;
}

}  // namespace

int WriteErrorReply(char* reply, uint32_t& length, const char* operation, const char* info)
{
    const int n = std::snprintf(nullptr, 0, "/error (%s; ErrInfo: %s; )", operation, info);
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, "/error (%s; ErrInfo: %s; )", operation, info);
    if (!reply || length == 0) {
        length = 0;
        return 0;
    }
    const size_t written = std::min<size_t>(text.size(), length - 1);
    std::memcpy(reply, text.data(), written);
    reply[written] = '\0';
    length = static_cast<uint32_t>(written);
    return 0;
}

int WriteJobDetailsReply(char* reply, uint32_t& length, const Page* page)
{
    if (!page)
        return WriteErrorReply(reply, length, "GetJobDetails", "invalid page id");
    const harness::CAPageImage& image = page->GetImage();
    std::string text;
    {
        CPSArchive archive;
        archive.OpenText(&text, 1, 0);
        archive.SubGroup("jobdetails");
        archive.Store("HostJobID", page->GetJobID().c_str());
        archive.Store("OutputDevice", page->GetDevice().c_str());
        archive.Store("PSet", page->GetSetup().c_str());
        archive.Store("FileName", page->GetFileName().c_str());
        archive.Store("FileSize", static_cast<uint32_t>(page->GetFileSize()));
        archive.Store("JobName", std::string(image.GetJobName()).c_str());
        archive.Store("ImageNegate", image.GetImageNegate());
        archive.Store("ColorName", std::string(image.GetColorName()).c_str());
        archive.Store("ColorType", static_cast<uint32_t>(image.GetColorType()));
        archive.Store("CtCopies", static_cast<uint32_t>(image.GetCtCopies()));
        archive.Store("NoCopies", static_cast<uint32_t>(image.GetNoCopies()));
        archive.Store("JobNumber", static_cast<uint32_t>(image.GetJobNumber()));
        archive.Store("ImageHeight", static_cast<uint32_t>(image.GetImageHeight()));
        archive.Store("ImageWidth", static_cast<uint32_t>(image.GetImageWidth()));
        archive.Store("PageNumber", static_cast<uint32_t>(image.GetPageNumber()));
        archive.Store("XResolution", image.GetXResReal());
        archive.Store("YResolution", image.GetYResReal());
        archive.EndGroup();
    }
    if (!CopyReply(reply, length, text))
        return WriteErrorReply(reply, length, "GetJobDetails", "overflown response buffer");
    return 1;
}

int WritePageIdsReply(char* reply, uint32_t& length, const char* key, const std::vector<uint32_t>& queueIds,
                      int startIndex)
{
    const int count = static_cast<int>(queueIds.size());
    if (count == 0) {
        if (!CopyReply(reply, length, "/ok [ ]"))
            return WriteErrorReply(reply, length, "GetPageIDs", "overflown response buffer");
        return 1;
    }
    const int first = startIndex > 0 && startIndex < count ? startIndex : 0;
    int n = count - first;
    const int room = static_cast<int>(length / 10);
    const bool partial = n > room;
    if (partial)
        n = room;
    if (first + n > count)
        return WriteErrorReply(reply, length, "GetPageIDs", "incorrect page count");

    std::string text;
    try {
        CPSValueTree tree;
        PSValue* array = tree.NewArray(partial ? "partial" : (key ? key : ""));
        for (int i = 0; i < n; ++i)
            tree.SetInt(nullptr, static_cast<int32_t>(queueIds[static_cast<size_t>(first + i)]), array, i);
        text = tree.ToString();
    } catch (const std::bad_alloc&) {
        return WriteErrorReply(reply, length, "GetPageIDs", "memory allocation failed");
    }
    if (!CopyReply(reply, length, text))
        return WriteErrorReply(reply, length, "GetPageIDs", "overflown response buffer");
    return 1;
}

}  // namespace vq::shell
