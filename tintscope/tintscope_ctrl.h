// CtintscopeCtrl: the preview control a container embeds: the automation interface
// _Dtintscope (properties, methods), the event UpdateJobInfo to connected sinks, property
// exchange, the context-menu commands, and its window (the layer set and the frame).
#pragma once

#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "tintscope/property_exchange.h"
#include "tintscope/scope_doc.h"
#include "tintscope/tintscope_lib.h"
#include "tintscope/ui/scope_frame.h"

namespace vq::tintscope {

// The automation exceptions of ArrangeLayers (wCode 1001..1003).
inline constexpr HRESULT kArrangeTypeMismatch = platform::make_hresult(0x800403E9);
// The low word of each code is the wCode and 0x8004 marks a failure in COM's interface-defined
// facility: 0x03E9 is 1001, 0x03EA is 1002 and 0x03EB is 1003.
inline constexpr HRESULT kArrangeDimensions = platform::make_hresult(0x800403EA);
inline constexpr HRESULT kArrangeFailure = platform::make_hresult(0x800403EB);

// Property values live in plain members, so the inline getters answer whether or not a window
// exists. The window, the frame and the layer set have a shorter life than the control: the
// pointers to them start null, and the window belongs to its parent, which can delete it first.
// Code that uses them has to allow for null.
class CtintscopeCtrl final
    : public platform::ObjectBase<CtintscopeCtrl, platform::DispatchImpl<_Dtintscope, TINTSCOPELib>,
                                  platform::IConnectionPointContainer, IQtControl>,
      public ScopeFrameOwner {
public:
    CtintscopeCtrl();
    ~CtintscopeCtrl() override;

    // IDispatch: ArrangeLayers' failures become the control's exception codes.
    HRESULT Invoke(platform::DISPID member, const platform::IID& reserved, platform::LCID locale, uint16_t flags,
                   platform::DISPPARAMS* params, VARIANT* result, platform::EXCEPINFO* exception,
                   uint32_t* arg_error) override;

    // _Dtintscope
    HRESULT get_ViewLeft(int32_t* v) override { return Get(v, positions_[0]); }
    // positions_ holds left/top pairs: the view at 0 and 1, detail 1 at 2 and 3, detail 2 at 4 and
    // 5. Pane 2's top is therefore 2 * 2 + 1 = 5. The DISPIDs follow a different order, so an
    // index can't be derived from them.
    HRESULT put_ViewLeft(int32_t v) override { return PutPosition(0, v); }
    HRESULT get_ViewTop(int32_t* v) override { return Get(v, positions_[1]); }
    HRESULT put_ViewTop(int32_t v) override { return PutPosition(1, v); }
    HRESULT get_Detail1Left(int32_t* v) override { return Get(v, positions_[2]); }
    HRESULT put_Detail1Left(int32_t v) override { return PutPosition(2, v); }
    HRESULT get_Detail1Top(int32_t* v) override { return Get(v, positions_[3]); }
    HRESULT put_Detail1Top(int32_t v) override { return PutPosition(3, v); }
    HRESULT get_Detail2Left(int32_t* v) override { return Get(v, positions_[4]); }
    HRESULT put_Detail2Left(int32_t v) override { return PutPosition(4, v); }
    HRESULT get_Detail2Top(int32_t* v) override { return Get(v, positions_[5]); }
    HRESULT put_Detail2Top(int32_t v) override { return PutPosition(5, v); }
    // DetailHeight and ViewWidth are 16-bit here and VT_I2 in the dispatch table; a change of
    // width has to be made in both places.
    HRESULT get_DetailHeight(int16_t* v) override { return Get(v, detailHeight_); }
    HRESULT put_DetailHeight(int16_t v) override;
    HRESULT get_ViewWidth(int16_t* v) override { return Get(v, viewWidth_); }
    HRESULT put_ViewWidth(int16_t v) override;
    HRESULT get_DisplayMode(int32_t* v) override { return Get(v, displayMode_); }
    HRESULT put_DisplayMode(int32_t v) override;
    HRESULT get_ViewScaleMode(int32_t* v) override { return Get(v, viewScaleMode_); }
    HRESULT put_ViewScaleMode(int32_t v) override;
    // Slots of colors_ run black, cyan, magenta, yellow, then spot layers 1 to 4, so spot layer n
    // sits at 3 + n and spot layer 4 at 7. A getter and its setter must name the same slot.
    HRESULT get_BlackLayerColor(int32_t* v) override { return Get(v, colors_[0]); }
    HRESULT put_BlackLayerColor(int32_t v) override { return PutColor(0, v); }
    HRESULT get_CyanLayerColor(int32_t* v) override { return Get(v, colors_[1]); }
    HRESULT put_CyanLayerColor(int32_t v) override { return PutColor(1, v); }
    HRESULT get_MagentaLayerColor(int32_t* v) override { return Get(v, colors_[2]); }
    HRESULT put_MagentaLayerColor(int32_t v) override { return PutColor(2, v); }
    HRESULT get_YellowLayerColor(int32_t* v) override { return Get(v, colors_[3]); }
    HRESULT put_YellowLayerColor(int32_t v) override { return PutColor(3, v); }
    HRESULT get_SpotLayer1Color(int32_t* v) override { return Get(v, colors_[4]); }
    HRESULT put_SpotLayer1Color(int32_t v) override { return PutColor(4, v); }
    HRESULT get_SpotLayer2Color(int32_t* v) override { return Get(v, colors_[5]); }
    HRESULT put_SpotLayer2Color(int32_t v) override { return PutColor(5, v); }
    HRESULT get_SpotLayer3Color(int32_t* v) override { return Get(v, colors_[6]); }
    HRESULT put_SpotLayer3Color(int32_t v) override { return PutColor(6, v); }
    HRESULT get_SpotLayer4Color(int32_t* v) override { return Get(v, colors_[7]); }
    HRESULT put_SpotLayer4Color(int32_t v) override { return PutColor(7, v); }
    // ProductID stores nothing: it reads as 0, and a write succeeds and is dropped, so a container
    // that sets it sees no error.
    HRESULT get_ProductID(int32_t* v) override { return Get(v, 0); }
    HRESULT put_ProductID(int32_t) override { return platform::S_OK; }
    HRESULT get_BackColor(int32_t* v) override { return Get(v, backColor_); }
    HRESULT put_BackColor(int32_t v) override;
    // Negate can't go through Get as the numeric properties do: casting the bool true to int16_t
    // gives 1, while an automation true is -1 (kTrue).
    HRESULT get_Negate(int16_t* v) override;
    HRESULT put_Negate(int16_t v) override;
    HRESULT get_InfoBar(int16_t* v) override;
    HRESULT put_InfoBar(int16_t v) override;
    HRESULT get_SpotColorPath(BSTR* v) override;
    HRESULT put_SpotColorPath(BSTR v) override;

    HRESULT DeleteAllLayers() override;
    // The dispatch table marks `ok` as the return value, so a script gets it as the result of the
    // call, apart from the HRESULT.
    HRESULT OpenByFileNames(BSTR files, int16_t* ok) override;
    HRESULT AddLayerByName(BSTR file, int32_t viewType, int32_t layer, int16_t* ok) override;
    HRESULT ArrangeLayers(int32_t viewType, const VARIANT& order, int16_t* ok) override;
    // The enable and colour calls take a layer but no view type, so a caller can't address one
    // view's layer through them, unlike the file name and name calls.
    HRESULT GetEnableLayer(int32_t layer, int16_t* enabled) override;
    HRESULT SetEnableLayer(int32_t layer, int16_t enable) override;
    HRESULT GetLayerColor(int32_t layer, int32_t* color) override;
    HRESULT SetLayerColor(int32_t layer, int32_t color) override;
    HRESULT GetLayerFileName(int32_t viewType, int32_t layer, BSTR* name) override;
    HRESULT SetLayerFileName(int32_t viewType, int32_t layer, BSTR name) override;
    HRESULT GetLayerName(int32_t viewType, int32_t layer, BSTR* name) override;
    HRESULT GetLayerMask(int32_t viewType, int32_t* mask) override;
    HRESULT OpenByFileLayer(BSTR files, BSTR layers, int16_t* ok) override;
    // The layer comes first here, but second in GetLayerName and GetLayerFileName. Both arguments
    // are int32_t, so swapped ones compile without complaint.
    HRESULT GetColorName(int32_t layer, int32_t view, BSTR* name) override;
    HRESULT AboutBox() override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(platform::IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(const platform::IID& iid, platform::IConnectionPoint** point) override;

    // IQtControl
    HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override;
    HRESULT SaveToStream(std::vector<uint8_t>* bytes) override;
    HRESULT LoadFromStream(const uint8_t* data, size_t size) override;
    HRESULT GetColorSet(LOGPALETTE** set) override;

    // The property-bag form of the exchange.
    PropertyBag SaveToBag();
    bool LoadFromBag(const PropertyBag& bag);

    // ScopeFrameOwner
    int DisplayMode() const override { return displayMode_; }
    // The frame reads the same members as the automation getters, widened to int, so there is no
    // second copy to keep in step.
    int ViewWidth() const override { return viewWidth_; }
    int DetailHeight() const override { return detailHeight_; }
    void SetViewWidthFromFrame(int percent) override;
    void SetDetailHeightFromFrame(int percent) override;
    QPoint PanePosition(int pane) const override;
    void PaneMoved(int pane, const QPoint& position) override;
    void JobInfoChanged(const JobInfo& info) override;
    void ControlCommand(int id) override;
    bool ControlChecked(int id) const override;

    bool IsModified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    // A plain pointer to an object the window owns: fetch it again for each use rather than
    // keeping it, since it's worthless once the window has gone.
    CScopeDoc* Doc() const { return doc_; }
    CScopeFrame* Frame() const { return frame_.data(); }
    // The window the control made (the frame's parent).
    QWidget* Window() const { return window_.data(); }
    // Shows the property pages (the "Properties" command); set by who can show them.
    void SetPropertiesHandler(std::function<void()> show) { showProperties_ = std::move(show); }

private:
    // Shared body of the simple getters. T comes from the out pointer and V from the stored value,
    // so the two types may differ and the cast converts between them.
    template <class T, class V>
    static HRESULT Get(T* out, V value)
    {
        // A null out pointer is refused before anything is written.
        if (!out)
            return platform::E_POINTER;
        *out = static_cast<T>(value);
        return platform::S_OK;
    }
    // The index is the positions_ element used by the getters above, 0 to 5.
    HRESULT PutPosition(int index, int32_t v);
    // The slot is the colors_ element, 0 to 7, not a DISPID.
    HRESULT PutColor(int slot, int32_t v);
    // The arguments follow the order of the event that sinks receive under DISPID 1; changing the
    // order or number would break connected sinks.
    void FireUpdateJobInfo(const std::string& name, int viewType, int width, int height, float xRes, float yRes);
    void DisplayModeAfterOpening();
    void ApplyDockState(std::optional<std::vector<uint8_t>> block);
    PersistedProps Current() const;
    void Apply(const PersistedProps& p);
public:
    // The window ends: the frame is gone and the layer set with it.
    void WindowDestroyed();

private:

    platform::ConnectionPoint events_;
    // The braces zero all six elements; without them a new control would report indeterminate
    // positions.
    std::array<int32_t, 6> positions_{};
    // Width and height are percentages, as the frame's setters take them, so a new control starts
    // at half for both.
    int16_t viewWidth_ = 50;
    int16_t detailHeight_ = 50;
    int32_t displayMode_ = 1;
    int32_t viewScaleMode_ = 0;
    std::array<int32_t, 8> colors_ = kDefaultLayerColors;
    int32_t backColor_ = kDefaultBackColor;
    bool negate_ = false;
    // Held as std::string while the property is a BSTR, so both accessors have to convert.
    std::string spotColorPath_;
    // No value means no block is held, which differs from holding a block of zero bytes.
    std::optional<std::vector<uint8_t>> heldBarInfo_;
    bool modified_ = false;

    // Qt doesn't reset this pointer when the window is deleted, as it does the two QPointers
    // below, so it must not be followed after that.
    CScopeDoc* doc_ = nullptr;  // owned by the window
    // The parent may delete the window at any time; QPointer then turns null instead of dangling.
    QPointer<QWidget> window_;
    QPointer<CScopeFrame> frame_;
    // Empty until a handler is set, and calling an empty std::function throws, so test it first.
    std::function<void()> showProperties_;
};

}  // namespace vq::tintscope
