// The exports of cdbport, the SCSI back end of the output-driver interface. The SCSI
// plug-ins bind them by name from the module; the tests call them directly.
#pragma once

#include "devaccess/cdbport/scsi_records.h"
#include "devaccess/output_driver.h"

// Declares the C entry points through which a caller drives a SCSI recorder: page output, single
// SCSI commands, and recorder set-up with its imposition and status records. C linkage leaves the
// names unmangled, and default visibility keeps them exported even when the module is built with
// hidden symbols. The open recorder and the offsets live in the module's own state, not in the
// arguments, so many calls ignore the PluginContext they are given or take none.
#define CDBPORT_EXPORT __attribute__((visibility("default")))

// Four 16-bit parts, the same shape as the array GetFileVersion takes.
inline constexpr uint16_t CDBPORT_VERSION[4] = {5, 8, 0, 0};

extern "C" {
using vq::devaccess::DriverLogFunction;
using vq::devaccess::PageImageParams;
using vq::devaccess::PluginContext;
using vq::cdbport::InquiryRequest;
using vq::cdbport::JobStatusSummary;
using vq::cdbport::RecorderCapabilities;
using vq::cdbport::ScannerStatusRecord;

// The output-driver interface.
CDBPORT_EXPORT int32_t InitDll32(const char* libraryPath, DriverLogFunction log, uint32_t flags);
CDBPORT_EXPORT int32_t UnloadDll32();
CDBPORT_EXPORT int32_t GetFileVersion(uint16_t version[4]);
CDBPORT_EXPORT int32_t BIFOpen(PluginContext* context);
CDBPORT_EXPORT int32_t BIFClose(PluginContext* context);
CDBPORT_EXPORT int32_t EnablePrivateBus(int32_t port);
CDBPORT_EXPORT int32_t DriverStartPage(PluginContext* context, PageImageParams* params);
CDBPORT_EXPORT int32_t OutputIdle(PluginContext* context, uint32_t* deviceErrorBits);
CDBPORT_EXPORT int32_t DriverOutput(PluginContext* context, void* unused);
CDBPORT_EXPORT int32_t DriverIdle(PluginContext* context, uint32_t* word);
CDBPORT_EXPORT int32_t OutputPending(PluginContext* context);
// How long the recorder has answered BUSY to the page's raster, in ms; 0 while it takes it.
CDBPORT_EXPORT int32_t OutputBusyMs(PluginContext* context);

// SCSI commands.
CDBPORT_EXPORT int32_t GetInquiryPage(PluginContext* context, InquiryRequest* request);
// Hands nothing back but a result code: what the recorder answers goes to the trace and the log,
// and the capabilities to the module's state.
CDBPORT_EXPORT int32_t GetInquiryData(PluginContext* context);
CDBPORT_EXPORT int32_t ModeSense6(uint8_t pageCode, uint8_t* buffer, uint32_t size);
// Takes a complete parameter list, header included, of at most 512 bytes.
CDBPORT_EXPORT int32_t ModeSelect6(const uint8_t* list, uint32_t length);
CDBPORT_EXPORT int32_t GetModePage(uint8_t pageCode, uint8_t* buffer, uint32_t size);
// Takes the bare page, at most 504 bytes, because the 8-byte header is put in front of it here.
CDBPORT_EXPORT int32_t SelectModePage(const uint8_t* page, uint32_t length);
CDBPORT_EXPORT int32_t FastSkip(uint32_t count);
CDBPORT_EXPORT int32_t ClearLastFastSkip();
CDBPORT_EXPORT int32_t IssueScsiClassIoctl(PluginContext* context, uint32_t code);
CDBPORT_EXPORT int32_t IssueIoctlWithData(PluginContext* context, uint32_t code, const void* buffer, uint32_t size);
CDBPORT_EXPORT int32_t IssueCSIRequestSense(uint8_t* buffer, uint32_t size);
CDBPORT_EXPORT int32_t CSIWrite(const void* buffer, uint32_t size);
CDBPORT_EXPORT int32_t CSIReadPrintStatus(uint8_t* buffer);
// `size` is the buffer's capacity on entry and the number of bytes received on success; a failed
// call leaves it as it was.
CDBPORT_EXPORT int32_t CSIRead(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t* size);
// The record works both ways: it carries the command and outgoing data in, and incoming data is
// written back behind its header.
CDBPORT_EXPORT int32_t GenericScsiCommand(uint8_t* record);
CDBPORT_EXPORT int32_t AbortPendingIO(PluginContext* context);

// Recorder set-up, imposition and records.
CDBPORT_EXPORT int32_t IssueLineworkImageDetails(PluginContext* context);
CDBPORT_EXPORT int32_t IssueRecorderSetup(PluginContext* context, int32_t feed, int32_t ssFilmOffset,
                                          int32_t fsFilmOffset, int32_t mode, int32_t fastEject, int32_t highBit);
// Besides driver errors, 1 means the registry key did not open or the blank raster failed, and 2
// that FSOffset could not be read.
CDBPORT_EXPORT int32_t Flush(PluginContext* context, int32_t feed);
CDBPORT_EXPORT int32_t DoPostPageProcessing(PluginContext* context, int32_t aborted);
CDBPORT_EXPORT int32_t StoreImpositionValues(uint32_t ssOffset, uint32_t ssMaxOffset, uint32_t fsOffset,
                                             uint32_t fsMaxOffset);
CDBPORT_EXPORT int32_t SetSupplyCassetteDetails(PluginContext* context, const uint8_t* record);
CDBPORT_EXPORT int32_t AbortDownload(PluginContext* context);
CDBPORT_EXPORT int32_t GetScannerStatus(PluginContext* context, ScannerStatusRecord* status);
CDBPORT_EXPORT int32_t GetRecorderCapabilities(PluginContext* context, RecorderCapabilities* caps);
// Returns 0 even when no recorder is open; the summary is then made from an all-zero page.
CDBPORT_EXPORT int32_t GetJobStatus(PluginContext* context, int32_t dump, JobStatusSummary* summary);
}
