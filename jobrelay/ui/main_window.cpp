/*
 * Lays out the broker's window and runs its two buttons against the naming service, which is
 * created anew for each click. bind() and unbind() write their results to the log and leave the
 * list alone; rows change only when on_hint() is told of a binding. There the row index from
 * BoundNameRows doubles as the position of the tree item, so both must grow in the same order.
 */
#include "jobrelay/ui/main_window.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <unistd.h>

#include "jobrelay/jobrelay_lib.h"
#include "jobrelay/moniker_names.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/com/remote_object.h"

namespace vq::jobrelay::ui {

using namespace vq::platform;

namespace {

// 21: in-process, local or remote server.
constexpr uint32_t kServerContext = CLSCTX_SERVER;

// `item` goes into the name that is bound, `class_name` only into log lines.
struct Published {
    CLSID clsid;
    const char* item;
    const char* class_name;
};

constexpr Published kPublished[] = {
    {detail::jobrelay_guid(0xD4078B0F), "RipControllerShell", "CRipControllerShell"},
    {{0x4CD65235, 0x3396, 0x11D1, {0xAC, 0xD8, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}}, "RipConfig", "CRipConfig"},
};

std::string trimmed(std::string text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // A character that is not blank exists by now, so the second search cannot fail. For "  ab \n"
    // first is 2 and the last is 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string computer_name()
{
    // The buffer starts zeroed and its last byte is withheld from the call, so a host name cut
    // short still ends in a null. A failure yields an empty host.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Takes ownership of `text`: it is freed once its characters are copied, so the caller must not
// use or free it afterwards.
std::string take_text(BSTR text)
{
    std::string out = wide_to_ansi(bstr_view(text));
    SysFreeString(text);
    return out;
}

}  // namespace

MainWindow::MainWindow(Registry& registry, QWidget* parent) : QMainWindow(parent), registry_(registry)
{
    setWindowTitle(kWindowTitle);
    auto* toolbar = addToolBar("Standard");
    toolbar->hide();
    for (int i = 0; i < 4; ++i)
        statusBar()->addPermanentWidget(new QLabel(this));

    auto* view = new QWidget(this);
    auto* layout = new QVBoxLayout(view);
    auto* buttons = new QHBoxLayout;
    bind_ = new QPushButton("Bind", view);
    unbind_ = new QPushButton("Unbind", view);
    buttons->addWidget(bind_);
    buttons->addWidget(unbind_);
    buttons->addStretch();
    layout->addLayout(buttons);
    list_ = new QTreeWidget(view);
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({"Name", "Location", "Status"});
    list_->setColumnWidth(0, 200);
    list_->setColumnWidth(1, 150);
    list_->setColumnWidth(2, 150);
    layout->addWidget(list_, 2);
    log_ = new QPlainTextEdit(view);
    log_->setReadOnly(true);
    layout->addWidget(log_, 1);
    setCentralWidget(view);

    // The smallest frame that shows the buttons, a few rows and the log, in the units of
    // the window's font; it opens at that height and at most 520 pixels wide.
    const QFontMetrics metrics(font());
    const int unit_width = metrics.averageCharWidth();
    const int unit_height = metrics.height();
    const int bars = menuBar()->sizeHint().height() + style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // With characters 7 wide and 16 high and bars of 50 this is 28 * 7 - 25 = 171 by 16 * 50 / 8 +
    // 50 + 65 = 215. Multiplying before dividing keeps the fraction of 50 / 8.
    const QSize minimum(28 * unit_width - 25, unit_height * 50 / 8 + bars + 65);
    setMinimumSize(minimum);
    resize(std::min(std::max(width(), minimum.width()), 520), minimum.height());

    connect(bind_, &QPushButton::clicked, this, [this] { bind(); });
    connect(unbind_, &QPushButton::clicked, this, [this] { unbind(); });
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    int width = list_->viewport()->width();
    // The status column takes what the other two leave: 354 is their starting widths, 200 + 150,
    // plus 4. At 504 the result is exactly 150, so the width does not jump at the threshold; at
    // 600 it is 246. Columns the user has resized are not taken into account.
    list_->setColumnWidth(2, width >= 504 ? width - 354 : 150);
}

void MainWindow::on_hint(RegistryHint hint, const std::string& name)
{
    // An unbound name keeps its row and only its status changes.
    int index = rows_.set_status(name, hint == RegistryHint::Bound);
    if (index < 0)
        return;
    const BoundNameRows::Row& row = rows_.rows()[static_cast<size_t>(index)];
    QTreeWidgetItem* item = list_->topLevelItem(index);
    // No item at this index means the row was just appended. The new item goes to the end of the
    // tree, which owns it, and so lands on the same index; sorting the tree or adding items
    // elsewhere would break this match.
    if (!item)
        item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(row.name));
    item->setText(1, QString::fromStdString(row.location));
    item->setText(2, QString::fromStdString(row.status));
}

void MainWindow::log(const std::string& line)
{
    log_->appendPlainText(QString::fromStdString(line));
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// Only a missing naming service ends the run; an object that fails is logged and the next one is
// still tried.
void MainWindow::bind()
{
    ComPtr<INsAccess> access;
    if (failed(co_create_instance(CLSID_CNsAccess, nullptr, kServerContext, INsAccess::iid, access.put_void()))) {
        log("Unable to locate the name service");
        return;
    }
    const std::string host = computer_name();
    for (const Published& p : kPublished) {
        ComPtr<IDispatch> object;
        if (failed(co_create_instance(p.clsid, nullptr, kServerContext, IID_IDispatch, object.put_void()))) {
            log(std::string("Unable to create ") + p.class_name);
            continue;
        }
        ComPtr<IRemoteObject> remote;
        HRESULT hr = object->QueryInterface(IRemoteObject::iid, remote.put_void());
        if (failed(hr)) {
            log(std::string(p.class_name) + " query interface IRemoteObject failed: " + trimmed(hresult_text(hr)));
            continue;
        }
        // The bare item name stands when the object gives no class id.
        std::string name = p.item;
        BSTR clsid = nullptr;
        if (succeeded(remote->GetClassID(&clsid)))
            moniker_name_from_text(host, take_text(clsid).c_str(), p.item, &name);
        // The alias belongs to this function and is freed whether or not Bind succeeds; the log
        // line uses `name` instead.
        BSTR alias = bstr_from_ansi(name);
        ComPtr<IUnknown> node;
        hr = access->Bind(alias, object.get(), node.put());
        SysFreeString(alias);
        log((succeeded(hr) ? "Bound " : "Unable to bind ") + name);
    }
}

void MainWindow::unbind()
{
    ComPtr<INsAccess> access;
    if (failed(co_create_instance(CLSID_CNsAccess, nullptr, kServerContext, INsAccess::iid, access.put_void()))) {
        log("Unable to locate the name service");
        return;
    }
    for (const std::string& name : registry_.list()) {
        // The text may stand anywhere in the name, so "clsid:...!RipConfig" matches whoever bound
        // it, not just what bind() published.
        if (name.find("!Rip") == std::string::npos)
            continue;
        BSTR alias = bstr_from_ansi(name);
        HRESULT hr = access->Unbind(alias);
        SysFreeString(alias);
        log(succeeded(hr) ? name + " unbound" : "Unable to unbind " + name);
    }
}

void MainWindow::bring_to_front()
{
    // Setting and clearing the flag lifts the window above others without leaving it pinned there.
    // Qt hides a window when its flags change, so showNormal() has to come after; it also restores
    // a minimized window.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    showNormal();
    raise();
    activateWindow();
}

}  // namespace vq::jobrelay::ui
