// The script jobserverd plays, one step a line ('#' starts a comment):
//
//   process ID [plain] NAME=VALUE... [| NAME=VALUE... | nomap]
//       hands a job over: the values before '|' are the job's map (the token's), those
//       after it the server's map (the application object's); "nomap" leaves the server
//       without one; "plain" makes maps that do not answer IFastPropertyMap. A VALUE
//       "i:N" is a 32-bit integer, anything else text.
//   cancel ID        asks the workstation to cancel the job
//   ping             pings the workstation
//   version          asks its version
//   wait N           waits (at most 60 s) until N statuses and completions came back
//   hold             waits (at most 60 s) until its standard input ends, so that the
//                    workstation can still call back the objects it was given
// and the workstation's control face:
//   enable           asks whether it takes jobs
//   status ID        asks for the job's status map
//   remove ID        removes the job
//   remove-jobs LOWER-BOUND ID...   removes the jobs of an array with that lower bound
//   flush-queue BITS / count BITS   empties / counts the queues of the bits (0x.. or decimal)
//   flush-history    empties the job status history
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq::jobserver {

struct ScriptValue {
    std::string name;
    bool integer = false;
    int32_t number = 0;
    std::string text;
};

struct ScriptStep {
    std::string verb;  // process, cancel, ping, version, wait, hold, or a control step
    std::string id;    // the job of process, cancel, status and remove
    int count = 0;     // of wait; the bits of flush-queue and count; the lower bound of remove-jobs
    std::vector<std::string> ids;  // of remove-jobs
    bool plain = false;
    bool serverMap = true;
    std::vector<ScriptValue> jobValues;
    std::vector<ScriptValue> serverValues;
};

// The steps of a script; a line that is no step gives its number and why in `error`.
std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text, std::string& error);

}  // namespace vq::jobserver
