#include "plugins/framework/framework_state.h"

namespace vq::plugin {

FrameworkState& Framework()
{
    static FrameworkState state;
    return state;
}

void ResetFramework()
{
    FrameworkState& state = Framework();
    if (state.hostText)
        state.hostText->owner = nullptr;  // the call block may be gone already
    FreeMessageText(state.hostText);
    state = FrameworkState{};
}

}  // namespace vq::plugin
