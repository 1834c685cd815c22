// The three numberings of page compressions and the tables between them:
// - Esp codes, spoken by callers outside the library (the stitcher, the page store);
// - Accu codes, the closed image library's file types, with four added for fax and PGB files;
// - internal compressions, reported by an open image file: the TIFF Compression tag for TIFF,
//   1000 / 2000 / 2001 for Sqz / G4 / JBIG fax bodies, 7 for PGB, -1 for an uncompressed
//   fax or PGB body.
// Every lookup searches its table from the first row; the first match wins; -1 when absent.
#pragma once

#include <cstdint>

// Esp <-> Accu.
int32_t EspCmpType2Accu(int32_t esp);
int32_t CmpTypeAccu2Esp(int32_t accu);
// TIFF Compression <-> Accu.
int32_t TiffCmpType2Accu(int32_t tiff);
int32_t CmpTypeAccu2Tiff(int32_t accu);
// Fax compression <-> Accu.
int32_t FaxCmpType2Accu(int32_t fax);
int32_t CmpTypeAccu2Fax(int32_t accu);
// PGB compression <-> Accu.
int32_t PgbCmpType2Accu(int32_t pgb);
int32_t CmpTypeAccu2Pgb(int32_t accu);
// Esp -> internal compression of one kind.
int32_t EspCmpType2Tiff(int32_t esp);
int32_t EspCmpType2Fax(int32_t esp);
int32_t EspCmpType2Pgb(int32_t esp);

// The internal compression of an Esp or an Accu code (TIFF, then fax, then PGB tables).
int32_t GetQzCompressionType(int32_t esp);
int32_t GetQzCompressionTypeFromAccu(int32_t accu);

// File kinds of Esp codes: 1 or 0.
int32_t IsTiff(int32_t esp);
int32_t IsFaxFile(int32_t esp);
int32_t IsPgbFile(int32_t esp);

// ".TIF", ".FAX", ".PGB", or "." for a code of no kind.
const char* GetDefaultExt(int32_t esp);

// Whether the library's own image classes, rather than the closed image library, handle a
// file of this Accu code: fax and PGB always; TIFF when the registry switch says so
// ("UseVeltraneDCMP" when decoding, else "UseVeltrane"; both 0 when absent).
int32_t UseQZXClasses(int32_t accu, int32_t decoding);
// Whether a file of this Accu code is decoded by the own classes.
int32_t IsQZXCompression(int32_t accu);
