/*
 * Builds the header text by appending one entry per setting, each written by the value tree; the
 * stem entry is sent only when its placeholder could be filled.
 */
#include "shell/output/job_header.h"

#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

std::string PageFileStem(const std::string& fileName)
{
    // The list order beats the position in the name: "a.tif.fax" is cut at ".fax" and gives
    // "a.tif".
    for (const char* extension : {".fax", ".FAX", ".tif", ".TIF", ".pgb", ".PGB"}) {
        const size_t at = fileName.find(extension);
        if (at != std::string::npos)
            return fileName.substr(0, at);
    }
    return fileName;
}

std::string ExpandStem(const std::string& stem, const std::string& fileName)
{
    const size_t at = stem.find("%f");
    if (at == std::string::npos)
        return {};
    std::string expanded = stem;
    // "out_%f" with "p1.fax" gives "out_p1"; a second "%f" stays as it is.
    expanded.replace(at, 2, PageFileStem(fileName));
    return expanded;
}

std::string JobHeaderEntry(const char* key, const std::string& value)
{
    // The node only borrows the texts of key and value, which outlive the Write call.
    PSValue node{};
    node.key = const_cast<char*>(key);
    node.kind = kPSString;
    node.value.string = const_cast<char*>(value.c_str());
    std::string out;
    CPSValueTree::Write(out, &node, 0);
    return out;
}

std::string MakeJobHeader(const JobHeaderValues& values)
{
    std::string header = JobHeaderEntry("QZXHostJobID", values.hostJobId);
    if (values.ownDevicePlugin) {
        header += JobHeaderEntry("QZXMajorDevice", values.device);
        header += JobHeaderEntry("QZXMinorDevice", values.setup);
    }
    if (values.hasStem) {
        const std::string stem = ExpandStem(values.stem, values.fileName);
        if (!stem.empty())
            header += JobHeaderEntry("QZXStem", stem);
    }
    return header;
}

}  // namespace vq::shell
