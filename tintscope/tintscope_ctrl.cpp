/*
 * Implements a COM-style control that shows separation layers in a Qt window. Property values are
 * kept in members, so they can be set before a window exists; CreateControlWindow then builds the
 * document and the frame and hands those values over. With a window, setters also pass the value
 * to the document or the frame. Files are opened by the document, which reports job information
 * back through a callback that updates the frame and fires the event. Saving gathers the state
 * with Current, and loading runs it back through the setters in Apply. WindowDestroyed clears the
 * borrowed pointers.
 */
#include "tintscope/tintscope_ctrl.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "tintscope/property_pages.h"
#include "tintscope/texts.h"
#include "tintscope/ui/scope_view.h"
#include "tintscope/ui/ui_text.h"

namespace vq::tintscope {

using namespace vq::platform;

namespace {

// An OLE colour as the 0x00BBGGRR the display takes: system colours (high byte 0x80)
// become the window colour of the application's palette.
uint32_t TranslateColor(int32_t ole)
{
    const auto c = static_cast<uint32_t>(ole);
    // The index in a system colour's low bytes is not looked at. A window colour of red 0x11,
    // green 0x22 and blue 0x33 becomes 0x00332211.
    if ((c & 0xFF000000u) == 0x80000000u) {
        const QColor window = QApplication::palette().color(QPalette::Window);
        return uint32_t(window.red()) | uint32_t(window.green()) << 8 | uint32_t(window.blue()) << 16;
    }
    // Drops the high byte of other colours: 0x02FF8000 becomes 0x00FF8000.
    return c & 0x00FFFFFFu;
}

std::string Ansi(BSTR text)
{
    return wide_to_ansi(bstr_view(text));
}

// Hands out a newly made string, which the caller must free, as is usual for a COM out parameter.
HRESULT Text(BSTR* out, const std::string& text)
{
    if (!out)
        return E_POINTER;
    *out = bstr_from_ansi(text);
    return S_OK;
}

HRESULT Bool(int16_t* out, bool value)
{
    if (!out)
        return E_POINTER;
    *out = value ? kTrue : kFalse;
    return S_OK;
}

// Leaves the message as error info before returning the failure code, so that the caller can ask
// for the text.
HRESULT Raise(HRESULT code, uint32_t text)
{
    set_error_info(ErrorInfo{"tintscope", LoadText(text)});
    return code;
}

// The window the control makes: it owns the layer set and the frame, and ends both (frame
// first) before the control hears of it.
class ControlWindow final : public QWidget {
public:
    ControlWindow(CtintscopeCtrl& control, QWidget* parent) : QWidget(parent), control_(control)
    {
        setObjectName("tintscopeCtrl");
    }
    ~ControlWindow() override
    {
        // Deleted by hand because QWidget would delete its children only after the members, and
        // the frame holds a reference to the document. The control clears its pointers next, while
        // the document still exists.
        delete frame;
        control_.WindowDestroyed();
    }

    std::unique_ptr<CScopeDoc> doc = std::make_unique<CScopeDoc>();
    // Null until CreateControlWindow sets it, so a resize before that must test for it.
    CScopeFrame* frame = nullptr;

protected:
    // The frame fills the control, unless the control is minimised.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (frame && !isMinimized())
            frame->setGeometry(rect());
    }

private:
    CtintscopeCtrl& control_;
};

}  // namespace

CtintscopeCtrl::CtintscopeCtrl() : events_(static_cast<_Dtintscope*>(this), DIID__DtintscopeEvents)
{
    module_lock();
}

CtintscopeCtrl::~CtintscopeCtrl()
{
    // Done in the destructor's body because the window's own destructor calls back into
    // WindowDestroyed, which needs this object's members. Deleting null does nothing when the
    // window has already gone.
    delete window_.data();
    events_.disconnect_all();
    module_unlock();
}

