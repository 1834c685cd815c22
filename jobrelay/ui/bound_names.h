// How the window lists a bound name: its item and the host it lives on, split from the
// moniker name; generated names (starting "{") are not listed.
#pragma once

#include <string>
#include <vector>

namespace vq::jobrelay::ui {

struct BoundName {
    std::string name;
    std::string location;
};

// "clsid:...!@host!Item" -> {"Item", "host"}; "clsid:...!Item" -> {"Item", ""}; a name
// without "clsid:" stays as it is.
BoundName split_bound_name(const std::string& moniker_name);

// The rows of the list: name, location, status ("Bound" / "Not bound").
class BoundNameRows {
public:
    struct Row {
        std::string name;
        std::string location;
        std::string status;
    };

    // Updates the row of that name and location, or adds one at the end. Returns the
    // row's index, or -1 when the name is not listed.
    int set_status(const std::string& moniker_name, bool bound);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

inline constexpr char kBound[] = "Bound";
inline constexpr char kNotBound[] = "Not bound";

}  // namespace vq::jobrelay::ui
