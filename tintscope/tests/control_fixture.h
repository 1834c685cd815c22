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
#include "dispatch_client.h"
#include "separation_fixture.h"
#include "tintscope/tintscope_ctrl.h"

namespace vq::tintscope::test {

namespace p = vq::platform;

using testing::JobEvent;

inline p::VARIANT Long(int32_t v)
{
    return testing::Value(v);
}
inline p::VARIANT Text(const std::string& v)
{
    return testing::Value(v);
}

// A sink that keeps what it was told.
struct EventLog {
    std::vector<JobEvent> events;
};

// One fresh control per test, held through two interfaces: `control` for direct calls and
// `dispatch` for calls by name. It starts without a window or a sink; a test that needs them calls
// Embed or Advise first.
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
        // The host widget goes while the control is still referenced; the base fixture is torn
        // down last, after the references are dropped.
        container.reset();
        events = nullptr;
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
        // The container has no layout, so the control's window has to be sized by hand to fill it.
        window->setGeometry(QRect(QPoint(0, 0), size));
        container->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(container.get()));
        return window;
    }

    // Events fired before this call are not recorded, so call it ahead of the action under test.
    // The lambda holds its own reference to the log, which therefore lives as long as the sink
    // does.
    void Advise()
    {
        sink = std::make_shared<EventLog>();
        events = p::make_com<testing::JobInfoSink>([log = sink](const JobEvent& e) { log->events.push_back(e); });
        p::ComPtr<p::IConnectionPointContainer> points;
        ASSERT_EQ(control->QueryInterface(p::IConnectionPointContainer::iid, points.put_void()), p::S_OK);
        p::ComPtr<p::IConnectionPoint> point;
        ASSERT_EQ(points->FindConnectionPoint(DIID__DtintscopeEvents, point.put()), p::S_OK);
        uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<p::IDispatch*>(events.get()), &cookie), p::S_OK);
    }

    // A member called by name; arguments in declaration order (this takes them).
    p::HRESULT Call(const std::string& name, uint16_t flags, std::vector<p::VARIANT> args, p::VARIANT* result = nullptr,
                    p::EXCEPINFO* exception = nullptr)
    {
        return testing::CallByName(dispatch.get(), name, flags, std::move(args), result, exception);
    }
    void Put(const std::string& name, p::VARIANT value)
    {
        EXPECT_EQ(Call(name, p::DISPATCH_PROPERTYPUT, {value}), p::S_OK) << name;
    }
    // Converts whatever integer type the property returns to VT_I4, so 16-bit, boolean and 32-bit
    // members compare alike. A true boolean reads as -1, not 1.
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
    // The argument list chooses the kind of call: empty means a property read, anything else a
    // method call. A result that is not a string gives "".
    std::string GetText(const std::string& name, std::vector<p::VARIANT> args = {})
    {
        p::VARIANT r;
        p::VariantInit(&r);
        const uint16_t flags = args.empty() ? p::DISPATCH_PROPERTYGET : p::DISPATCH_METHOD;
        EXPECT_EQ(Call(name, flags, std::move(args), &r), p::S_OK) << name;
        std::string text = r.vt == p::VT_BSTR ? p::wide_to_ansi(p::bstr_view(r.bstrVal)) : "";
        // Frees the returned string, which is possible here because `text` already holds a
        // converted copy.
        p::VariantClear(&r);
        return text;
    }
    // Like GetLong but for methods: a method that answers TRUE gives -1.
    int32_t Method(const std::string& name, std::vector<p::VARIANT> args)
    {
        p::VARIANT r;
        p::VariantInit(&r);
        EXPECT_EQ(Call(name, p::DISPATCH_METHOD, std::move(args), &r), p::S_OK) << name;
        p::VARIANT l;
        p::VariantInit(&l);
        // A method without a return value leaves the result empty, so there is nothing to convert.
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
        // For "Black" this gives "1. Job(Black)"; the event test expects the job name "Job" from
        // it.
        o.pageName = "1. Job(" + color + ")";
        return Write(name, plate, o, &view);
    }

    p::ComPtr<CtintscopeCtrl> control;
    p::ComPtr<p::IDispatch> dispatch;
    // Null until Advise, as is `events`; tests read the recorded calls through it.
    std::shared_ptr<EventLog> sink;
    p::ComPtr<testing::JobInfoSink> events;
    std::unique_ptr<QWidget> container;
};

}  // namespace vq::tintscope::test
