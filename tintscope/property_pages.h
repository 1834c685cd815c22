// The two property pages as the module serves them (IQtPropertyPage over the page
// widgets), and the sheet the control's "Properties" command shows with both.
#pragma once

#include <QPointer>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "tintscope/tintscope_lib.h"
#include "tintscope/ui/general_page.h"
#include "tintscope/ui/layer_page.h"

namespace vq::tintscope {

template <class Page>
class PropertyPageObject final : public platform::ObjectBase<PropertyPageObject<Page>, IQtPropertyPage> {
public:
    PropertyPageObject();
    ~PropertyPageObject() override;

    HRESULT SetObjects(uint32_t count, platform::IUnknown** objects) override;
    HRESULT GetPageInfo(BSTR* title) override;
    HRESULT Activate(QWidget* parent, QWidget** window) override;
    HRESULT Deactivate() override;
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;

    Page* Window() const { return page_.data(); }

private:
    platform::ComPtr<platform::IDispatch> control_;
    QPointer<Page> page_;
};

using GeneralPageObject = PropertyPageObject<CtintscopePropPage>;
using LayerPageObject = PropertyPageObject<CLayerPpg>;
extern template class PropertyPageObject<CtintscopePropPage>;
extern template class PropertyPageObject<CLayerPpg>;

// Runs the modal sheet of both pages on the control (through its IDispatch).
void ShowPropertySheet(platform::IDispatch* control, QWidget* parent);

}  // namespace vq::tintscope
