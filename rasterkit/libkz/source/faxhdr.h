// The fax page header: the text block of key lines at the start of every fax page file.
#pragma once

#include "io-callback.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Creation time, local: as the C calendar-time fields, each 32 bits.
struct FaxTime {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;   // 0..11
    int32_t tm_year;  // years since 1900
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
};

inline constexpr int kFaxMaxDestinations = 64;

// The in-memory record; no address fields, so the design's layout holds byte for byte.
struct FaxHeader {
    int32_t FaxHeaderVersion;
    uint32_t HeaderSize;
    uint32_t Size;
    char JobName[32];
    int32_t PageNumber;
    int32_t NumberOfPages;
    char Creator[16];
    FaxTime CreateTime;
    uint32_t ImageWidth;
    uint32_t ImageHeight;
    uint32_t DataWidth;
    uint32_t BandHeight;
    int32_t Compression;
    uint32_t ResolutionMultiplier;
    uint32_t XResolution;
    uint32_t YResolution;
    uint32_t LeftMargin;
    uint32_t RightMargin;
    uint32_t TopMargin;
    uint32_t BottomMargin;
    int32_t Layer;
    int32_t PSet;
    int32_t ImageNegate;
    int32_t DoubleTruck;
    int32_t Mirror;
    int32_t Rotation;
    int32_t Priority;
    int32_t NumDestinations;
    char Destination[kFaxMaxDestinations][16];
    uint32_t JobID;
    char Mux[32];
    int32_t spare;
};

static_assert(offsetof(FaxHeader, JobName) == 12);
static_assert(offsetof(FaxHeader, PageNumber) == 44);
static_assert(offsetof(FaxHeader, Creator) == 52);
static_assert(offsetof(FaxHeader, CreateTime) == 68);
static_assert(offsetof(FaxHeader, ImageWidth) == 104);
static_assert(offsetof(FaxHeader, Compression) == 120);
static_assert(offsetof(FaxHeader, Layer) == 152);
static_assert(offsetof(FaxHeader, NumDestinations) == 180);
static_assert(offsetof(FaxHeader, Destination) == 184);
static_assert(offsetof(FaxHeader, JobID) == 1208);
static_assert(offsetof(FaxHeader, Mux) == 1212);
static_assert(sizeof(FaxHeader) == 1248);

// Formats the header text into buffer. pad non-zero: spaces up to HeaderSize and the
// result HeaderSize; else the text length (a NUL follows when there is room). 0 with
// "No FaxHeader supplied" or "Buffer is smaller than HeaderSize"; minus the text length with
// "Header is too large". *error is "" on success.
int createFaxHeader(char* buffer, size_t size, const FaxHeader* header, int pad, const char** error);

// Parses a header text into header: the characters consumed, or 0 or minus the characters
// consumed so far with "Header format error", "Unable skip to end of header" or
// "Destination format error". Values longer than their fields are errors.
int extractFaxHeader(const char* text, size_t length, FaxHeader* header, const char** error);

// Reads 4096 bytes through cb and parses them into header (null: one is allocated through cb,
// description "FaxHeader"); the record, or null.
FaxHeader* read_FAXHeader_from_callback(callback_block* cb, FaxHeader* header);
// The same on an open standard stream; the record is allocated through the default block
// (description "FAXHeader") and is the caller's to release there.
FaxHeader* read_FAXHeader_from_file(FILE* f);

// Writes HeaderSize bytes: the text, a NUL, then the fill byte. HeaderSize, or 0.
uint32_t print_FAXHeader_to_callback(const FaxHeader* header, callback_block* cb, int fill);
uint32_t print_FAXHeader_to_file(const FaxHeader* header, FILE* f, int fill);
