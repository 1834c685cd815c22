/*
 * Turns two registry values, a port and an address, into a ListenSettings. read_listen_settings
 * sets the defaults first and replaces each one only after its value has passed its check, so a
 * missing key, a missing value or blank text leaves the default in place. The first wrong value
 * ends the read with an error text; a port accepted before a wrong address stays in *settings.
 * Addresses are checked by is_host_address, which compares them in binary form with those of the
 * interfaces.
 */
#include "platform/net/listen_settings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "platform/net/peer_access.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform::net {
namespace {

// Registry text may carry its terminator in the data, so the text ends at the first NUL: the bytes
// of "80\0" give "80".
std::string text_of(const std::vector<uint8_t>& data)
{
    std::string text(data.begin(), data.end());
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool is_host_address(const std::string& address)
{
    if (is_loopback_address(address))
        return true;
    unsigned char wanted[16] = {};
    int family = AF_INET;
    // IPv4 is tried first; the family that parses also decides below whether 4 or 16 bytes are
    // compared.
    if (::inet_pton(AF_INET, address.c_str(), wanted) != 1) {
        family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), wanted) != 1)
            return false;
    }
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
        // An interface can be listed without an address, and entries of other families do not hold
        // an IP address to compare.
        if (!a->ifa_addr || a->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, wanted, 4) == 0;
        else
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, wanted, 16) == 0;
    }
    ::freeifaddrs(all);
    return found;
}

bool read_listen_settings(std::string_view key, std::string_view port_value, std::string_view address_value,
                          ListenSettings* settings, std::string* error)
{
    settings->port.reset();
    settings->address = kDefaultListenAddress;
    RegKey handle;
    if (reg_open_key(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle) != ERROR_SUCCESS)
        return true;
    // Closes the key as well, so a refusal can return straight from the middle of the read.
    auto refuse = [&](std::string_view value, const std::string& why) {
        if (error)
            *error = "value \"" + std::string(value) + "\" of HKLM\\" + std::string(key) + " " + why;
        reg_close_key(handle);
        return false;
    };
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // Text left empty counts as not set: the operator cleared it.
    if (reg_query_value(handle, port_value, &type, &data) == ERROR_SUCCESS) {
        std::string shown;
        if (type == REG_DWORD && data.size() == 4) {
            uint32_t word = 0;
            std::memcpy(&word, data.data(), 4);
            shown = std::to_string(word);
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            shown = text_of(data);
        } else {
            return refuse(port_value, "is neither a number (REG_DWORD) nor text (REG_SZ)");
        }
        const std::string digits = trimmed(shown);
        if (!digits.empty()) {
            // Five digits at most keep std::stoul within range. "70000" is converted and then
            // fails the range check; "80a" and "-1" become 0 and fail it too.
            const bool number = digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
            const unsigned long port = number ? std::stoul(digits) : 0;
            if (port < 1 || port > 65535)
                return refuse(port_value, "is \"" + shown + "\": not a port number from 1 to 65535");
            settings->port = static_cast<uint16_t>(port);
        }
    }
    if (reg_query_value(handle, address_value, &type, &data) == ERROR_SUCCESS) {
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return refuse(address_value, "is not text (REG_SZ)");
        const std::string address = trimmed(text_of(data));
        if (!address.empty() && !is_host_address(address))
            return refuse(address_value, "is \"" + text_of(data) + "\": not an address of this host");
        if (!address.empty())
            settings->address = address;
    }
    reg_close_key(handle);
    return true;
}

}  // namespace vq::platform::net
