// The road cases every card module's tests run through RoadFixture: a stored page on a
// card and device type is filmed as it is; media out, a busy recorder and an I/O error
// mid-page; each with the module's words in the notices.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plugins/devices/testing/road_fixture.h"

namespace vq::devtest {

using Settings = std::vector<std::pair<std::string, std::string>>;

// A device type on a card, its page stored as `format` ("tiff" or "fax").
struct TypeRow {
    const char* card;
    const char* type;
    const char* format;
};
// A row's test name: card_type, anything but letters and digits as underscores.
std::string TypeRowName(const ::testing::TestParamInfo<TypeRow>& info);

class ModuleRoad : public RoadFixture {
protected:
    using RoadFixture::RoadFixture;

    // A stored page (G4 strips or a fax file) images on the card, its film the page.
    void ExpectPageFilmed(const std::string& card, const std::string& type, const std::string& model,
                          const std::string& format, const Settings& settings = {});
    // The same with the row's type on the module's profile of that name.
    void ExpectTypeFilmed(const TypeRow& row);
    // Media out on the second of three pages fails that page with `text` in the notices and
    // no film; the pages around it image.
    void ExpectMediaOutFailsItsPage(const std::string& type, const std::string& model, const std::string& text,
                                    const Settings& settings = {});
    // A recorder busy for a few commands makes the page wait, then image.
    void ExpectBusyRecorderWaits(const std::string& type, const std::string& model, const Settings& settings = {});
    // An I/O error mid-page fails the page without film; the next page images.
    void ExpectIoErrorFailsItsPage(const std::string& type, const std::string& model, const Settings& settings = {});
};

}  // namespace vq::devtest
