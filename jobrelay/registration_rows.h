// The broker's rows under HKEY_CLASSES_ROOT: its application id, its three classes as a
// local server, its type library and its six interfaces (60 rows, in writing order).
#pragma once

#include "platform/com/registration.h"

namespace vq::jobrelay {

const platform::RegistrationScript& broker_registration();

}  // namespace vq::jobrelay
