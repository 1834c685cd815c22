// The values of the interface address dialog and its rules, apart from its widgets: the
// interface port (A or B), whether the device hangs on a multiplexer, the multiplexer's
// type, name and host port, the imager port on it, and the address text whose first item
// ("ad", "b5") they rebuild.
#pragma once

#include <string>

namespace vq::harness {

class InterfaceAddressModel {
public:
    static constexpr const char* TYPE_4X4 = "4 x 4";
    static constexpr const char* TYPE_8X8 = "8 x 8";
    static constexpr const char* TYPE_FEEDHUB = "Feedhub";
    static constexpr const char* DEFAULT_MUX_NAME = "FMUX-1";

    // What the caller fills before the dialog opens and reads after OK.
    std::string address;
    std::string muxName;
    std::string host = " ";
    std::string muxType;
    // What the dialog derives and shows.
    std::string port;
    bool viaMux = false;
    int imager = 0;
    int imagerMax = 7;

    // Port, code and type from the address, then normalised; the address is kept.
    void Initialise();
    // Name, imager maximum and limit, and host by the type (an unknown type is "8 x 8").
    void Normalise();
    // The address's first item from port, via mux and imager; the rest of `options`
    // (the options edit's text) is kept.
    void Rebuild(const std::string& options);

    // The events: each applies the rule and rebuilds from `options`.
    void ChooseType(const std::string& type, const std::string& options);
    void SetViaMux(bool via, const std::string& options);
    void ChoosePort(const std::string& choice, const std::string& options);
    void SetImager(int value, const std::string& options);
    // The host `step` places on (a number for "Feedhub", a letter otherwise); nothing
    // happens when that leaves the type's host range. False when refused.
    bool StepHost(int step);

    // The host's place in its range (0 for "A" or "0").
    int HostIndex() const;
    // The highest host index of the type (3, 7 or 31).
    int HostMax() const;
};

}  // namespace vq::harness
