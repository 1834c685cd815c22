// The abort and end-of-job machine of the card modules: Abort, or straight to the job's
// footage where a module reads it, then End Job; the common tail steps of its spec.
#pragma once

#include "plugins/framework/card_machine.h"

namespace vq::plugin {

struct AbortMachine {
    MachineSpec spec;
    int abortStep;
    int getFootageStep;   // 0: the end of the job reads no footage
    int footageStep;
    int endJobStep;
};

void InitCardAbort(CardMachine& m, const AbortMachine& machine);
void InitCardEndJob(CardMachine& m, const AbortMachine& machine);
// One step of the machine; End Job goes on to `afterEndJob` (the MachineSpec's ready step when
// negative).
int ServiceCardAbort(PluginContext* context, CardMachine& m, const AbortMachine& machine, int afterEndJob = -1);

}  // namespace vq::plugin
