// The control made as a container makes it, driven through IDispatch by name, with an
// event sink that records UpdateJobInfo, and a plain QWidget container for its window.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "separation_fixture.h"
#include "tintscope/tintscope_ctrl.h"

namespace vq::tintscope::test {

namespace p = vq::platform;

struct JobEvent {
    std::string name;
    int which;
    int width;
    int height;
    float xRes;
    float yRes;
};

// A sink of _DtintscopeEvents.
class EventSink final : public p::ObjectBase<EventSink, p::IDispatch> {
public:
    p::IUnknown* find_interface(const p::IID& iid)
    {
        if (iid == DIID__DtintscopeEvents)
            return static_cast<p::IDispatch*>(this);
        return ObjectBase::find_interface(iid);
    }
    p::HRESULT GetTypeInfoCount(uint32_t*) override { return p::E_NOTIMPL; }
    p::HRESULT GetTypeInfo(uint32_t, p::LCID, p::ITypeInfo**) override { return p::E_NOTIMPL; }
    p::HRESULT GetIDsOfNames(const p::IID&, p::OLECHAR**, uint32_t, p::LCID, p::DISPID*) override
    {
        return p::E_NOTIMPL;
    }
    p::HRESULT Invoke(p::DISPID member, const p::IID&, p::LCID, uint16_t, p::DISPPARAMS* params, p::VARIANT*,
                      p::EXCEPINFO*, uint32_t*) override
    {
        if (member != kDispidUpdateJobInfo || !params || params->cArgs != 6)
            return p::DISP_E_MEMBERNOTFOUND;
        const p::VARIANT* a = params->rgvarg;
        EXPECT_EQ(a[5].vt, p::VT_BSTR);
        EXPECT_EQ(a[4].vt, p::VT_I4);
        EXPECT_EQ(a[3].vt, p::VT_I4);
        EXPECT_EQ(a[2].vt, p::VT_I4);
        EXPECT_EQ(a[1].vt, p::VT_R4);
        EXPECT_EQ(a[0].vt, p::VT_R4);
        events.push_back({p::wide_to_ansi(p::bstr_view(a[5].bstrVal)), a[4].lVal, a[3].lVal, a[2].lVal, a[1].fltVal,
                          a[0].fltVal});
        return p::S_OK;
    }
    std::vector<JobEvent> events;
};

// A VARIANT argument.
inline p::VARIANT Long(int32_t v)
{
    p::VARIANT a;
    p::VariantInit(&a);
    a.vt = p::VT_I4;
    a.lVal = v;
    return a;
}
inline p::VARIANT Text(const std::string& v)
{
    p::VARIANT a;
    p::VariantInit(&a);
    a.vt = p::VT_BSTR;
    a.bstrVal = p::bstr_from_ansi(v);
    return a;
}

class ControlTest : public SeparationTest {
protected:
    void SetUp() override
    {
        SeparationTest::SetUp();
        control = p::make_com<CtintscopeCtrl>();
        ASSERT_EQ(control->QueryInterface(p::IDispatch::iid, dispatch.put_void()), p::S_OK);
    }
    void TearDown() override
    {
        container.reset();
        dispatch = nullptr;
        control = nullptr;
        SeparationTest::TearDown();
    }

    // The control's window in a plain container of the given size.
    QWidget* Embed(QSize size = {640, 480})
    {
        container = std::make_unique<QWidget>();
        container->resize(size);
        QWidget* window = nullptr;
        EXPECT_EQ(control->CreateControlWindow(container.get(), &window), p::S_OK);
        window->setGeometry(QRect(QPoint(0, 0), size));
        container->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(container.get()));
        return window;
    }

