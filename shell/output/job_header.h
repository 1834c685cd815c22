// The job header the output engine merges into a plug-in's settings at each page start:
// PostScript-syntax settings text naming the host job, the device and setup (for the
// system's own device plug-ins) and the output file stem.
#pragma once

#include <string>

namespace vq::shell {

// A page file's name without its extension: cut before the first ".fax" anywhere in it,
// else the first ".FAX", ".tif", ".TIF", ".pgb", ".PGB" in this order; whole when none.
std::string PageFileStem(const std::string& fileName);

// The stem setting with its first "%f" replaced by the page file's stem; empty when the
// stem has no "%f" (such a stem is not sent).
std::string ExpandStem(const std::string& stem, const std::string& fileName);

// One entry "/KEY (value) ", the value written as the value tree writes strings, so that
// no text of a page file can close the string and set other keys.
std::string JobHeaderEntry(const char* key, const std::string& value);

struct JobHeaderValues {
    std::string hostJobId;
    bool ownDevicePlugin = false;  // the plug-in's file name begins with "krtdev"
    std::string device;
    std::string setup;
    bool hasStem = false;
    std::string stem;      // the plug-in's current "QZXStem"
    std::string fileName;  // the reader's file name
};

std::string MakeJobHeader(const JobHeaderValues& values);

}  // namespace vq::shell
