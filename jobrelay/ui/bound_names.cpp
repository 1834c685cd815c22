/*
 * Splits a moniker name into item and host and uses that pair as the key of a row: a known pair
 * has its status rewritten, a new one is appended. Rows are never removed or reordered here, so an
 * index once returned stays valid.
 */
#include "jobrelay/ui/bound_names.h"

namespace vq::jobrelay::ui {

BoundName split_bound_name(const std::string& moniker_name)
{
    std::string rest = moniker_name;
    if (rest.rfind("clsid:", 0) == 0) {
        size_t bang = rest.find('!');
        rest = bang == std::string::npos ? std::string() : rest.substr(bang + 1);
    }
    BoundName out;
    if (!rest.empty() && rest.front() == '@') {
        size_t bang = rest.find('!');
        if (bang == std::string::npos) {
            out.location = rest.substr(1);
        } else {
            // For "@hostA!RipConfig" the "!" is at 6, so 5 characters, "hostA", are the location
            // and "RipConfig" the name.
            out.location = rest.substr(1, bang - 1);
            out.name = rest.substr(bang + 1);
        }
        return out;
    }
    out.name = rest;
    return out;
}

int BoundNameRows::set_status(const std::string& moniker_name, bool bound)
{
    BoundName split = split_bound_name(moniker_name);
    const char* status = bound ? kBound : kNotBound;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].name == split.name && rows_[i].location == split.location) {
            rows_[i].status = status;
            return static_cast<int>(i);
        }
    }
    // The name is also empty for "clsid:..." without a "!" and for "@host" alone.
    if (split.name.empty() || split.name.front() == '{')
        return -1;
    rows_.push_back({split.name, split.location, status});
    return static_cast<int>(rows_.size() - 1);
}

}  // namespace vq::jobrelay::ui
