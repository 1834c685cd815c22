// What the intake and the recipe lookup set on a new page beyond its file's header: its
// display name, copies, device and setup. Page keeps these fields to itself; these
// helpers reach them through a view of the class that may.
#pragma once

#include <string>

#include "shell/output/page.h"

namespace vq::shell {

class PageFields : public Page {
public:
    static void SetName(Page& page, const std::string& name) { page.*(&PageFields::m_strName) = name; }
    static void SetDevice(Page& page, const std::string& device) { page.*(&PageFields::m_strDevice) = device; }
    static void SetSetup(Page& page, const std::string& setup) { page.*(&PageFields::m_strSetup) = setup; }
    static void SetCopies(Page& page, int wanted, int done)
    {
        harness::CAPageImage& image = page.*(&PageFields::m_image);
        image.SetNoCopies(wanted);
        image.SetCtCopies(done);
    }
};

}  // namespace vq::shell
