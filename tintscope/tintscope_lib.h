// The control's identities: its type library TINTSCOPELib, the dispatch interface
// _Dtintscope with its event interface, the face a container embeds the control's window
// through, and the registration rows of the module's three classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/registration.h"

class QWidget;

namespace vq::tintscope {

using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT;

// {98090893-9271-11D1-9E35-0207011A37FD}
inline constexpr platform::GUID LIBID_TINTSCOPELib = {
    0x98090893, 0x9271, 0x11D1, {0x9E, 0x35, 0x02, 0x07, 0x01, 0x1A, 0x37, 0xFD}};
// {98090896-9271-11D1-9E35-0207011A37FD}
inline constexpr platform::GUID CLSID_tintscope = {
    0x98090896, 0x9271, 0x11D1, {0x9E, 0x35, 0x02, 0x07, 0x01, 0x1A, 0x37, 0xFD}};
// {98090897-9271-11D1-9E35-0207011A37FD}
inline constexpr platform::GUID CLSID_tintscopePropPage = {
    0x98090897, 0x9271, 0x11D1, {0x9E, 0x35, 0x02, 0x07, 0x01, 0x1A, 0x37, 0xFD}};
// {EE516F33-CB0E-11D1-AA60-00A0C9AB18AC}
inline constexpr platform::GUID CLSID_CLayerPpg = {
    0xEE516F33, 0xCB0E, 0x11D1, {0xAA, 0x60, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};

inline constexpr const char* kProgId = "TINTSCOPE.tintscopeCtrl.1";
inline constexpr uint16_t kLibMajor = 1;
inline constexpr uint16_t kLibMinor = 2;

// Automation booleans.
inline constexpr int16_t kTrue = -1;
inline constexpr int16_t kFalse = 0;

// {98090894-9271-11D1-9E35-0207011A37FD}
class _Dtintscope : public platform::IDispatch {
public:
    static constexpr platform::IID iid = {0x98090894, 0x9271, 0x11D1, {0x9E, 0x35, 0x02, 0x07, 0x01, 0x1A, 0x37, 0xFD}};
    using Base = platform::IDispatch;

    virtual HRESULT get_ViewLeft(int32_t* v) = 0;
    virtual HRESULT put_ViewLeft(int32_t v) = 0;
    virtual HRESULT get_ViewTop(int32_t* v) = 0;
    virtual HRESULT put_ViewTop(int32_t v) = 0;
    virtual HRESULT get_Detail1Left(int32_t* v) = 0;
    virtual HRESULT put_Detail1Left(int32_t v) = 0;
    virtual HRESULT get_Detail2Left(int32_t* v) = 0;
    virtual HRESULT put_Detail2Left(int32_t v) = 0;
    virtual HRESULT get_Detail2Top(int32_t* v) = 0;
    virtual HRESULT put_Detail2Top(int32_t v) = 0;
    virtual HRESULT get_Detail1Top(int32_t* v) = 0;
    virtual HRESULT put_Detail1Top(int32_t v) = 0;
    virtual HRESULT get_DetailHeight(int16_t* v) = 0;
    virtual HRESULT put_DetailHeight(int16_t v) = 0;
    virtual HRESULT get_ViewWidth(int16_t* v) = 0;
    virtual HRESULT put_ViewWidth(int16_t v) = 0;
    virtual HRESULT get_DisplayMode(int32_t* v) = 0;
    virtual HRESULT put_DisplayMode(int32_t v) = 0;
    virtual HRESULT get_ViewScaleMode(int32_t* v) = 0;
    virtual HRESULT put_ViewScaleMode(int32_t v) = 0;
    virtual HRESULT get_BlackLayerColor(int32_t* v) = 0;
    virtual HRESULT put_BlackLayerColor(int32_t v) = 0;
    virtual HRESULT get_CyanLayerColor(int32_t* v) = 0;
    virtual HRESULT put_CyanLayerColor(int32_t v) = 0;
    virtual HRESULT get_MagentaLayerColor(int32_t* v) = 0;
    virtual HRESULT put_MagentaLayerColor(int32_t v) = 0;
    virtual HRESULT get_YellowLayerColor(int32_t* v) = 0;
    virtual HRESULT put_YellowLayerColor(int32_t v) = 0;
    virtual HRESULT get_SpotLayer1Color(int32_t* v) = 0;
    virtual HRESULT put_SpotLayer1Color(int32_t v) = 0;
    virtual HRESULT get_SpotLayer2Color(int32_t* v) = 0;
    virtual HRESULT put_SpotLayer2Color(int32_t v) = 0;
    virtual HRESULT get_SpotLayer4Color(int32_t* v) = 0;
    virtual HRESULT put_SpotLayer4Color(int32_t v) = 0;
    virtual HRESULT get_SpotLayer3Color(int32_t* v) = 0;
    virtual HRESULT put_SpotLayer3Color(int32_t v) = 0;
    virtual HRESULT get_ProductID(int32_t* v) = 0;
    virtual HRESULT put_ProductID(int32_t v) = 0;
    virtual HRESULT get_BackColor(int32_t* v) = 0;
    virtual HRESULT put_BackColor(int32_t v) = 0;
    virtual HRESULT get_Negate(int16_t* v) = 0;
    virtual HRESULT put_Negate(int16_t v) = 0;
    virtual HRESULT get_InfoBar(int16_t* v) = 0;
    virtual HRESULT put_InfoBar(int16_t v) = 0;
    virtual HRESULT get_SpotColorPath(BSTR* v) = 0;
    virtual HRESULT put_SpotColorPath(BSTR v) = 0;

    virtual HRESULT DeleteAllLayers() = 0;
    virtual HRESULT OpenByFileNames(BSTR files, int16_t* ok) = 0;
    virtual HRESULT AddLayerByName(BSTR file, int32_t viewType, int32_t layer, int16_t* ok) = 0;
    virtual HRESULT ArrangeLayers(int32_t viewType, const VARIANT& order, int16_t* ok) = 0;
    virtual HRESULT GetEnableLayer(int32_t layer, int16_t* enabled) = 0;
    virtual HRESULT SetEnableLayer(int32_t layer, int16_t enable) = 0;
    virtual HRESULT GetLayerColor(int32_t layer, int32_t* color) = 0;
    virtual HRESULT SetLayerColor(int32_t layer, int32_t color) = 0;
    virtual HRESULT GetLayerFileName(int32_t viewType, int32_t layer, BSTR* name) = 0;
    virtual HRESULT SetLayerFileName(int32_t viewType, int32_t layer, BSTR name) = 0;
    virtual HRESULT GetLayerName(int32_t viewType, int32_t layer, BSTR* name) = 0;
    virtual HRESULT GetLayerMask(int32_t viewType, int32_t* mask) = 0;
    virtual HRESULT OpenByFileLayer(BSTR files, BSTR layers, int16_t* ok) = 0;
    virtual HRESULT GetColorName(int32_t layer, int32_t view, BSTR* name) = 0;
    virtual HRESULT AboutBox() = 0;

protected:
    ~_Dtintscope() = default;
};

// The event interface: sinks are IDispatch objects answering this IID; DISPID 1 is
// UpdateJobInfo(name, view type, width, height, X resolution, Y resolution).
inline constexpr platform::IID DIID__DtintscopeEvents = {
    0x98090895, 0x9271, 0x11D1, {0x9E, 0x35, 0x02, 0x07, 0x01, 0x1A, 0x37, 0xFD}};
inline constexpr platform::DISPID kDispidUpdateJobInfo = 1;

// A logical palette as containers take it.
struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};
struct LOGPALETTE {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[1];
};
static_assert(sizeof(LOGPALETTE) == 8);

// In-place activation here: the container hands its widget and the control makes its
// window inside it (null parent: a top-level window). The window belongs to the parent.
// {5C7A1E20-4B1D-4E5B-9C53-7A2B0D3E6F11}
class IQtControl : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x5C7A1E20, 0x4B1D, 0x4E5B, {0x9C, 0x53, 0x7A, 0x2B, 0x0D, 0x3E, 0x6F, 0x11}};
    using Base = platform::IUnknown;

    virtual HRESULT CreateControlWindow(QWidget* parent, QWidget** window) = 0;
    // The persisted properties in the stream form (Load keeps every value on bad data).
    virtual HRESULT SaveToStream(std::vector<uint8_t>* bytes) = 0;
    virtual HRESULT LoadFromStream(const uint8_t* data, size_t size) = 0;
    // The colours the control draws with, for a container that realises a palette:
    // a LOGPALETTE (version 0x300) from CoTaskMemAlloc, S_FALSE and null when it has none.
    virtual HRESULT GetColorSet(LOGPALETTE** set) = 0;

