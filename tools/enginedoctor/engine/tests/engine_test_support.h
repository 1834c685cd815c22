// The simulated engine for enginedoctor's engine tests: a private registry store whose
// "DorvaneScsiPrinter0" is a simulated RUZ engine, a settings file, and a log that keeps
// its lines.
#pragma once

#include "tools/enginedoctor/engine/engine_log.h"

#include "devaccess/sim/sim_scsi.h"
#include "devaccess/sim/tests/sim_test_support.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vq::enginedoctor::test {

class LineLog : public EngineLog {
public:
    void AddLine(std::string_view line) override { lines.emplace_back(line); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // The lines after the first one equal to `line` (none when it is missing).
    std::vector<std::string> after(const std::string& line) const
    {
        auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, lines.end());
    }
    std::string text() const
    {
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        return all;
    }
    std::vector<std::string> lines;
};

class EngineFixture : public devsim::test::SimFixture {
protected:
    static constexpr const char* DEVICE = "DorvaneScsiPrinter0";

    // The engine of a model ("sdp-eco1630", "sdp-a2500v", ...), with its settings file
    // giving the protect codes of `codes` ("Protect Code <type>=<code>" lines).
    void engine(const std::string& model, const std::string& codes = "")
    {
        set_device(DEVICE, "Model", model);
        settings_ = dir_ / "dorvane33.ini";
        std::ofstream(settings_) << "[General]\r\nDebug Level=0\r\n" << codes;
    }
    std::shared_ptr<devsim::SimScsiRecorder> recorder() { return devsim::scsi_recorder_for_unit(DEVICE); }
    // The READ or WRITE BUFFER CDBs the engine received.
    std::vector<std::vector<uint8_t>> received(uint8_t opcode)
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto& cdb : recorder()->buffer_commands())
            if (cdb[0] == opcode)
                out.push_back(cdb);
        return out;
    }

    std::filesystem::path settings_;
};

}  // namespace vq::enginedoctor::test
