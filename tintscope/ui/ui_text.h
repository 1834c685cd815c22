// The module's texts as the widgets show them.
#pragma once

#include <QString>

#include "tintscope/texts.h"

namespace vq::tintscope {

inline QString UiText(uint32_t id)
{
    return QString::fromStdString(LoadText(id));
}

}  // namespace vq::tintscope
