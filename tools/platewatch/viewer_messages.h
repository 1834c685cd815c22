// The messages the comms thread posts to the status viewer, and the viewer's own.
#pragma once

#include <cstdint>

namespace vq::platewatch {

inline constexpr uint32_t WM_VIEWER_ROUTE_COMMAND = 0x1400;
inline constexpr uint32_t WM_VIEWER_CLOSE = 0x1401;
// Text in a std::string record; lParam the icon.
inline constexpr uint32_t WM_VIEWER_MESSAGE = 0x1402;
// Text in a std::string record; lParam kStatusParam.
inline constexpr uint32_t WM_VIEWER_STATUS = 0x1403;
inline constexpr uint32_t WM_VIEWER_PROGRESS = 0x1404;
inline constexpr uint32_t WM_VIEWER_ALERT = 0x1405;
inline constexpr uint32_t WM_VIEWER_RESUME_PROMPT = 0x1406;
inline constexpr uint32_t WM_VIEWER_REDRAW = 0x1410;
// A failure of the port, the line or the pipe, shown without stopping anybody: text in
// a std::string record.
inline constexpr uint32_t WM_VIEWER_FAILURE = 0x1420;

// Bitmaps of the message area.
inline constexpr intptr_t kIconInformation = 145;
inline constexpr intptr_t kIconExclamation = 147;
inline constexpr intptr_t kStatusParam = 200;

inline constexpr const char* kFailureCaption = "lanyardMonitor:Error";
inline constexpr const char* kMonitorMutexName = "platewatchMutex";

}  // namespace vq::platewatch