protected:
    ~IQtControl() = default;
};

// A property page as a container's property sheet shows it: the objects it edits (it
// talks to the first one's IDispatch by name only), its window inside the sheet, Apply.
// {5C7A1E21-4B1D-4E5B-9C53-7A2B0D3E6F11}
class IQtPropertyPage : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x5C7A1E21, 0x4B1D, 0x4E5B, {0x9C, 0x53, 0x7A, 0x2B, 0x0D, 0x3E, 0x6F, 0x11}};
    using Base = platform::IUnknown;

    // count 0 lets the objects go. E_NOINTERFACE when the first has no IDispatch.
    virtual HRESULT SetObjects(uint32_t count, platform::IUnknown** objects) = 0;
    // The page's caption (its tab's text).
    virtual HRESULT GetPageInfo(BSTR* title) = 0;
    // Makes the page's window in `parent` showing the object's values; E_UNEXPECTED
    // without objects or when it is shown already. The window belongs to the parent.
    virtual HRESULT Activate(QWidget* parent, QWidget** window) = 0;
    virtual HRESULT Deactivate() = 0;
    // S_OK when the page holds changes, S_FALSE when not.
    virtual HRESULT IsPageDirty() = 0;
    // E_FAIL when the page refused a value (its window then shows which).
    virtual HRESULT Apply() = 0;

protected:
    ~IQtPropertyPage() = default;
};

extern const platform::TypeLibrary TINTSCOPELib;

// The rows DllRegisterServer writes for the control and the two property pages, and the
// type library's rows ("%MODULE%" is the module's path).
const platform::RegistrationScript& TypeLibraryRows();
const platform::RegistrationScript& ClassRows();

}  // namespace vq::tintscope
