// Test driver: tintscope_container GRAB.png FILES LETTERS
// A container as an outside program is one: it makes the control by its ProgID through the
// class registry, connects an event sink that prints each UpdateJobInfo, sets the layout
// (overview and one detail) by name, makes the control's window, calls OpenByFileLayer by
// name, and after the first complete paint writes the control's rendering to GRAB.png with
// a line "pane N: X Y W H" per pane (where its drawing starts in the grab). Exit 0 when
// every file opened, 1 when the control could not be made or a file did not open, 2 on bad
// arguments or when the grab cannot be written.
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <string>
#include <vector>

#include "dispatch_client.h"
#include "platform/com.h"
#include "tintscope/tintscope_lib.h"

namespace p = vq::platform;
namespace ts = vq::tintscope;
using ts::testing::CallByName;
using ts::testing::Value;

namespace {

int Run(const char* grabPath, const char* files, const char* letters)
{
    p::CLSID clsid{};
    p::ComPtr<p::IDispatch> control;
    p::HRESULT hr = p::clsid_from_progid(ts::kProgId, &clsid);
    if (p::succeeded(hr))
        hr = p::co_create_instance(clsid, nullptr, p::CLSCTX_INPROC_SERVER, p::IDispatch::iid, control.put_void());
    p::ComPtr<ts::IQtControl> embed;
    if (p::succeeded(hr))
        hr = control->QueryInterface(ts::IQtControl::iid, embed.put_void());
    if (p::failed(hr)) {
        std::fprintf(stderr, "tintscope_container: the control was not made: 0x%08X %s\n", unsigned(hr),
                     p::hresult_text(hr).c_str());
        return 1;
    }
    p::ComPtr<p::IConnectionPointContainer> points;
    p::ComPtr<p::IConnectionPoint> point;
    auto sink = p::make_com<ts::testing::JobInfoSink>([](const ts::testing::JobEvent& e) {
        std::printf("UpdateJobInfo name=\"%s\" view=%d width=%d height=%d xres=%.2f yres=%.2f\n", e.name.c_str(),
                    e.which, e.width, e.height, double(e.xRes), double(e.yRes));
        std::fflush(stdout);
    });
    uint32_t cookie = 0;
    if (p::succeeded(control->QueryInterface(p::IConnectionPointContainer::iid, points.put_void())) &&
        p::succeeded(points->FindConnectionPoint(ts::DIID__DtintscopeEvents, point.put())))
        point->Advise(static_cast<p::IDispatch*>(sink.get()), &cookie);

    CallByName(control.get(), "DisplayMode", p::DISPATCH_PROPERTYPUT, {Value(3)}, nullptr);
    CallByName(control.get(), "ViewWidth", p::DISPATCH_PROPERTYPUT, {Value(30)}, nullptr);

    QWidget container;
    container.resize(2000, 900);
    QWidget* window = nullptr;
    if (p::failed(embed->CreateControlWindow(&container, &window)) || !window) {
        std::fprintf(stderr, "tintscope_container: the control's window was not made\n");
        return 1;
    }
    window->setGeometry(container.rect());
    container.show();
    // Shown and laid out before the layers open, as a user's window is.
    QDeadlineTimer deadline(30000);
    while (!(container.windowHandle() && container.windowHandle()->isExposed()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();

    p::VARIANT result;
    p::VariantInit(&result);
    hr = CallByName(control.get(), "OpenByFileLayer", p::DISPATCH_METHOD, {Value(std::string(files)), Value(std::string(letters))}, &result);
    const bool opened = p::succeeded(hr) && result.vt == p::VT_BOOL && result.boolVal != 0;
    QApplication::processEvents();

    // Grabbing paints every pane once, completely.
    const QImage grab = window->grab().toImage();
    for (QWidget* pane : window->findChildren<QWidget*>()) {
        const QString name = pane->objectName();
        if (!name.startsWith("pane") || !pane->isVisible())
            continue;
        // The pane's drawing surface: the viewport of its scroll area.
        QWidget* viewport = pane->findChild<QWidget*>("qt_scrollarea_viewport");
        const QWidget* surface = viewport ? viewport : pane;
        const QPoint at = surface->mapTo(window, QPoint(0, 0));
        std::printf("pane %s: %d %d %d %d\n", name.mid(4).toUtf8().constData(), at.x(), at.y(), surface->width(),
                    surface->height());
    }
    if (point)
        point->Unadvise(cookie);
    if (!grab.save(grabPath, "PNG")) {
        std::fprintf(stderr, "tintscope_container: %s cannot be written\n", grabPath);
        return 2;
    }
    return opened ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tintscope_container GRAB.png FILES LETTERS\n");
        return 2;
    }
    QApplication app(argc, argv);
    p::co_initialize_ex(nullptr, p::COINIT_APARTMENTTHREADED);
    const int code = Run(argv[1], argv[2], argv[3]);
    p::co_uninitialize();
    return code;
}
