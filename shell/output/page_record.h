// PageRecord: a page file the queues know only by name so far: a line of a queue list
// file, a file found in a queue folder, or a new file of an input folder.
// CPageRecordArray owns a list of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vq::shell {

struct PageRecord {
    std::string FileName;
    int32_t Time = 0;  // seconds since 1970: the line's status time or the file's last write
    uint32_t PageId = 0;
    std::string Name;
    std::string Device;
    std::string Setup;
    int32_t Copies = 0;
    int32_t CopiesDone = 0;
    int32_t Flags = 0;
    int32_t PlaceInJob = -1;
    std::string Text;  // an input folder's stitch command
};

class CPageRecordArray {
public:
    static constexpr int GROW_BY = 5;

    CPageRecordArray() = default;
    CPageRecordArray(const CPageRecordArray&) = delete;
    CPageRecordArray& operator=(const CPageRecordArray&) = delete;
    CPageRecordArray(CPageRecordArray&& other) noexcept;
    CPageRecordArray& operator=(CPageRecordArray&& other) noexcept;
    ~CPageRecordArray();

    int GetCount() const { return m_nCount; }
    int GetCapacity() const { return m_nCapacity; }
    bool IsSortedByName() const { return m_bSortedByName; }
    // The record at `index`, or null out of range.
    PageRecord* GetAt(int index) const;

    // Both refuse an empty file name (-1); else the new record's index.
    int AddListed(const std::string& fileName, int32_t time, uint32_t pageId, const std::string& device,
                  const std::string& setup, int32_t copiesDone, int32_t copies, int32_t flags,
                  const std::string& name);
    int AddScanned(const std::string& fileName, int32_t time);
    // Takes ownership; the new index.
    int Append(PageRecord* record);
    // The record taken out (the caller owns it), or null out of range.
    PageRecord* RemoveAt(int index);
    void DeleteAt(int index);
    // One record of that name (ignoring case): by bisection when sorted by name.
    bool DeleteByName(const std::string& name);
    // The same, always linear; an empty or null text is ignored.
    bool DeleteByName(const char* name);
    // Deletes every record whose name (ignoring case) is the name of a record of `names`.
    void DeleteNamed(const CPageRecordArray& names);
    // Oldest first; clears the sorted-by-name flag. Equal times keep their order.
    void SortByTime();
    void SortByName();
    bool Contains(const std::string& name) const;
    void DeleteAll();
    // Moves every record of `other` behind these ones.
    void AppendAll(CPageRecordArray& other);

private:
    int FindSorted(const std::string& name) const;
    int FindLinear(const char* name) const;
    void Reserve(int count);

    int m_nCount = 0;
    int m_nCapacity = 0;
    PageRecord** m_pRecords = nullptr;
    bool m_bSortedByName = false;
};

// Case-insensitive comparison of file names as the queues compare them (ASCII).
int CompareNoCase(const std::string& a, const std::string& b);
std::string LowerCase(const std::string& text);

}  // namespace vq::shell
