#include "harness/file_map.h"

#include <mutex>

#include "platform/system_error.h"

namespace vq::harness {

CAFileMap::CAFileMap() : granularityMask_(platform::ALLOCATION_GRANULARITY - 1) {}

CAFileMap::~CAFileMap()
{
    CloseFileMapping();
}

int CAFileMap::CreateFileMapping(int fd, MapProtection protection, uint32_t maximumSizeHigh, uint32_t maximumSizeLow)
{
    std::lock_guard lock(lock_);
    CloseFileMapping();
    const uint64_t maximum = uint64_t{maximumSizeHigh} << 32 | maximumSizeLow;
    const auto access =
        protection == MapProtection::ReadWrite ? platform::MapAccess::ReadWrite : platform::MapAccess::Read;
    uint32_t error = 0;
    mapping_ = platform::FileMapping::create(fd, access, maximum, &error);
    if (!mapping_) {
        lastError_ = error ? error : platform::ERROR_INVALID_HANDLE;
        return 0;
    }
    protection_ = protection;
    fileSize_ = mapping_->size();
    lastError_ = 0;
    return 1;
}

int CAFileMap::MapViewOfFile(const uint8_t** address, uint64_t offset, size_t size)
{
    std::lock_guard lock(lock_);
    if (address)
        *address = nullptr;
    if (!mapping_) {
        lastError_ = platform::ERROR_INVALID_HANDLE;
        return -1;
    }
    // Offsets and lengths come from the file itself: check them before mapping.
    if (size == 0 || offset >= fileSize_ || size > fileSize_ - offset) {
        lastError_ = platform::ERROR_HANDLE_EOF;
        return -1;
    }

    int chosen = -1;
    int idle = -1;
    for (size_t i = 0; i < views_.size(); ++i) {
        const View& v = views_[i];
        if (v.view && offset >= v.offset && offset - v.offset + size <= v.size) {
            chosen = static_cast<int>(i);
            break;
        }
        if (v.useCount == 0)
            idle = static_cast<int>(i);
    }

    if (chosen < 0) {
        const uint64_t aligned = offset & ~granularityMask_;
        uint64_t length = (offset - aligned + size + granularityMask_) & ~granularityMask_;
        if (length > fileSize_ - aligned)
            length = fileSize_ - aligned;
        const auto access =
            protection_ == MapProtection::ReadWrite ? platform::MapAccess::ReadWrite : platform::MapAccess::Read;
        uint32_t error = 0;
        platform::MappedView view = mapping_->map_view(aligned, static_cast<size_t>(length), access, &error);
        if (!view) {
            lastError_ = error ? error : platform::ERROR_NOT_ENOUGH_MEMORY;
            return -1;
        }
        View entry;
        entry.offset = aligned;
        entry.size = static_cast<size_t>(length);
        entry.view = std::move(view);
        if (idle >= 0) {
            views_[static_cast<size_t>(idle)] = std::move(entry);  // the idle view is unmapped here
            chosen = idle;
        } else {
            views_.push_back(std::move(entry));
            chosen = static_cast<int>(views_.size() - 1);
        }
    }

    View& v = views_[static_cast<size_t>(chosen)];
    ++v.useCount;
    if (address)
        *address = v.view.data() + (offset - v.offset);
    return chosen;
}

void CAFileMap::UnmapViewOfFile(int index)
{
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= views_.size())
        return;
    View& v = views_[static_cast<size_t>(index)];
    if (v.useCount > 0)
        --v.useCount;
}

void CAFileMap::UnmapAllViews()
{
    std::lock_guard lock(lock_);
    views_.clear();
}

void CAFileMap::CloseFileMapping()
{
    std::lock_guard lock(lock_);
    views_.clear();
    mapping_.reset();
    fileSize_ = 0;
}

size_t CAFileMap::ViewCount() const
{
    std::lock_guard lock(lock_);
    return views_.size();
}

int CAFileMap::ViewUseCount(int index) const
{
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= views_.size())
        return -1;
    return views_[static_cast<size_t>(index)].useCount;
}

}  // namespace vq::harness
