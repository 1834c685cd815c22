/*
 * Runs abort and end of job one step per service call, with the current step held in abortStep and
 * moved on by the card's status. Steps that are not its own fall through to CardTailStep.
 */
#include "plugins/framework/card_abort_machine.h"

#include "plugins/framework/card_commands.h"

namespace vq::plugin {

void InitCardAbort(CardMachine& m, const AbortMachine& machine)
{
    m.abortStep = machine.abortStep;
    // No command step matches -1, so OnStatus does not treat a refused End Job as an error while
    // aborting; InitCardEndJob sets the real step.
    m.endJobStep = -1;
    m.busy.waiting = false;
}

void InitCardEndJob(CardMachine& m, const AbortMachine& machine)
{
    m.abortStep = machine.getFootageStep ? machine.getFootageStep : machine.endJobStep;
    m.endJobStep = machine.endJobStep;
    m.busy.waiting = false;
}

int ServiceCardAbort(PluginContext* context, CardMachine& m, const AbortMachine& machine, int afterEndJob)
{
    const MachineSpec& spec = machine.spec;
    int& step = m.abortStep;
    if (step == machine.abortStep)
        return CardCommand(context, m, step, spec, CardAbort(), machine.endJobStep);
    // The first test keeps step 0 from matching a machine without footage steps.
    if (machine.getFootageStep && step == machine.getFootageStep)
        return CardCommand(context, m, step, spec, GetFootage(), machine.footageStep);
    if (machine.getFootageStep && step == machine.footageStep) {
        HandleFootageReply(m);
        step = machine.endJobStep;
        return 0;
    }
    if (step == machine.endJobStep)
        return CardCommand(context, m, step, spec, SendEndJob(), afterEndJob < 0 ? spec.readyStep : afterEndJob);
    return CardTailStep(context, m, step, spec);
}

}  // namespace vq::plugin
