/*
 * Keeps a growable array of page records that it owns, and the case-blind name comparison used to
 * search it. Records come in through Append, where AddListed and AddScanned end, or are moved over
 * from another array by AppendAll; the array deletes what it still holds, while a record given out
 * by RemoveAt is the caller's. A flag tells whether the order is by name, so that lookups may
 * bisect: adding records or sorting by time clears it, and removals keep the order and leave it
 * set.
 */
#include "shell/output/page_record.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_set>

namespace vq::shell {

int CompareNoCase(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str());
}

std::string LowerCase(const std::string& text)
{
    // Folds A to Z only, whatever the locale; other bytes pass unchanged. DeleteNamed uses the
    // result as its set key.
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

CPageRecordArray::CPageRecordArray(CPageRecordArray&& other) noexcept
{
    *this = std::move(other);
}

CPageRecordArray& CPageRecordArray::operator=(CPageRecordArray&& other) noexcept
{
    // Without this test, self-assignment would delete the very records it is about to take.
    if (this != &other) {
        DeleteAll();
        std::free(m_pRecords);
        m_nCount = other.m_nCount;
        m_nCapacity = other.m_nCapacity;
        m_pRecords = other.m_pRecords;
        m_bSortedByName = other.m_bSortedByName;
        // The source ends empty with no block, so its destructor frees nothing and it can be
        // filled again.
        other.m_nCount = other.m_nCapacity = 0;
        other.m_pRecords = nullptr;
        other.m_bSortedByName = false;
    }
    return *this;
}

CPageRecordArray::~CPageRecordArray()
{
    DeleteAll();
    std::free(m_pRecords);
}

PageRecord* CPageRecordArray::GetAt(int index) const
{
    return index >= 0 && index < m_nCount ? m_pRecords[index] : nullptr;
}

void CPageRecordArray::Reserve(int count)
{
    if (count <= m_nCapacity)
        return;
    // Grows in steps of GROW_BY slots; slots beyond the count stay null.
    const int capacity = (count + GROW_BY - 1) / GROW_BY * GROW_BY;
    auto* grown = static_cast<PageRecord**>(std::realloc(m_pRecords, sizeof(PageRecord*) * capacity));
    // A failed realloc leaves the old block valid, and no member has changed yet, so the array
    // survives the throw. Asking for 6 slots gives (6 + 4) / 5 * 5 = 10.
    if (!grown)
        throw std::bad_alloc();
    std::fill(grown + m_nCapacity, grown + capacity, nullptr);
    m_pRecords = grown;
    m_nCapacity = capacity;
}

int CPageRecordArray::Append(PageRecord* record)
{
    // The only step that can throw comes before the record is stored, so on an exception the
    // caller still owns it; AddListed relies on this when it deletes its record.
    Reserve(m_nCount + 1);
    m_pRecords[m_nCount] = record;
    m_bSortedByName = false;
    return m_nCount++;
}

int CPageRecordArray::AddListed(const std::string& fileName, int32_t time, uint32_t pageId,
                                const std::string& device, const std::string& setup, int32_t copiesDone,
                                int32_t copies, int32_t flags, const std::string& name)
{
    if (fileName.empty())
        return -1;
    auto* record = new PageRecord;
    record->FileName = fileName;
    record->Time = time;
    record->PageId = pageId;
    record->Device = device;
    record->Setup = setup;
    record->CopiesDone = copiesDone;
    record->Copies = copies;
    record->Flags = flags;
    record->Name = name;
    try {
        return Append(record);
    } catch (...) {
        delete record;
        throw;
    }
}

int CPageRecordArray::AddScanned(const std::string& fileName, int32_t time)
{
    return AddListed(fileName, time, 0, {}, {}, 0, 0, 0, {});
}

PageRecord* CPageRecordArray::RemoveAt(int index)
{
    if (index < 0 || index >= m_nCount)
        return nullptr;
    PageRecord* record = m_pRecords[index];
    // Closes the gap in order: taking index 1 of 4 moves slots 2 and 3 down to 1 and 2, then slot
    // 3 becomes null and the count 3.
    std::copy(m_pRecords + index + 1, m_pRecords + m_nCount, m_pRecords + index);
    m_pRecords[--m_nCount] = nullptr;
    return record;
}

void CPageRecordArray::DeleteAt(int index)
{
    delete RemoveAt(index);
}

// Needs the order SortByName leaves, so callers test m_bSortedByName first. Among equal names it
// returns whichever the bisection meets, not necessarily the first.
int CPageRecordArray::FindSorted(const std::string& name) const
{
    int low = 0;
    int high = m_nCount - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int order = CompareNoCase(m_pRecords[mid]->FileName, name);
        if (order == 0)
            return mid;
        if (order < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

int CPageRecordArray::FindLinear(const char* name) const
{
    for (int i = 0; i < m_nCount; ++i)
        if (::strcasecmp(m_pRecords[i]->FileName.c_str(), name) == 0)
            return i;
    return -1;
}

bool CPageRecordArray::DeleteByName(const std::string& name)
{
    const int at = m_bSortedByName ? FindSorted(name) : FindLinear(name.c_str());
    if (at < 0)
        return false;
    DeleteAt(at);
    return true;
}

bool CPageRecordArray::DeleteByName(const char* name)
{
    if (!name || !*name)
        return false;
    const int at = FindLinear(name);
    if (at < 0)
        return false;
    DeleteAt(at);
    return true;
}

void CPageRecordArray::DeleteNamed(const CPageRecordArray& names)
{
    // One pass with a set: deleting one by one would shift the array once per name.
    std::unordered_set<std::string> dropped;
    dropped.reserve(static_cast<size_t>(names.m_nCount));
    for (int i = 0; i < names.m_nCount; ++i)
        dropped.insert(LowerCase(names.m_pRecords[i]->FileName));
    int kept = 0;
    for (int i = 0; i < m_nCount; ++i) {
        PageRecord* record = m_pRecords[i];
        // A kept record moves down to slot `kept`, which never passes `i`, so no unread slot is
        // overwritten. Dropping b from a, b, c puts c in slot 1 and leaves a count of 2.
        if (dropped.count(LowerCase(record->FileName)))
            delete record;
        else
            m_pRecords[kept++] = record;
    }
    std::fill(m_pRecords + kept, m_pRecords + m_nCount, nullptr);
    m_nCount = kept;
}

void CPageRecordArray::SortByTime()
{
    std::stable_sort(m_pRecords, m_pRecords + m_nCount,
                     [](const PageRecord* a, const PageRecord* b) { return a->Time < b->Time; });
    m_bSortedByName = false;
}

void CPageRecordArray::SortByName()
{
    std::stable_sort(m_pRecords, m_pRecords + m_nCount, [](const PageRecord* a, const PageRecord* b) {
        // Must stay the comparison FindSorted uses, or bisection would miss names that are
        // present.
        return CompareNoCase(a->FileName, b->FileName) < 0;
    });
    m_bSortedByName = true;
}

bool CPageRecordArray::Contains(const std::string& name) const
{
    if (name.empty())
        return false;
    return (m_bSortedByName ? FindSorted(name) : FindLinear(name.c_str())) >= 0;
}

void CPageRecordArray::DeleteAll()
{
    // Deletes the records but keeps the slot block for reuse; the destructor and move assignment
    // free it themselves.
    for (int i = 0; i < m_nCount; ++i) {
        delete m_pRecords[i];
        m_pRecords[i] = nullptr;
    }
    m_nCount = 0;
    m_bSortedByName = false;
}

void CPageRecordArray::AppendAll(CPageRecordArray& other)
{
    // Reserving for both counts first means a failed allocation leaves both arrays as they were,
    // with no record owned twice.
    Reserve(m_nCount + other.m_nCount);
    for (int i = 0; i < other.m_nCount; ++i) {
        m_pRecords[m_nCount++] = other.m_pRecords[i];
        other.m_pRecords[i] = nullptr;
    }
    other.m_nCount = 0;
    m_bSortedByName = false;
}

}  // namespace vq::shell
