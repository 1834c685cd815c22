#include "image_settings.h"

#include "platform/system_error.h"

namespace vq::rasterkit {

using namespace vq::platform;

ImageSettingsReader::ImageSettingsReader(std::string_view base_key)
    : base_(base_key.empty() ? std::string(kDefaultBaseKey) : std::string(base_key))
{
}

std::string ImageSettingsReader::KeyPath(std::string_view sub_key) const
{
    std::string path = base_;
    if (!sub_key.empty()) {
        if (path.empty() || path.back() != '\\')
            path += '\\';
        path += sub_key;
    }
    return path;
}

uint32_t ImageSettingsReader::Open(std::string_view sub_key, RegKey* key) const
{
    return reg_open_key(HKEY_LOCAL_MACHINE, KeyPath(sub_key), KEY_READ, key);
}

int ImageSettingsReader::RegReadDword(std::string_view sub_key, const char* value_name, uint32_t* out,
                                      uint32_t default_value) const
{
    uint32_t value = default_value;
    int result = 1;
    RegKey key;
    if (value_name && Open(sub_key, &key) == ERROR_SUCCESS) {
        uint32_t type = REG_NONE;
        uint32_t data = 0;
        uint32_t size = sizeof data;
        if (reg_query_value(key, value_name, &type, &data, &size) == ERROR_SUCCESS && type == REG_DWORD &&
            size == sizeof data) {
            value = data;
            result = 0;
        }
        reg_close_key(key);
    }
    if (out)
        *out = value;
    return result;
}

uint32_t image_setting(const char* value_name, uint32_t default_value)
{
    uint32_t value = default_value;
    ImageSettingsReader().RegReadDword(kImageSettingsSubKey, value_name, &value, default_value);
    return value;
}

}  // namespace vq::rasterkit