HRESULT CtintscopeCtrl::Invoke(DISPID member, const IID& reserved, LCID locale, uint16_t flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error)
{
    const HRESULT hr = DispatchImpl::Invoke(member, reserved, locale, flags, params, result, exception, arg_error);
    // The three ArrangeLayers failures are reported as small error numbers: kArrangeTypeMismatch
    // gives 1001 + 0 = 1001, the others follow by their distance from it. The scode is cleared
    // because an EXCEPINFO carries either a wCode or an scode, not both.
    if (hr == DISP_E_EXCEPTION && exception) {
        const HRESULT code = exception->scode;
        if (code == kArrangeTypeMismatch || code == kArrangeDimensions || code == kArrangeFailure) {
            exception->wCode = static_cast<uint16_t>(1001 + (code - kArrangeTypeMismatch));
            exception->scode = 0;
        }
    }
    return hr;
}

// The index runs from 0 to 5: left and top of pane 0, then of panes 1 and 2. The frame is moved
// only when the value differs.
HRESULT CtintscopeCtrl::PutPosition(int index, int32_t v)
{
    if (positions_[size_t(index)] != v) {
        positions_[size_t(index)] = v;
        if (frame_)
            frame_->Reposition();
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::put_DetailHeight(int16_t v)
{
    // Values outside the range are pulled in rather than refused: 120 becomes 100 and -5 becomes
    // 0.
    const int16_t clamped = std::clamp<int16_t>(v, 0, 100);
    if (clamped != detailHeight_) {
        detailHeight_ = clamped;
        if (frame_)
            frame_->SetDetailHeight(clamped);
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::put_ViewWidth(int16_t v)
{
    const int16_t clamped = v < 1 ? int16_t(0) : v >= 100 ? int16_t(100) : v;
    if (clamped != viewWidth_) {
        viewWidth_ = clamped;
        if (frame_)
            frame_->SetViewWidth(clamped);
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::put_DisplayMode(int32_t v)
{
    // Only the low three bits count, and an empty mode is not allowed: 8 & 7 is 0, which becomes
    // 1.
    v &= 7;
    if (v == 0)
        v = 1;
    // The second detail pane cannot be shown without the first, so its bit brings the other along.
    if (v & kDmDetail2)
        v |= kDmDetail;
    if (v != displayMode_) {
        displayMode_ = v;
        if (frame_)
            frame_->RebuildPanes();
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::put_ViewScaleMode(int32_t v)
{
    // A mode outside 0 to 3 is ignored with S_OK, as is the present one, and neither marks the
    // control as modified.
    if (v == viewScaleMode_ || v < 0 || v > 3)
        return S_OK;
    // The document's answer is kept, not the value asked for, so the property reads back what is
    // in force.
    viewScaleMode_ = doc_ ? doc_->SetScaleMode(v) : v;
    if (frame_)
        frame_->SetScaleMode(viewScaleMode_);
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::PutColor(int slot, int32_t v)
{
    // The value is kept as given and only the document gets the translated one, so a system colour
    // reads back as it was set. The slot must already be in range.
    colors_[size_t(slot)] = v;
    if (doc_) {
        doc_->SetLayerColor(slot, TranslateColor(v));
        if (frame_)
            frame_->UpdatePanes();
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::put_BackColor(int32_t v)
{
    backColor_ = v;
    if (doc_) {
        doc_->SetBackColor(TranslateColor(v));
        if (frame_)
            frame_->UpdatePanes();
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::get_Negate(int16_t* v)
{
    // The document's state counts while there is one; the member answers without a window.
    return Bool(v, doc_ ? doc_->Negate() : negate_);
}

HRESULT CtintscopeCtrl::put_Negate(int16_t v)
{
    // Kept without a window too: window creation applies it.
    negate_ = v != 0;
    if (doc_) {
        doc_->SetNegate(negate_);
        if (frame_)
            frame_->UpdatePanes();
    }
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::get_InfoBar(int16_t* v)
{
    // The bar belongs to the frame, so without a window this reads as false.
    return Bool(v, frame_ && frame_->InfoBarVisible());
}

HRESULT CtintscopeCtrl::put_InfoBar(int16_t v)
{
    if (frame_)
        frame_->ShowInfoBar(v != 0);
    modified_ = true;
    return S_OK;
}

HRESULT CtintscopeCtrl::get_SpotColorPath(BSTR* v)
{
    return Text(v, spotColorPath_);
}

HRESULT CtintscopeCtrl::put_SpotColorPath(BSTR v)
{
    const std::string path = Ansi(v);
    // Without a document the path is taken unchecked; CreateControlWindow tries it later and
    // clears it if it is refused.
    if (!doc_)
        spotColorPath_ = path;
    else if (doc_->SetSpotColorPath(path))
        spotColorPath_ = path;
    // A folder that is not there is not taken: the one in use stays and reads back.
    if (doc_) {
        // Slots from 4 on are the spot colours. They are read back because the document's values
        // may have changed with the folder.
        for (int slot = 4; slot < kLayerSlots; ++slot)
            colors_[size_t(slot)] = int32_t(doc_->LayerColor(slot));
        if (frame_)
            frame_->UpdatePanes();
    }
    modified_ = true;
    return S_OK;
}

void CtintscopeCtrl::FireUpdateJobInfo(const std::string& name, int viewType, int width, int height, float xRes,
                                       float yRes)
{
    events_.for_each<IDispatch>([&](IDispatch* sink) {
        VARIANT args[6];
        for (VARIANT& a : args)
            VariantInit(&a);
        // Last first.
        args[5].vt = VT_BSTR;
        // Each sink gets its own string, freed after the call; the numbers in the other arguments
        // need no clearing.
        args[5].bstrVal = bstr_from_ansi(name);
        args[4].vt = VT_I4;
        args[4].lVal = viewType;
        args[3].vt = VT_I4;
        args[3].lVal = width;
        args[2].vt = VT_I4;
        args[2].lVal = height;
        args[1].vt = VT_R4;
        args[1].fltVal = xRes;
        args[0].vt = VT_R4;
        args[0].fltVal = yRes;
        DISPPARAMS params{args, nullptr, 6, 0};
        // The result is ignored, so a sink that answers with an error does not end the job report.
        sink->Invoke(kDispidUpdateJobInfo, IID{}, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        VariantClear(&args[5]);
    });
}

void CtintscopeCtrl::JobInfoChanged(const JobInfo& info)
{
    // The info bar is brought up to date before the event goes out, so a handler already finds the
    // new values there.
    if (frame_) {
        frame_->InfoBar()->SetJobInfo(info.viewType, info.name, info.width, info.height, info.xResolution,
                                      info.yResolution);
        frame_->UpdatePanes();
    }
    FireUpdateJobInfo(info.name, info.viewType, info.width, info.height, float(info.xResolution),
                      float(info.yResolution));
}

HRESULT CtintscopeCtrl::DeleteAllLayers()
{
    if (doc_)
        doc_->DeleteContents();
    // An empty name and zero sizes tell the sinks that both views are cleared. They are sent
    // without a window too.
    FireUpdateJobInfo("", DetailView, 0, 0, 0, 0);
    FireUpdateJobInfo("", View, 0, 0, 0, 0);
    return S_OK;
}

void CtintscopeCtrl::DisplayModeAfterOpening()
{
    const bool view = doc_->LayerMask(View) != 0;
    const bool detail = doc_->LayerMask(DetailView) != 0;
    // Files for one view only switch the display to that view; with both or neither the mode
    // stays. If only detail layers are there, a mode with all three bits set keeps kDmDetail and
    // kDmDetail2.
    if (view && !detail)
        put_DisplayMode(kDmView);
    else if (detail && !view)
        put_DisplayMode((displayMode_ & kDmDetail2) | kDmDetail);
    for (int slot = 4; slot < kLayerSlots; ++slot)
        colors_[size_t(slot)] = int32_t(doc_->LayerColor(slot));
    if (frame_)
        frame_->Reposition();
}

HRESULT CtintscopeCtrl::OpenByFileNames(BSTR files, int16_t* ok)
{
    if (!doc_)
        return Bool(ok, false);
    const bool result = doc_->OpenByFileNames(Ansi(files));
    // Needs the document, which was tested above. It runs whatever the result, so that the mode
    // and the spot colours follow what the document now holds.
    DisplayModeAfterOpening();
    return Bool(ok, result);
}

HRESULT CtintscopeCtrl::OpenByFileLayer(BSTR files, BSTR layers, int16_t* ok)
{
    if (!doc_)
        return Bool(ok, false);
    const bool result = doc_->OpenByFileLayer(Ansi(files), Ansi(layers));
    DisplayModeAfterOpening();
    return Bool(ok, result);
}

HRESULT CtintscopeCtrl::AddLayerByName(BSTR file, int32_t viewType, int32_t layer, int16_t* ok)
{
    if (!doc_)
        return Bool(ok, false);
    const bool result = doc_->OpenLayer(Ansi(file), viewType, layer, true);
    if (result) {
        // The look-up comes first so that the loop below copies its outcome. Unlike the two Open
        // methods, this one leaves the display mode alone.
        doc_->LookupSpotColors();
        for (int slot = 4; slot < kLayerSlots; ++slot)
            colors_[size_t(slot)] = int32_t(doc_->LayerColor(slot));
        if (frame_)
            frame_->Reposition();
    }
    return Bool(ok, result);
}

HRESULT CtintscopeCtrl::ArrangeLayers(int32_t viewType, const VARIANT& order, int16_t* ok)
{
    SAFEARRAY* array = nullptr;
    // The array may come by value or by reference, but its elements must be 32-bit integers. These
    // checks run before the test for a document, so a wrong argument is reported even without a
    // window.
    if (order.vt == (VT_ARRAY | VT_I4))
        array = order.parray;
    else if (order.vt == (VT_BYREF | VT_ARRAY | VT_I4) && order.byref)
        array = *static_cast<SAFEARRAY**>(order.byref);
    else
        return Raise(kArrangeTypeMismatch, IDS_ARRANGE_TYPE_MISMATCH);
    if (!array || SafeArrayGetDim(array) != 1)
        return Raise(kArrangeDimensions, IDS_ARRANGE_DIMENSIONS);
    int32_t lower = 0, upper = -1;
    if (failed(SafeArrayGetLBound(array, 1, &lower)) || failed(SafeArrayGetUBound(array, 1, &upper)))
        return Raise(kArrangeFailure, IDS_ARRANGE_FAILURE);
    std::vector<int> arranged;
    // Follows the array's own bounds, which need not start at 0: bounds 1 to 3 read elements 1, 2
    // and 3. An empty array, with its upper bound below the lower, gives an empty order.
    for (int32_t i = lower; i <= upper; ++i) {
        int32_t v = 0;
        if (failed(SafeArrayGetElement(array, &i, &v)))
            return Raise(kArrangeFailure, IDS_ARRANGE_FAILURE);
        arranged.push_back(v);
    }
    if (!doc_)
        return Bool(ok, false);
    const bool result = doc_->ArrangeLayers(viewType, arranged);
    if (frame_)
        frame_->UpdatePanes();
    return Bool(ok, result);
}

HRESULT CtintscopeCtrl::GetEnableLayer(int32_t layer, int16_t* enabled)
{
    return Bool(enabled, doc_ && doc_->IsLayerEnabled(layer));
}

HRESULT CtintscopeCtrl::SetEnableLayer(int32_t layer, int16_t enable)
{
    // The panes are redrawn only when the document says it took the setting.
    if (doc_ && doc_->SetLayerEnabled(layer, enable != 0) && frame_)
        frame_->UpdatePanes();
    return S_OK;
}

HRESULT CtintscopeCtrl::GetLayerColor(int32_t layer, int32_t* color)
{
    // Answers 0 for a slot out of range, which is also the value of black.
    return Get(color, layer >= 0 && layer < kLayerSlots ? colors_[size_t(layer)] : 0);
}

HRESULT CtintscopeCtrl::SetLayerColor(int32_t layer, int32_t color)
{
    return layer >= 0 && layer < kLayerSlots ? PutColor(layer, color) : S_OK;
}

HRESULT CtintscopeCtrl::GetLayerFileName(int32_t viewType, int32_t layer, BSTR* name)
{
    return Text(name, doc_ ? doc_->LayerFileName(viewType, layer) : std::string());
}

HRESULT CtintscopeCtrl::SetLayerFileName(int32_t viewType, int32_t layer, BSTR name)
{
    // AddLayerByName needs somewhere to put its answer and would return E_POINTER for null.
    int16_t ok = 0;
    return AddLayerByName(name, viewType, layer, &ok);
}

HRESULT CtintscopeCtrl::GetLayerName(int32_t viewType, int32_t layer, BSTR* name)
{
    return Text(name, doc_ ? doc_->LayerJobName(viewType, layer) : std::string());
}

HRESULT CtintscopeCtrl::GetLayerMask(int32_t viewType, int32_t* mask)
{
    unsigned m = 0;
    if (doc_) {
        // AnyView and AllView join the layers of both views: masks 0x3 and 0x5 give 0x7. Another
        // view type, or no document, gives 0.
        if (viewType == View || viewType == DetailView)
            m = doc_->LayerMask(viewType);
        else if (viewType == AnyView || viewType == AllView)
            m = doc_->LayerMask(View) | doc_->LayerMask(DetailView);
    }
    return Get(mask, m);
}

HRESULT CtintscopeCtrl::GetColorName(int32_t layer, int32_t view, BSTR* name)
{
    return Text(name, doc_ ? doc_->ColorName(layer, view) : std::string());
}

HRESULT CtintscopeCtrl::AboutBox()
{
    QMessageBox::about(window_, UiText(IDS_ABOUT_TITLE), UiText(IDS_ABOUT_TEXT));
    return S_OK;
}

HRESULT CtintscopeCtrl::EnumConnectionPoints(IEnumConnectionPoints**)
{
    return E_NOTIMPL;
}

HRESULT CtintscopeCtrl::FindConnectionPoint(const IID& iid, IConnectionPoint** point)
{
    ConnectionPoint* const points[] = {&events_};
    return find_connection_point(points, iid, point);
}

HRESULT CtintscopeCtrl::GetColorSet(LOGPALETTE** set)
{
    if (!set)
        return E_POINTER;
    *set = nullptr;
    const CScopeView* view = frame_ ? frame_->ActiveView() : nullptr;
    // A view implies a frame, and the frame does not outlive the document, so doc_ can be used
    // here.
    const QList<QRgb> table = view ? view->Composer().PaletteForContainer(doc_->Negate()) : QList<QRgb>();
    if (table.isEmpty())
        return S_FALSE;
    // The entry count of a LOGPALETTE has 16 bits, so longer tables are cut at 65535.
    const auto count = static_cast<size_t>(std::min<qsizetype>(table.size(), 0xFFFF));
    // LOGPALETTE already holds one entry, hence count - 1: 256 colours need 255 more. The empty
    // table has returned above, so this cannot go below zero. The caller frees the block with
    // CoTaskMemFree.
    auto* palette = static_cast<LOGPALETTE*>(CoTaskMemAlloc(sizeof(LOGPALETTE) + (count - 1) * sizeof(PALETTEENTRY)));
    if (!palette)
        return E_OUTOFMEMORY;
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<uint16_t>(count);
    for (size_t i = 0; i < count; ++i)
        palette->palPalEntry[i] = {uint8_t(qRed(table[qsizetype(i)])), uint8_t(qGreen(table[qsizetype(i)])),
                                   uint8_t(qBlue(table[qsizetype(i)])), 0};
    *set = palette;
    return S_OK;
}

HRESULT CtintscopeCtrl::CreateControlWindow(QWidget* parent, QWidget** window)
{
    if (!window)
        return E_POINTER;
    *window = nullptr;
    // A control has one window at a time; a new one can be made after the old one is destroyed.
    if (window_)
        return E_UNEXPECTED;
    auto* made = new ControlWindow(*this, parent);
    // Borrowed: the window owns the document, and WindowDestroyed resets this pointer.
    doc_ = made->doc.get();
    doc_->SetNotifyTarget([this](const JobInfo& info) { JobInfoChanged(info); });
    doc_->SetWarning([made](const std::string& text, const std::string& title) {
        // Shown without waiting for an answer, so opening files goes on. The box deletes itself
        // when closed, or goes with the window that is its parent.
        auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                                    QMessageBox::Ok, made);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });
    doc_->SetBackColor(TranslateColor(backColor_));
    viewScaleMode_ = doc_->SetScaleMode(viewScaleMode_);
    // What was set before the window existed reaches the display now.
    for (int slot = 0; slot < kLayerSlots; ++slot)
        doc_->SetLayerColor(slot, TranslateColor(colors_[size_t(slot)]));
    doc_->SetNegate(negate_);
    // A folder the document refuses is forgotten, so the property then reads back empty.
    if (!spotColorPath_.empty() && !doc_->SetSpotColorPath(spotColorPath_))
        spotColorPath_.clear();
    window_ = made;
    made->frame = new CScopeFrame(*this, *doc_, made);
    made->frame->setGeometry(made->rect());
    made->frame->show();
    // Set only once the frame is built and shown; until here the control's methods act as if there
    // were none.
    frame_ = made->frame;
    frame_->Reposition();
    // Dock state loaded before the window existed is applied now that there is a bar, and stays
    // held if the frame refuses it.
    if (heldBarInfo_ && frame_->SetBarInfo(*heldBarInfo_))
        heldBarInfo_.reset();
    *window = made;
    return S_OK;
}

void CtintscopeCtrl::WindowDestroyed()
{
    // Called from the window's destructor. From here on the methods fall back on the kept members,
    // and a new window may be made.
    frame_ = nullptr;
    doc_ = nullptr;
    window_ = nullptr;
}

PersistedProps CtintscopeCtrl::Current() const
{
    PersistedProps p;
    p.backColor = backColor_;
    p.displayMode = displayMode_;
    p.viewScaleMode = viewScaleMode_;
    p.viewWidth = viewWidth_;
    p.detailHeight = detailHeight_;
    p.positions = positions_;
    p.colors = colors_;
    p.negate = doc_ ? doc_->Negate() : negate_;
    p.spotColorPath = spotColorPath_;
    // Without a frame the held block is handed on, so a dock state that was loaded but never shown
    // is still saved.
    if (frame_)
        p.barInfo = frame_->GetBarInfo();
    else
        p.barInfo = heldBarInfo_;
    return p;
}

void CtintscopeCtrl::ApplyDockState(std::optional<std::vector<uint8_t>> block)
{
    // A newer state replaces the one still waiting, even when it brings no block.
    heldBarInfo_.reset();
    if (!block)
        return;
    if (frame_) {
        // An inconsistent block is dropped; the bar keeps its state.
        frame_->SetBarInfo(*block);
        return;
    }
    heldBarInfo_ = std::move(block);
}

void CtintscopeCtrl::Apply(const PersistedProps& p)
{
    put_BackColor(p.backColor);
    put_DisplayMode(p.displayMode);
    put_ViewScaleMode(p.viewScaleMode);
    put_ViewWidth(p.viewWidth);
    put_DetailHeight(p.detailHeight);
    // Six values: left and top for each of three panes.
    for (int n = 0; n < 6; ++n)
        PutPosition(n, p.positions[size_t(n)]);
    for (int n = 0; n < kLayerSlots; ++n)
        PutColor(n, p.colors[size_t(n)]);
    put_Negate(p.negate ? kTrue : kFalse);
    ApplyDockState(p.barInfo);
    BSTR path = bstr_from_ansi(p.spotColorPath);
    // Comes after the colours because, with a document, it reads the spot slots back and so has
    // the last word on them. The string stays ours and is freed below.
    put_SpotColorPath(path);
    SysFreeString(path);
}

HRESULT CtintscopeCtrl::SaveToStream(std::vector<uint8_t>* bytes)
{
    if (!bytes)
        return E_POINTER;
    *bytes = SaveStream(Current());
    return S_OK;
}

HRESULT CtintscopeCtrl::LoadFromStream(const uint8_t* data, size_t size)
{
    // Nothing is applied unless the stream could be read, so a failed load leaves the control as
    // it was.
    const std::optional<PersistedProps> p = LoadStream(data, size, Current());
    if (!p)
        return E_FAIL;
    Apply(*p);
    return S_OK;
}

PropertyBag CtintscopeCtrl::SaveToBag()
{
    return SaveBag(Current());
}

bool CtintscopeCtrl::LoadFromBag(const PropertyBag& bag)
{
    const std::optional<PersistedProps> p = LoadBag(bag, Current());
    if (!p)
        return false;
    Apply(*p);
    return true;
}

void CtintscopeCtrl::SetViewWidthFromFrame(int percent)
{
    // Stores the value directly: the change comes from the frame, and put_ViewWidth would send it
    // back there.
    viewWidth_ = static_cast<int16_t>(std::clamp(percent, 0, 100));
    modified_ = true;
}

void CtintscopeCtrl::SetDetailHeightFromFrame(int percent)
{
    detailHeight_ = static_cast<int16_t>(std::clamp(percent, 0, 100));
    modified_ = true;
}

QPoint CtintscopeCtrl::PanePosition(int pane) const
{
    if (pane < 0 || pane > 2)
        return {};
    // Pane 2 has its left at index 4 and its top at index 5.
    return {positions_[size_t(pane * 2)], positions_[size_t(pane * 2 + 1)]};
}

void CtintscopeCtrl::PaneMoved(int pane, const QPoint& position)
{
    if (pane < 0 || pane > 2)
        return;
    positions_[size_t(pane * 2)] = position.x();
    positions_[size_t(pane * 2 + 1)] = position.y();
}

void CtintscopeCtrl::ControlCommand(int id)
{
    switch (id) {
    case ID_VIEW:
        // Switching off the view when it is the only thing shown gives 0, which put_DisplayMode
        // turns into 1.
        put_DisplayMode(displayMode_ ^ kDmView);
        break;
    case ID_DETAIL:
        // Switching detail off goes to the view alone. Clearing just the kDmDetail bit would not
        // do, since put_DisplayMode sets it again while kDmDetail2 is on.
        put_DisplayMode(displayMode_ & kDmDetail ? kDmView : displayMode_ | kDmDetail);
        break;
    case ID_SPLIT_DETAIL:
        put_DisplayMode(displayMode_ & kDmDetail2 ? displayMode_ & ~kDmDetail2 : displayMode_ | kDmDetail | kDmDetail2);
        break;
    case ID_FULL:
    case ID_FIT_WIDTH:
    case ID_FIT_HEIGHT:
    case ID_BEST_FIT:
        // The four commands have consecutive ids in the order of the scale modes, so the distance
        // from ID_FULL is the mode, 0 to 3.
        put_ViewScaleMode(id - ID_FULL);
        break;
    case ID_NEGATE: {
        int16_t negate = 0;
        // Read through the getter so that the switch starts from the document's state when there
        // is one.
        get_Negate(&negate);
        put_Negate(negate ? kFalse : kTrue);
        break;
    }
    case ID_PROPERTIES:
        // A handler that has been set takes the place of the built-in property sheet.
        if (showProperties_)
            showProperties_();
        else
            ShowPropertySheet(static_cast<_Dtintscope*>(this), window_);
        break;
    default:
        break;
    }
}

bool CtintscopeCtrl::ControlChecked(int id) const
{
    switch (id) {
    case ID_VIEW: return displayMode_ & kDmView;
    case ID_DETAIL: return displayMode_ & kDmDetail;
    case ID_SPLIT_DETAIL: return displayMode_ & kDmDetail2;
    case ID_FULL:
    case ID_FIT_WIDTH:
    case ID_FIT_HEIGHT:
    // The same distance as in ControlCommand, so exactly the item of the present mode is checked.
    case ID_BEST_FIT: return viewScaleMode_ == id - ID_FULL;
    case ID_NEGATE: return doc_ ? doc_->Negate() : negate_;
    default: return false;
    }
}

}  // namespace vq::tintscope
