/*
 * Keeps the parts of an interface address consistent with the multiplexer type while the user
 * edits them. Initialise splits the address into fields and must run first; the event methods then
 * change one field and rebuild the address text from the options they are given. Normalise holds
 * the limits that depend on the type.
 */
#include "harness/setup/interface_address_model.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "harness/device_address.h"

namespace vq::harness {

namespace {

bool is_feedhub(const std::string& type)
{
    return type == InterfaceAddressModel::TYPE_FEEDHUB;
}

int host_number(const std::string& host)
{
    // Bounded so that a stored text of any length cannot overflow.
    const long value = std::strtol(host.c_str(), nullptr, 10);
    // Text without leading digits reads as 0, so a host letter such as "C" becomes "0" on a change
    // to Feedhub.
    return static_cast<int>(std::clamp(value, -1000000L, 1000000L));
}

}  // namespace

void InterfaceAddressModel::Initialise()
{
    std::string code;
    fetchAddress(address, port, code);
    // The code "D" or "d" means a direct connection; anything else is read as an imager number on
    // a multiplexer.
    viaMux = strcasecmp(code.c_str(), "D") != 0;
    imager = viaMux ? static_cast<int>(std::clamp(std::strtol(code.c_str(), nullptr, 10), 0L, 1000000L)) : 0;
    // Without a stored type the imager number decides: 7 still fits "8 x 8", 8 needs Feedhub.
    if (muxType.empty())
        muxType = imager < 8 ? TYPE_8X8 : TYPE_FEEDHUB;
    if (port.empty() || port[0] < 'A' || port > "B")
        port.assign(1, 'A');
    Normalise();
}

void InterfaceAddressModel::Normalise()
{
    if (muxName.empty())
        muxName = DEFAULT_MUX_NAME;
    if (is_feedhub(muxType)) {
        imagerMax = 31;
        host = std::to_string(host_number(host));
        return;
    }
    const bool small = muxType == TYPE_4X4;
    if (!small)
        muxType = TYPE_8X8;
    imagerMax = small ? 3 : 7;
    // Going from Feedhub to "4 x 4" with imager 12 gives imager 3, and a numeric host such as "5"
    // falls below 'A' and becomes "A".
    imager = std::min(imager, imagerMax);
    const char last = small ? 'D' : 'H';
    if (host.empty() || host[0] < 'A' || host[0] > last)
        host.assign(1, 'A');
}

void InterfaceAddressModel::Rebuild(const std::string& options)
{
    address = options;
    const std::string code = viaMux ? std::to_string(imager) : "d";
    insertAddress(address, port.c_str(), code.c_str());
}

void InterfaceAddressModel::ChooseType(const std::string& type, const std::string& options)
{
    muxType = type;
    // Normalise comes before Rebuild because it may lower the imager number that goes into the
    // address.
    Normalise();
    Rebuild(options);
}

void InterfaceAddressModel::SetViaMux(bool via, const std::string& options)
{
    viaMux = via;
    Rebuild(options);
}

void InterfaceAddressModel::ChoosePort(const std::string& choice, const std::string& options)
{
    port = choice;
    Rebuild(options);
}

void InterfaceAddressModel::SetImager(int value, const std::string& options)
{
    imager = std::clamp(value, 0, imagerMax);
    Rebuild(options);
}

int InterfaceAddressModel::HostIndex() const
{
    if (is_feedhub(muxType))
        return host_number(host);
    return host.empty() ? 0 : host[0] - 'A';
}

int InterfaceAddressModel::HostMax() const
{
    return is_feedhub(muxType) ? 31 : muxType == TYPE_4X4 ? 3 : 7;
}

bool InterfaceAddressModel::StepHost(int step)
{
    const int next = HostIndex() + step;
    // The ends do not wrap. The address needs no rebuild after a step, since the host is not part
    // of it.
    if (next < 0 || next > HostMax())
        return false;
    host = is_feedhub(muxType) ? std::to_string(next) : std::string(1, static_cast<char>('A' + next));
    return true;
}

}  // namespace vq::harness