    void Advise()
    {
        sink = p::make_com<EventSink>();
        p::ComPtr<p::IConnectionPointContainer> points;
        ASSERT_EQ(control->QueryInterface(p::IConnectionPointContainer::iid, points.put_void()), p::S_OK);
        p::ComPtr<p::IConnectionPoint> point;
        ASSERT_EQ(points->FindConnectionPoint(DIID__DtintscopeEvents, point.put()), p::S_OK);
        uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<p::IDispatch*>(sink.get()), &cookie), p::S_OK);
    }

    // A member called by name; arguments in declaration order (this takes them).
    p::HRESULT Call(const std::string& name, uint16_t flags, std::vector<p::VARIANT> args, p::VARIANT* result = nullptr,
                    p::EXCEPINFO* exception = nullptr)
    {
        std::u16string wide = p::ansi_to_wide(name);
        p::OLECHAR* names[] = {wide.data()};
        p::DISPID id = 0;
        const p::HRESULT found = dispatch->GetIDsOfNames(p::IID{}, names, 1, 0, &id);
        if (p::failed(found))
            return found;
        std::vector<p::VARIANT> reversed(args.rbegin(), args.rend());
        p::DISPID put = p::DISPID_PROPERTYPUT;
        p::DISPPARAMS params{reversed.data(), flags == p::DISPATCH_PROPERTYPUT ? &put : nullptr,
                             uint32_t(reversed.size()), flags == p::DISPATCH_PROPERTYPUT ? 1u : 0u};
        const p::HRESULT hr = dispatch->Invoke(id, p::IID{}, 0, flags, &params, result, exception, nullptr);
        for (p::VARIANT& a : reversed)
            p::VariantClear(&a);
        return hr;
    }
    void Put(const std::string& name, p::VARIANT value)
    {
        EXPECT_EQ(Call(name, p::DISPATCH_PROPERTYPUT, {value}), p::S_OK) << name;
    }
    int32_t GetLong(const std::string& name)
    {
        p::VARIANT r;
        p::VariantInit(&r);
        EXPECT_EQ(Call(name, p::DISPATCH_PROPERTYGET, {}, &r), p::S_OK) << name;
        p::VARIANT l;
        p::VariantInit(&l);
        EXPECT_EQ(p::VariantChangeType(&l, &r, 0, p::VT_I4), p::S_OK);
        p::VariantClear(&r);
        return l.lVal;
    }
    std::string GetText(const std::string& name, std::vector<p::VARIANT> args = {})
    {
        p::VARIANT r;
        p::VariantInit(&r);
        const uint16_t flags = args.empty() ? p::DISPATCH_PROPERTYGET : p::DISPATCH_METHOD;
        EXPECT_EQ(Call(name, flags, std::move(args), &r), p::S_OK) << name;
        std::string text = r.vt == p::VT_BSTR ? p::wide_to_ansi(p::bstr_view(r.bstrVal)) : "";
        p::VariantClear(&r);
        return text;
    }
    int32_t Method(const std::string& name, std::vector<p::VARIANT> args)
    {
        p::VARIANT r;
        p::VariantInit(&r);
        EXPECT_EQ(Call(name, p::DISPATCH_METHOD, std::move(args), &r), p::S_OK) << name;
        p::VARIANT l;
        p::VariantInit(&l);
        if (r.vt != p::VT_EMPTY) {
            EXPECT_EQ(p::VariantChangeType(&l, &r, 0, p::VT_I4), p::S_OK);
        }
        p::VariantClear(&r);
        return l.lVal;
    }

    // A 1-bit plate with a reduced view of its own, in the folder.
    fs::path PlateWithView(const std::string& name, const std::string& color, const Plate& plate, const Plate& view)
    {
        FileOptions o;
        o.colorName = color;
        o.pageName = "1. Job(" + color + ")";
        return Write(name, plate, o, &view);
    }

    p::ComPtr<CtintscopeCtrl> control;
    p::ComPtr<p::IDispatch> dispatch;
    p::ComPtr<EventSink> sink;
    std::unique_ptr<QWidget> container;
};

}  // namespace vq::tintscope::test
