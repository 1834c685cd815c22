// What the device side's randomised tests share, whoever drives the module (imagepage, or the
// shell): the families on their simulated recorders, the fault scripts drawn for them, the
// platesetter of lanyard's runs with its own record of the plates it was told of, and the
// judging of that record against the catalogue it held at each exposure.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "tools/platewatch/tests/fake_platesetter.h"

namespace vq::devtest::random {

inline int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// The draws left out: VQ_DEVICE_RANDOM_SKIP, a comma-separated list.
inline std::set<std::string> Skipped()
{
    std::set<std::string> kinds;
    const char* text = std::getenv("VQ_DEVICE_RANDOM_SKIP");
    std::stringstream list(text ? text : "");
    for (std::string kind; std::getline(list, kind, ',');)
        if (!kind.empty())
            kinds.insert(kind);
    return kinds;
}

struct Family {
    const char* module;
    const char* type;
    float dpi;
    std::vector<std::string> settings;
};

inline const Family kCards[] = {
    {"halyard", "Primesetter 74", 1200, {}},
    {"tiderow", "DT-R 3100", 1200, {}},
    {"cutwater", "cutwater 200", 1016, {}},
};
inline const Family kScsi[] = {
    {"dinghy", "dinghy 8000", 1219, {}},
    {"yardarm", "F9000", 1200, {"/OpegszMediaSelection=1.Film 36"}},
    {"mizzen", "mizzen Plus", 900, {}},
    {"wherry", "Screen FT-R3050", 1000, {}},
};

// The simulator's script of a page's fault of `kind` on page `hit` (busy, media, io, offline,
// ready); `longBusy`: busy for 40 answers rather than 3.
inline std::string PageFault(const std::string& kind, int hit, bool scsi, bool longBusy)
{
    const std::string page = " page=" + std::to_string(hit);
    if (kind == "busy")
        return "busy count=" + std::string(longBusy ? "40" : "3") + page;
    if (kind == "media")
        return std::string("media-out") + (scsi ? " block=2" : "") + page;
    if (kind == "io")
        return "io-error line=300" + page;
    if (kind == "offline")
        return "offline" + page;
    if (kind == "ready")
        return "sense=2/4/1 command=0x12 count=4" + page;
    return "";
}

// A fault of this kind fails the page it hits.
inline bool FailsAPage(const std::string& kind)
{
    return kind == "media" || kind == "io" || kind == "offline" || kind == "drop";
}

// The card's line dropping at page `hit`: the recorder takes the page's lines, then never
// answers its End Page. (The simulated SCSI recorder has no drop of its own: its faults all
// answer, with a sense.)
inline std::string CardDrop(int hit)
{
    return "no-answer command=0xF1 page=" + std::to_string(hit);
}

// The platesetter of lanyard's runs: its catalogue, its restarts (at a command drawn, or said by
// the test), its line's drops (lines lost on the way, or the line silent for a few commands)
// and its own record of the plates it was told of.
struct Platesetter {
    struct Trigger {
        std::string kind;  // "exposure", "load", "catalogue"
        int occurrence = 1;
        bool change = false;  // the catalogue is another after it
    };
    // The line drops at a command of `kind` ("exposure", "load", "catalogue", "poll"): that
    // command and the `lines` - 1 after it get no answer; `taken`: the platesetter did take the
    // first (its answer was lost), else it never came (nor did the others).
    struct Drop {
        std::string kind;
        int occurrence = 1;
        int lines = 1;
        bool taken = false;
    };
    struct Plate {
        std::string command;
        int job = 0;
        bool exposure = false;  // else a load, a pick or a plate's description
        int slot = -1;          // loads and descriptions: " P<slot>"
        int value = -1;         // exposures: "3:<value>"
        bool refused = false;   // came while the platesetter started up
        bool restarted = false; // the platesetter restarted right after taking it
        bool unanswered = false; // taken, its answer lost on the line
        size_t catalogue = 0;
        size_t restarts = 0;    // restarts before it
    };

    std::mutex mutex;
    std::vector<std::vector<std::string>> catalogues;
    std::vector<Trigger> triggers;
    std::vector<Drop> drops;
    int silent = 0;  // commands still lost on the line
    std::vector<std::string> lost;  // the commands that never came, for the record
    std::vector<Plate> plates;
    size_t restarts = 0;
    bool starting = false;
    int polls = 0, pollsNeeded = 2;  // commands it answers starting up
    std::mt19937 random;

    const std::vector<std::string>& Catalogue() const { return catalogues.back(); }

