// Where the page store's messages go: the plug-in's log text, fetched by the harness.
#pragma once

#include <functional>
#include <string>

namespace vq::sheetbank {

inline constexpr const char* PLUGIN_NAME = "sheetbank";

// Takes one finished message line.
using StoreLog = std::function<void(const std::string&)>;

// printf-style formatting into a message line; bounded like the plug-in's own texts.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vq::sheetbank
