/*
 * Serves a page widget through the IQtPropertyPage calls and shows both pages together in a modal
 * sheet. SetObjects must supply a control before Activate, which creates and loads the widget;
 * IsPageDirty and Apply then work on it until Deactivate deletes it. The template's members are
 * defined here, so the two explicit instantiations supply them to the rest of the program.
 */
#include "tintscope/property_pages.h"

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/hresult.h"
#include "tintscope/texts.h"

namespace vq::tintscope {

using namespace vq::platform;

template <class Page>
PropertyPageObject<Page>::PropertyPageObject()
{
    module_lock();
}

template <class Page>
PropertyPageObject<Page>::~PropertyPageObject()
{
    // The QPointer turns null if the parent has already destroyed the widget, and deleting null
    // does nothing.
    delete page_.data();
    module_unlock();
}

template <class Page>
HRESULT PropertyPageObject<Page>::SetObjects(uint32_t count, IUnknown** objects)
{
    if (count == 0) {
        control_ = nullptr;
        return S_OK;
    }
    if (!objects || !objects[0])
        return E_POINTER;
    // The query goes into a local pointer, so a failure leaves the earlier control_ in place.
    // Objects after the first are ignored.
    ComPtr<IDispatch> control;
    const HRESULT hr = objects[0]->QueryInterface(IDispatch::iid, control.put_void());
    if (failed(hr))
        return hr;
    control_ = std::move(control);
    return S_OK;
}

template <class Page>
HRESULT PropertyPageObject<Page>::GetPageInfo(BSTR* title)
{
    if (!title)
        return E_POINTER;
    *title = bstr_from_ansi(LoadText(std::is_same_v<Page, CLayerPpg> ? IDS_LAYER_CAPTION : IDS_GENERAL_CAPTION));
    return S_OK;
}

template <class Page>
HRESULT PropertyPageObject<Page>::Activate(QWidget* parent, QWidget** window)
{
    if (!window)
        return E_POINTER;
    *window = nullptr;
    // One widget at a time: a second Activate is refused until Deactivate has run.
    if (!control_ || page_)
        return E_UNEXPECTED;
    page_ = new Page(control_.get(), parent);
    page_->Load();
    *window = page_.data();
    return S_OK;
}

template <class Page>
HRESULT PropertyPageObject<Page>::Deactivate()
{
    // Deleting the widget also clears the QPointer, which lets Activate run again.
    delete page_.data();
    return S_OK;
}

template <class Page>
HRESULT PropertyPageObject<Page>::IsPageDirty()
{
    return page_ && page_->IsDirty() ? S_OK : S_FALSE;
}

template <class Page>
HRESULT PropertyPageObject<Page>::Apply()
{
    if (!page_ || !page_->IsDirty())
        return S_OK;
    return page_->Apply() ? S_OK : E_FAIL;
}

template class PropertyPageObject<CtintscopePropPage>;
template class PropertyPageObject<CLayerPpg>;

void ShowPropertySheet(IDispatch* control, QWidget* parent)
{
    auto* general = new CtintscopePropPage(control, nullptr);
    auto* layer = new CLayerPpg(control, nullptr);
    general->Load();
    layer->Load();
    PropertySheet sheet({general, layer}, parent);
    sheet.exec();
}

}  // namespace vq::tintscope
