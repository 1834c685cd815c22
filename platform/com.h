// The in-process COM layer: result codes, GUIDs, IUnknown and IDispatch, BSTRs,
// VARIANTs and SAFEARRAYs.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