    void Restart(bool change)
    {
        starting = true;
        polls = 0;
        pollsNeeded = 3 + static_cast<int>(random() % 4);
        ++restarts;
        if (change) {
            std::vector<std::string> pool = {"Plate A", "Plate B", "Plate C"};
            std::shuffle(pool.begin(), pool.end(), random);
            pool.resize(2 + random() % 2);
            catalogues.push_back(pool);
        }
    }

    static bool Is(const std::string& command, const std::string& kind)
    {
        const auto numbered = [&](const char* prefix) {
            const size_t n = std::strlen(prefix);
            return command.rfind(prefix, 0) == 0 && command.size() > n &&
                   std::isdigit(static_cast<unsigned char>(command[n]));
        };
        if (kind == "exposure")
            return numbered("P") && command.find(" M") != std::string::npos;
        if (kind == "load")
            return numbered("I");
        if (kind == "catalogue")
            return command.rfind("CM P", 0) == 0;
        if (kind == "poll")
            return command == "W";
        return false;
    }

    std::vector<std::string> Answer(const std::string& command)
    {
        std::lock_guard lock(mutex);
        if (silent > 0) {
            --silent;
            lost.push_back(command);
            return {};
        }
        bool unanswered = false;
        for (auto it = drops.begin(); it != drops.end(); ++it) {
            if (!Is(command, it->kind) || --it->occurrence > 0)
                continue;
            silent = it->lines - 1;
            unanswered = it->taken;
            drops.erase(it);
            if (!unanswered) {
                lost.push_back(command);
                return {};
            }
            break;
        }
        std::vector<std::string> reply = Reply(command, unanswered);
        if (unanswered)
            reply.clear();
        return reply;
    }

    // What the platesetter does with a command that came, and its answer. The caller holds
    // `mutex`.
    std::vector<std::string> Reply(const std::string& command, bool unanswered)
    {
        const bool plate = Is(command, "exposure") || Is(command, "load") || command.rfind("CB", 0) == 0;
        if (plate) {
            Plate p;
            p.command = command;
            p.exposure = Is(command, "exposure");
            p.job = command.rfind("CB", 0) == 0 ? 0 : std::atoi(command.c_str() + 1);
            if (const size_t at = command.rfind(" P"); !p.exposure && at != std::string::npos && at > 0)
                p.slot = std::atoi(command.c_str() + at + 2);
            if (const size_t at = command.find(" 3:"); p.exposure && at != std::string::npos)
                p.value = std::atoi(command.c_str() + at + 3);
            p.refused = starting;
            p.catalogue = catalogues.size() - 1;
            p.restarts = restarts;
            p.unanswered = unanswered;
            plates.push_back(p);
        }
        // Starting up, it answers whatever comes with its count-down, and is ready after a few.
        if (starting) {
            if (++polls < pollsNeeded)
                return {"initializing, " + std::to_string(10 * (pollsNeeded - polls))};
            starting = false;
            if (plate)
                plates.back().refused = false;
        }
        // A job's abort is answered as the platesetter clears it.
        if (command == "F")
            return {"F M99"};
        std::vector<std::string> reply =
            lanyard::test::PageAnswers(lanyard::test::kDevice,
                                       platewatch::test::catalogue_script(Catalogue(), {2400, 1200}))(command);
        for (auto it = triggers.begin(); it != triggers.end(); ++it) {
            if (!Is(command, it->kind) || --it->occurrence > 0)
                continue;
            const bool change = it->change;
            triggers.erase(it);
            if (plate)
                plates.back().restarted = true;
            Restart(change);
            reply.push_back("initializing, 30");
            break;
        }
        return reply;
    }

