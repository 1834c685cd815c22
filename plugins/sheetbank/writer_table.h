// Between the harness's bands and the page-file writers: the colour modes that fix how a
// band is laid out, the table of writers looked up by name, and the band road through the
// instance's writer slots (planes split, 1-bit pages descreened on the way).
#pragma once

#include <cstdint>

#include "plugins/sheetbank/image_info.h"
#include "plugins/sheetbank/page_file_settings.h"

namespace vq::sheetbank {

struct StoreInstance;
struct StatusPair;

struct FormatterEntry {
    const char* name;
    const char* extension;
    uint32_t (*start)(StoreInstance*, ImageInfo*, StatusPair*);
    bool (*accepts)(const FormatterEntry&, const ImageInfo&);
    uint32_t stateSize;
    uint32_t word;
};

inline constexpr int WRITER_COUNT = 8;
const FormatterEntry* WriterTable();
// The entry of that name (compared exactly); null when none.
const FormatterEntry* FindWriter(const char* name);
// Whether the entry writes TIFF files, which an embedded view can follow the page into.
bool WritesTiff(const FormatterEntry* entry);

// Applies the colour mode to `image` and picks the writer: 1, or -1 when the writer is
// unknown, refuses the image, or the mode merges separations (there is no merge writer).
int SelectWriter(StoreInstance* instance, ImageInfo* image, const char* colorMode, const char* writerName);
// Starts the selected writer on the instance's open file: 0 or the Win32 error.
uint32_t StartWriter(StoreInstance* instance, ImageInfo* image, StatusPair* status);
// One band of `lines` lines: 0 or the first error.
uint32_t WriteBand(StoreInstance* instance, ImageInfo* image, StatusPair* status, const uint32_t* band,
                   int32_t lines);
// 1 done, -1 failed.
int FinishWriter(StoreInstance* instance, ImageInfo* image, StatusPair* status);

// The settings the writers put into headers, from the instance.
PageFileSettings WriterSettings(const StoreInstance& instance);

}  // namespace vq::sheetbank
