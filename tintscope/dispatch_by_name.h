// Calls on a control through IDispatch by member name, as the property pages and outside
// containers make them: the VARIANTs of the arguments and the typed results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace vq::tintscope {

platform::VARIANT Value(int32_t v);
platform::VARIANT Value(const std::string& text);
platform::VARIANT BoolValue(bool v);
// A one-dimensional array of longs.
platform::VARIANT Value(const std::vector<int32_t>& longs);

// A member called by name; the arguments in declaration order (this frees them).
platform::HRESULT CallByName(platform::IDispatch* d, const std::string& name, uint16_t flags,
                             std::vector<platform::VARIANT> args, platform::VARIANT* result = nullptr,
                             platform::EXCEPINFO* exception = nullptr);

// Typed forms: false when the call fails or its result does not convert.
bool GetLong(platform::IDispatch* d, const std::string& property, int32_t& value);
bool PutLong(platform::IDispatch* d, const std::string& property, int32_t value);
bool GetString(platform::IDispatch* d, const std::string& property, std::string& value);
bool PutString(platform::IDispatch* d, const std::string& property, const std::string& value);
bool CallLong(platform::IDispatch* d, const std::string& method, std::vector<platform::VARIANT> args,
              int32_t& value);
bool CallString(platform::IDispatch* d, const std::string& method, std::vector<platform::VARIANT> args,
                std::string& value);

}  // namespace vq::tintscope