    // Judges the plates told of from `from` on, of a run on `medium` of which `made` plates were
    // reported made: every plate's slot and value are its medium's in the catalogue held then,
    // every exposure is of a plate loaded or picked since the last restart, and no more plates
    // were reported made than exposures no restart took. Faults into `faults`; the record, a
    // plate a line, into `record`. The caller holds `mutex`.
    void Judge(size_t from, const std::string& medium, int made, std::vector<std::string>& faults,
               std::string& record) const
    {
        int valid = 0;
        for (size_t i = from; i < plates.size(); ++i) {
            const Plate& p = plates[i];
            record += "  " + p.command + (p.refused ? "  [while starting]" : "") +
                      (p.restarted ? "  [restart]" : "") + (p.unanswered ? "  [answer lost]" : "") +
                      "  catalogue " + std::to_string(p.catalogue) + "\n";
            const auto& catalogue = catalogues[p.catalogue];
            const auto at = std::find(catalogue.begin(), catalogue.end(), medium);
            const int slot = at == catalogue.end() ? 0 : static_cast<int>(at - catalogue.begin()) + 1;
            if (p.refused)
                continue;
            if (!p.exposure) {
                if (p.slot >= 0 && p.slot != slot)
                    faults.push_back("\"" + p.command + "\" names slot " + std::to_string(p.slot) + ", but \"" +
                                     medium + "\" was at slot " + std::to_string(slot) + " of the catalogue then");
                continue;
            }
            if (p.value != slot * 10)
                faults.push_back("\"" + p.command + "\" exposes value " + std::to_string(p.value) + ", but \"" +
                                 medium + "\" had value " + std::to_string(slot * 10) + " in the catalogue then");
            // The plate was loaded or picked for this job since the platesetter last started.
            bool loaded = false;
            for (size_t j = from; j < i; ++j) {
                const Plate& l = plates[j];
                if (!l.exposure && l.job == p.job && !l.refused && !l.restarted && l.restarts == p.restarts)
                    loaded = true;
            }
            if (!loaded)
                faults.push_back("\"" + p.command + "\" exposes a plate not loaded or picked since the last restart");
            else if (!p.restarted)
                ++valid;
        }
        if (made > valid)
            faults.push_back(std::to_string(made) + " page(s) reported made, but only " + std::to_string(valid) +
                             " plate(s) were exposed with no restart taking them");
        for (const std::string& command : lost)
            record += "  (lost on the line: " + command + ")\n";
    }
    // What a run's restarts are, drawn by `draw` (a number below its argument) unless `skip`
    // leaves them out: each a trigger of a run of `count` pages, or a restart at once
    // ("between"). Said in `description`; the plates so far in `platesBefore`.
    struct Restarts {
        size_t platesBefore = 0;
        bool any = false;
        bool between = false;
    };
    template <class Draw>
    Restarts DrawRestarts(const std::set<std::string>& skip, int count, Draw&& draw, std::string& description)
    {
        Restarts drawn;
        std::lock_guard lock(mutex);
        triggers.clear();
        drawn.platesBefore = plates.size();
        const int restarts = draw(3);
        for (int r = 0; r < restarts; ++r) {
            std::vector<std::string> kinds;
            for (const char* kind : {"exposure", "load", "catalogue", "between"})
                if (!skip.count("restart") && !skip.count(kind))
                    kinds.push_back(kind);
            if (kinds.empty())
                break;
            Trigger trigger;
            trigger.kind = kinds[static_cast<size_t>(draw(static_cast<int>(kinds.size())))];
            trigger.occurrence = 1 + draw(trigger.kind == "catalogue" ? 4 : count);
            trigger.change = !skip.count("change") && draw(2) == 0;
            description += ", restart at " + trigger.kind + " " + std::to_string(trigger.occurrence) +
                           (trigger.change ? " with another catalogue" : "");
            drawn.any = true;
            drawn.between |= trigger.kind == "between";
            if (trigger.kind == "between")
                Restart(trigger.change);
            else
                triggers.push_back(trigger);
        }
        return drawn;
    }
    // Whether the run's line drops, drawn by `draw` unless `skip` leaves it out ("drop", or
    // "drop-<kind>" its command's kind): at which command, for how many lines, and whether the
    // first was taken. Said in `description`; true when it drops.
    template <class Draw>
    bool DrawDrop(const std::set<std::string>& skip, int count, Draw&& draw, std::string& description)
    {
        std::lock_guard lock(mutex);
        drops.clear();
        silent = 0;
        lost.clear();
        if (skip.count("drop") || draw(3) != 0)
            return false;
        std::vector<std::string> kinds;
        for (const char* kind : {"exposure", "load", "catalogue", "poll"})
            if (!skip.count(std::string("drop-") + kind))
                kinds.push_back(kind);
        if (kinds.empty())
            return false;
        Drop drop;
        drop.kind = kinds[static_cast<size_t>(draw(static_cast<int>(kinds.size())))];
        drop.occurrence = 1 + draw(drop.kind == "catalogue" || drop.kind == "poll" ? 4 : count);
        drop.lines = 1 + draw(4);
        drop.taken = draw(2) == 0;
        description += ", the line drops at " + drop.kind + " " + std::to_string(drop.occurrence) + " for " +
                       std::to_string(drop.lines) + " line(s)" + (drop.taken ? ", the first taken" : "");
        drops.push_back(drop);
        return true;
    }
};

}  // namespace vq::devtest::random
