// The in-process COM layer: result codes, GUIDs, IUnknown and objects, the module,
// BSTRs, VARIANTs and SAFEARRAYs, automation, classes, categories and registration,
// activation, monikers.
#pragma once

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/categories.h"
#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/moniker.h"
#include "platform/com/registration.h"
#include "platform/com/remote_object.h"
#include "platform/com/variant.h"
