// enginedoctor's tests on cardcheck's private folder, registry store and simulated devices,
// with the simulated engines forgotten before and after each test.
#pragma once

#include "devaccess/sim/sim_scsi.h"
#include "tools/cardcheck/tests/cardcheck_fixture.h"
#include "tools/enginedoctor/engine_diag_doc.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vq::enginedoctor::test {

using Bytes = std::vector<uint8_t>;

class EnginedoctorFixture : public cardcheck::test::CardcheckFixture {
protected:
    void SetUp() override
    {
        CardcheckFixture::SetUp();
        devsim::forget_scsi_recorders();
    }
    void TearDown() override
    {
        devsim::forget_scsi_recorders();
        CardcheckFixture::TearDown();
    }
    // "DorvaneScsiPrinter<n>" as an engine of the given model, with a fault script.
    static void engine(const std::string& model, const std::string& faults = "", int n = 0)
    {
        sim_device("DorvaneScsiPrinter" + std::to_string(n), {{"Model", model}, {"Faults", faults}});
    }
    static std::shared_ptr<devsim::SimScsiRecorder> recorder(int n = 0)
    {
        return devsim::scsi_recorder_for_unit("DorvaneScsiPrinter" + std::to_string(n));
    }
    // The SEND DIAGNOSTIC commands the engine got, each CDB with its parameter list.
    static std::vector<Bytes> diagnostics(int n = 0)
    {
        std::vector<Bytes> out;
        for (const Bytes& c : recorder(n)->diagnostic_log())
            if (!c.empty() && c[0] == 0x1D)
                out.push_back(c);
        return out;
    }
    static bool has_prefix(const CEngineDiagDoc& doc, const std::string& head)
    {
        return std::any_of(doc.lines().begin(), doc.lines().end(),
                           [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    }
};

}  // namespace vq::enginedoctor::test
