/*
 * Builds a window with one line per stage of a job and turns messages into changes of its texts,
 * bars and colours. Each message enters through OnMessage, where some kinds are handled at any
 * time, some only while the window is marked visible and the rest only while an input is active. A
 * stage's state label and its bar share one grid cell, so handlers hide one as they show the
 * other. Trapping progress comes from a polling thread that posts back into OnMessage; it has to
 * be joined before the message target is destroyed.
 */
#include "shell/frame/rip_status_wnd.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/qt/qt_message_loop.h"
#include "shell/base/guarded_target.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/base/spot_color.h"
#include "shell/widgets/color_progress_ctrl.h"
#include "shell/widgets/dialog_data.h"
#include "shell/widgets/dialog_units.h"
#include "shell/interp/interp_host.h"

namespace vq::shell::ui {

namespace {

// The window's strings.
const QString kKBytes = QStringLiteral("%1 KBytes");  // 33104
const QString kIdle = QStringLiteral("Idle");  // 33105
const QString kNone = QStringLiteral("None");  // 33106
const QString kDisabled = QStringLiteral("Disabled");
const QString kResetting = QStringLiteral("Resetting");
const QString kClosing = QStringLiteral("Closing");

constexpr const char* kVisibleValue = "Rip Status Window";
constexpr const char* kPlacementSection = "window";
constexpr const char* kPlacementName = "Rip Status Progress";

// What the trapping poller posts to the window.
constexpr uint32_t WM_TRAP_SHOW = platform::WM_USER + 130;  // hide the state, bar at 0
constexpr uint32_t WM_TRAP_POS = platform::WM_USER + 131;  // wParam: percentage
constexpr uint32_t WM_TRAP_HIDE = platform::WM_USER + 132;  // hide the bar, show the state

// The waits between two looks in Poll: the slow one while no trapping shows, the fast one while
// its bar is up.
constexpr uint32_t kTrapSlow = 400;
constexpr uint32_t kTrapFast = 50;

// A COLORREF keeps red in its lowest byte and blue in its third, so 0xFF0000 is blue and the
// 0xFFFF00 used for cyan further down is blue plus green.
constexpr COLORREF kTextBlue = 0xFF0000;
constexpr COLORREF kGray = 0x999999;

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Flips the 24 colour bits; the mask clears the top byte, which ~ would otherwise set. Yellow,
// 0x00FFFF, becomes blue, 0xFF0000.
COLORREF Inverse(COLORREF c)
{
    return ~c & 0xFFFFFF;
}

QLabel* Label(QWidget* parent, int id, const QString& text, bool centred = false)
{
    auto* label = Named(new QLabel(text, parent), id);
    if (centred)
        label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// The order of construction matters: widgets, bars and timers exist before target_ is made,
// because OnMessage uses them, and the saved visibility and position are applied last.
CRipStatusWnd::CRipStatusWnd(CRipStatusShared& shared, CUiClock& clock)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      shared_(shared),
      clock_(clock)
{
    setObjectName(QString::number(IDD_RIP_STATUS));
    setWindowTitle(QStringLiteral("VAV3 Status"));
    // Thousands grouped as the locale groups them.
    locale_.setNumberOptions(locale_.numberOptions() & ~QLocale::OmitGroupSeparator);

    auto* outer = new QVBoxLayout(this);
    auto* processing = Named(new QGroupBox(QStringLiteral("Processing"), this), IDC_RS_PROCESSING);
    auto* grid = new QGridLayout(processing);
    jobName_ = Label(processing, IDC_RS_INPUT_JOB_NAME, QStringLiteral("Input Job Name"), true);
    grid->addWidget(jobName_, 0, 0, 1, 2);
    grid->addWidget(Label(processing, IDC_RS_SETUP_LABEL, QStringLiteral("Setup:")), 1, 0);
    setup_ = Label(processing, IDC_RS_SETUP, kNone);
    grid->addWidget(setup_, 1, 1);
    inputType_ = Label(processing, IDC_RS_INPUT_TYPE, QStringLiteral("Input Type"), true);
    grid->addWidget(inputType_, 2, 0, 1, 2);
    // Adds one row with the label in column 0 and both the state and the bar in column 1, on top
    // of each other. The bar starts hidden, so the row first reads "Idle". State and bar go back
    // through the reference parameters; the label is the result, which the trapping and rendering
    // rows keep so that they can be greyed.
    auto line = [&](int row, int labelId, const char* label, int stateId, int barId, QLabel*& state,
                    CColorProgressCtrl*& bar) {
        QLabel* l = Label(processing, labelId, QString::fromLatin1(label));
        grid->addWidget(l, row, 0);
        state = Label(processing, stateId, kIdle);
        bar = Named(new CColorProgressCtrl(processing), barId);
        bar->setMinimumHeight(14);
        bar->hide();
        grid->addWidget(state, row, 1);
        grid->addWidget(bar, row, 1);
        return l;
    };
    line(3, IDC_RS_READING_LABEL, "Reading:", IDC_RS_READING, IDC_RS_READING_BAR, readingState_, readingBar_);
    line(4, IDC_RS_INTERPRETING_LABEL, "Interpreting:", IDC_RS_INTERPRETING, IDC_RS_INTERPRETING_BAR,
         interpretingState_, interpretingBar_);
    trappingLabel_ = line(5, IDC_RS_TRAPPING_LABEL, "Trapping:", IDC_RS_TRAPPING, IDC_RS_TRAPPING_BAR,
                          trappingState_, trappingBar_);
    renderingLabel_ = line(6, IDC_RS_RENDERING_LABEL, "Rendering:", IDC_RS_RENDERING, IDC_RS_RENDERING_BAR,
                           renderingState_, renderingBar_);
    outer->addWidget(processing);

    auto* output = Named(new QGroupBox(QStringLiteral("Output"), this), IDC_RS_OUTPUT);
    auto* outGrid = new QGridLayout(output);
    outputName_ = Label(output, IDC_RS_OUTPUT_JOB_NAME, QStringLiteral("Output Job Name"), true);
    outGrid->addWidget(outputName_, 0, 0, 1, 2);
    outGrid->addWidget(Label(output, IDC_RS_DEVICE_LABEL, QStringLiteral("Device:")), 1, 0);
    device_ = Label(output, IDC_RS_DEVICE, QStringLiteral("Device Name"));
    outputState_ = Label(output, IDC_RS_OUTPUT_STATE, kIdle);
    outputBar_ = Named(new CColorProgressCtrl(output), IDC_RS_OUTPUT_BAR);
    outputBar_->setMinimumHeight(14);
    outGrid->addWidget(device_, 1, 1);
    outGrid->addWidget(outputState_, 2, 1);
    outGrid->addWidget(outputBar_, 2, 1);
    outer->addWidget(output);
    for (QWidget* hidden : {static_cast<QWidget*>(jobName_), static_cast<QWidget*>(inputType_),
                            static_cast<QWidget*>(outputName_), static_cast<QWidget*>(device_),
                            static_cast<QWidget*>(outputBar_)})
        hidden->hide();
    // Lines come and go in place: the rows never move, whatever is shown.
    for (QWidget* kept : processing->findChildren<QWidget*>() + output->findChildren<QWidget*>()) {
        // Has to happen before sizeHint() is taken below, so that the window's size also counts
        // the widgets that are hidden at the start.
        QSizePolicy policy = kept->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        kept->setSizePolicy(policy);
    }
    resize(DialogUnits(this, 0, 0, 192, 151).size().expandedTo(sizeHint()));
    // Smaller, its lines would run into each other.
    setMinimumSize(size());

    // The interpreting bar is left out: it has no percentage to show and is set up below as a
    // moving snake.
    for (CColorProgressCtrl* bar : {readingBar_, trappingBar_, renderingBar_, outputBar_}) {
        bar->SetRange(0, 100);
        bar->SetPos(0);
        bar->SetStep(2);
        bar->SetBarColor(GetSysColor(COLOR_HIGHLIGHT));
        bar->SetTextFormat(QStringLiteral("%d%%"), PBS_SHOW_PERCENT);
    }
    // Taken before any page puts its own text colours on a bar, so that SetBarColors and the dark
    // separations can go back to them.
    defaultOnBar_ = renderingBar_->GetTextColorOnBar();
    defaultOffBar_ = renderingBar_->GetTextColorOffBar();
    interpretingBar_->SetRange(0, 100);
    SetBusyColors();
    interpretingBar_->SetBevelAroundBar(0);
    interpretingBar_->ModifyStyle(0, PBS_SNAKE | PBS_STRETCH_GRADIENT);
    interpretingBar_->SetSnakeLength(100);
    interpretingBar_->SetStep(10);

    // A tick moves the snake by its step of 10, so ten ticks cover its range of 100. Nothing moves
    // until a handler for an interpreted job starts the timer.
    interpretingTimer_ = clock_.CreateTimer([this] { interpretingBar_->StepIt(); });
    // Stops itself on its first tick and so works as a one-shot: it keeps a filled reading bar up
    // for a moment after OnInputEnd, then puts the state text back.
    readingHold_ = clock_.CreateTimer([this] {
        readingHold_->Stop();
        readingBar_->hide();
        readingState_->show();
    });
    platform::MessageLoop* loop = platform::MessageLoop::current();
    if (!loop) {
        // A thread without a loop of its own gets one over its Qt event loop.
        ownLoop_ = std::make_unique<platform::QtMessageLoop>();
        loop = ownLoop_.get();
    }
    // Tied to the loop chosen above, which is how posts from the polling thread turn into
    // OnMessage calls that may touch widgets.
    target_ = std::make_unique<platform::MessageTarget>(
        *loop, GuardedTarget::Answering([this](platform::Message& m) { return OnMessage(m); }));

    int visible = 1;
    ShellRegGetBool(nullptr, kVisibleValue, visible, 1);
    visible_ = visible != 0;
    int32_t left = 0, top = 0;
    // Both coordinates must have been stored; with only one of them the window is not moved.
    if (ShellRegLoadPlacement(kPlacementSection, kPlacementName, &left, &top, nullptr, nullptr) ==
        (PLACEMENT_LEFT | PLACEMENT_TOP))
        move(left, top);
    if (visible_)
        show();
}

CRipStatusWnd::~CRipStatusWnd()
{
    // The position of a maximised or minimised window is not the one it returns to, so the normal
    // geometry is saved instead.
    const QPoint corner = (isMaximized() || isMinimized()) ? normalGeometry().topLeft() : pos();
    const int32_t left = corner.x(), top = corner.y();
    ShellRegSaveRect(kPlacementSection, kPlacementName, &left, &top, nullptr, nullptr);
    ShellRegSetDWord(nullptr, kVisibleValue, visible_ ? 1 : 0);
    // Poll posts through target_, so its thread is joined before target_ is reset. The timers are
    // stopped because their callbacks use the bars and labels.
    StopPoller();
    interpretingTimer_->Stop();
    readingHold_->Stop();
    target_.reset();
}

// Finds a control by its id written in decimal as the object name, for example "586"; the result
// is null when no child has that name.
QWidget* CRipStatusWnd::Control(int id) const
{
    return findChild<QWidget*>(QString::number(id));
}

// The same lookup narrowed by type: the id of a label gives null here.
CColorProgressCtrl* CRipStatusWnd::Bar(int id) const
{
    return findChild<CColorProgressCtrl*>(QString::number(id));
}

// Kept apart from the constructor so that changeEvent can build the gradient again from a new
// highlight colour.
void CRipStatusWnd::SetBusyColors()
{
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    interpretingBar_->OnSetBkColor(highlight);
    interpretingBar_->SetColors({highlight, RGB(255, 255, 255), highlight});
}

// Clears a bar before showing it, so that the fill of an earlier page is not seen. Callers hide
// the matching state label themselves.
void CRipStatusWnd::ShowBarAtZero(CColorProgressCtrl* bar)
{
    // The next percentage shows whatever it is.
    bar->SetPercent(0, 1);
    bar->SetPos(0);
    bar->show();
}

void CRipStatusWnd::EnableTrappingLine(bool enable)
{
    trappingLabel_->setEnabled(enable);
    trappingState_->setEnabled(enable);
}

// The order of the three switches is the rule: a message belongs in the first one that matches the
// conditions it needs. One that fails a gate is dropped, not kept, so a window shown in the middle
// of a job catches up only through later messages. The result is 0 on each path.
intptr_t CRipStatusWnd::OnMessage(platform::Message& m)
{
    // Handled even while hidden.
    switch (m.id) {
    case WM_RIPSTATUS_ENABLE_TRAPPING:
        trappingAvailable_ = m.wparam != 0;
        // Only switching off changes the line here. Switching on waits for OnTrapping,
        // ShowRendering or OnJobEnd, which know whether the line should be live.
        if (!trappingAvailable_)
            EnableTrappingLine(false);
        return 0;
    case WM_RIPSTATUS_TOGGLE:
        OnToggle();
        return 0;
    case WM_RIPSTATUS_OUTPUT_DISABLED:
        outputDisabled_ = m.wparam != 0;
        outputState_->setText(outputDisabled_ ? kDisabled : kIdle);
        return 0;
    case WM_RIPSTATUS_STOPPING:
        ShowStopping();
        return 0;
    case WM_RIPSTATUS_UPDATE_CMD:
        // The action itself travels as a pointer in lparam. Its check mark follows what is on the
        // screen, not visible_.
        if (auto* action = reinterpret_cast<QAction*>(m.lparam)) {
            action->setCheckable(true);
            action->setChecked(isVisible());
        }
        return 0;
    // Poll posts these as show, positions, hide. They come before the visibility gate so that a
    // bar put up before the window was hidden is still taken down.
    case WM_TRAP_SHOW:
        trappingState_->hide();
        ShowBarAtZero(trappingBar_);
        return 0;
    case WM_TRAP_POS:
        trappingBar_->SetPos(static_cast<int>(m.wparam));
        return 0;
    case WM_TRAP_HIDE:
        trappingBar_->hide();
        trappingState_->show();
        return 0;
    default:
        break;
    }
    if (!visible_)
        return 0;
    switch (m.id) {
    case WM_RIPSTATUS_RESET:
        OnReset();
        return 0;
    case WM_RIPSTATUS_TRAPPING:
        if (trappingAvailable_)
            OnTrapping(m.wparam != 0);
        return 0;
    case WM_RIPSTATUS_ENABLE_RENDERING:
        renderingLabel_->setEnabled(m.wparam != 0);
        renderingState_->setEnabled(m.wparam != 0);
        return 0;
    case WM_RIPSTATUS_OUTPUT_BEGIN:
        OnOutputBegin();
        return 0;
    case WM_RIPSTATUS_OUTPUT_PROGRESS:
        outputBar_->SetPercent(static_cast<uint32_t>(m.wparam), static_cast<uint32_t>(m.lparam));
        return 0;
    case WM_RIPSTATUS_OUTPUT_END:
        outputName_->hide();
        device_->hide();
        outputBar_->hide();
        outputState_->show();
        return 0;
    case WM_RIPSTATUS_JOB_END:
        OnJobEnd();
        return 0;
    default:
        break;
    }
    if (!shared_.Get().inputActive)
        return 0;
    switch (m.id) {
    case WM_RIPSTATUS_INPUT_NAME:
        jobName_->setText(Text(shared_.Get().inputJobName));
        return 0;
    case WM_RIPSTATUS_INPUT_BEGIN:
        OnInputBegin();
        return 0;
    case WM_RIPSTATUS_INPUT_PROGRESS:
        OnInputProgress(static_cast<uint32_t>(m.wparam), static_cast<uint32_t>(m.lparam));
        return 0;
    case WM_RIPSTATUS_INPUT_PERCENT:
        // Kept besides being shown, because OnInputEnd decides by it how the bar goes away.
        readingPercent_ = static_cast<int>(m.wparam);
        readingBar_->SetPos(readingPercent_);
        return 0;
    case WM_RIPSTATUS_INPUT_END:
        OnInputEnd();
        return 0;
    case WM_RIPSTATUS_RENDER_BEGIN: {
        // Both texts travel as raw pointers, which must stay valid until this handler runs.
        // OnRenderBegin gets them as std::string, so a page that has to wait can outlive the
        // message; null counts as empty text.
        const char* page = reinterpret_cast<const char*>(m.wparam);
        const char* separation = reinterpret_cast<const char*>(m.lparam);
        OnRenderBegin(page ? page : "", separation ? separation : "");
        return 0;
    }
    case WM_RIPSTATUS_RENDER_PROGRESS:
        renderingBar_->SetPercent(static_cast<uint32_t>(m.wparam), static_cast<uint32_t>(m.lparam));
        return 0;
    case WM_RIPSTATUS_RENDER_END:
        OnRenderEnd();
        return 0;
    default:
        return 0;
    }
}

void CRipStatusWnd::OnReset()
{
    setup_->setText(kNone);
    jobName_->hide();
    inputType_->hide();
    StopPoller();
    // A hold that is still running would fire later and hide the bar of a following input.
    readingHold_->Stop();
    for (auto [bar, state] : {std::pair{readingBar_, readingState_}, std::pair{renderingBar_, renderingState_},
                              std::pair{trappingBar_, trappingState_}, std::pair{interpretingBar_, interpretingState_}}) {
        bar->hide();
        state->show();
    }
    outputState_->show();
    device_->hide();
}

void CRipStatusWnd::ShowStopping()
{
    switch (shared_.Get().stopping) {
    case RipStopping::kResetting:
        interpretingState_->setText(kResetting);
        break;
    case RipStopping::kClosing:
        interpretingState_->setText(kClosing);
        break;
    case RipStopping::kNone:
        interpretingState_->setText(kIdle);
        break;
    }
}

// Trapping is taken up for a new input or when no poller exists; with one already running,
// StartPoller changes nothing and only the line is enabled. Switching off just clears trappingOn_,
// which ShowRendering uses to grey the line, while the poller goes on until StopPoller.
void CRipStatusWnd::OnTrapping(bool on)
{
    trappingOn_ = on;
    if (on && (inputBegun_ || !IsPollerRunning())) {
        EnableTrappingLine(true);
        StartPoller();
    }
    inputBegun_ = false;
}

void CRipStatusWnd::OnInputBegin()
{
    const RipStatusTexts texts = shared_.Get();
    lastDisplayTick_ = clock_.GetTickCount();
    // Without a given size the bytes are added up here from zero and shown as text; with one, the
    // bar shows a percentage instead.
    if (!texts.inputSizeGiven)
        bytesRead_ = 0;
    // The previous input may still be in its hold, and that tick would hide the bar shown below.
    readingHold_->Stop();
    inputType_->setText(Text(texts.inputTypeText));
    inputType_->show();
    jobName_->setText(Text(texts.inputJobName));
    jobName_->show();
    setup_->setText(Text(texts.setupName));
    if (texts.inputSizeGiven) {
        readingState_->hide();
        ShowBarAtZero(readingBar_);
    }
    if (texts.jobInterpreted) {
        interpretingState_->hide();
        ShowBarAtZero(interpretingBar_);
        interpretingTimer_->Start(200);
    }
    inputBegun_ = true;
}

// The meaning of bytes depends on the input: with a given size it is the count so far out of
// total, without one it is what was read since the last message and is added up.
void CRipStatusWnd::OnInputProgress(uint32_t bytes, uint32_t total)
{
    if (shared_.Get().inputSizeGiven) {
        // The product needs 64 bits: 50,000,000 bytes times 100 is 5,000,000,000, past the 32-bit
        // range. Out of 80,000,000 that gives 62, rounded down. A total of 0 is divided as 1.
        readingPercent_ = static_cast<int>(uint64_t(bytes) * 100 / std::max<uint32_t>(total, 1));
        readingBar_->SetPercent(bytes, total);
        return;
    }
    bytesRead_ += bytes;
    const uint32_t now = clock_.GetTickCount();
    if (now < lastDisplayTick_) {
        // The tick count wrapped: start timing the display again.
        lastDisplayTick_ = now;
        return;
    }
    // The text changes at most once in 500 ticks. Bytes that arrive in between are already in
    // bytesRead_, so the next display includes them.
    if (now - lastDisplayTick_ < 500)
        return;
    // Rounded down to whole kilobytes: 2,500,000 bytes give 2441, which a US English locale shows
    // as "2,441 KBytes". Values up to 1000 are written as plain digits.
    const uint64_t kilobytes = bytesRead_ / 1024;
    const QString number =
        kilobytes > 1000 ? locale_.toString(static_cast<qulonglong>(kilobytes)) : QString::number(kilobytes);
    readingState_->setText(kKBytes.arg(number));
    lastDisplayTick_ = now;
}

void CRipStatusWnd::OnInputEnd()
{
    if (!shared_.Get().inputSizeGiven) {
        readingState_->setText(kIdle);
        return;
    }
    // From 96 on, the bar is filled to 100 and stays up for the hold, so a finished read looks
    // finished. At 95 or less it goes at once.
    if (readingPercent_ > 95) {
        readingBar_->SetPos(100);
        readingHold_->Start(200);
        return;
    }
    readingBar_->hide();
    readingState_->show();
}

// Renderings can overlap, but there is one line for them. The first is shown at once; a later one
// only replaces the pending pair. If B begins while A runs, the count is 2 and B waits; when A
// ends, the count is 1 and B is shown.
void CRipStatusWnd::OnRenderBegin(const std::string& page, const std::string& separation)
{
    ++activeRenderings_;
    if (activeRenderings_ == 1) {
        ShowRendering(page, separation);
        if (shared_.Get().jobInterpreted)
            interpretingTimer_->Start(200);
        return;
    }
    pendingPage_ = page;
    pendingSeparation_ = separation;
}

void CRipStatusWnd::OnRenderEnd()
{
    // Held at 0 so that an end without a begin does not keep the next begin from counting as the
    // first. When the count reaches 0 the bar stays up until the job ends or is reset.
    activeRenderings_ = std::max(0, activeRenderings_ - 1);
    if (activeRenderings_ > 0) {
        ShowRendering(pendingPage_, pendingSeparation_);
        if (shared_.Get().jobInterpreted)
            interpretingTimer_->Start(200);
    }
}

// Only text over the filled part gets the given colour; text over the empty part keeps the
// default.
void CRipStatusWnd::SetBarColors(CColorProgressCtrl* bar, COLORREF color, COLORREF text)
{
    bar->SetBarColor(color);
    bar->SetTextColors(text, defaultOffBar_);
}

// Separation names must match exactly, including case. Any other name is looked up as a spot
// colour, with the system highlight when the lookup finds none. The interpreting bar is shown
// here, but its timer is started by the callers.
void CRipStatusWnd::ShowRendering(const std::string& page, const std::string& separation)
{
    COLORREF color;
    COLORREF text = kTextBlue;
    if (separation == "Cyan") {
        color = 0xFFFF00;
    } else if (separation == "Magenta") {
        color = 0xFF00FF;
    } else if (separation == "Yellow") {
        color = 0x00FFFF;
    } else if (separation == "Black") {
        color = 0x000000;
        text = defaultOnBar_;
    } else if (separation == "Gray") {
        color = kGray;
        text = defaultOnBar_;
    } else {
        color = LookupSpotColor(separation).value_or(GetSysColor(COLOR_HIGHLIGHT));
        // The inverse sets the percentage off against the spot colour: 0x0080FF gets text in
        // 0xFF7F00.
        text = Inverse(color);
    }
    const RipStatusTexts texts = shared_.Get();
    setup_->setText(Text(texts.setupName));
    jobName_->setText(Text(page));
    jobName_->show();
    if (texts.jobInterpreted) {
        interpretingState_->hide();
        ShowBarAtZero(interpretingBar_);
    }
    SetBarColors(renderingBar_, color, text);
    renderingState_->hide();
    ShowBarAtZero(renderingBar_);
    if (trappingAvailable_)
        EnableTrappingLine(trappingOn_);
}

// Here the separation is part of the page name, in parentheses, so the bar colour is picked by
// searching the name.
void CRipStatusWnd::OnOutputBegin()
{
    const RipStatusTexts texts = shared_.Get();
    const std::string& name = texts.outputPageName;
    struct Marker {
        const char* text;
        COLORREF color;
        bool blueText;
    };
    static const Marker kMarkers[] = {{"(C)", 0xFFFF00, true},  {"(M)", 0xFF00FF, true}, {"(Y)", 0x00FFFF, true},
                                      {"(K)", 0x000000, false}, {"(Gray)", kGray, false}};
    std::optional<std::pair<COLORREF, COLORREF>> chosen;
    // Table order decides when a name holds several markers: "(K) over (C)" takes cyan, as "(C)"
    // is tried first.
    for (const Marker& marker : kMarkers)
        if (name.find(marker.text) != std::string::npos) {
            chosen = {marker.color, marker.blueText ? kTextBlue : defaultOnBar_};
            break;
        }
    if (!chosen) {
        // Takes the text between the last '(' and the last ')' as a spot name. In "Page 1
        // (Orange)" they are at 7 and 14, so six characters from 8 give "Orange". A name that
        // starts with its only parenthesis does not count and gets the highlight colour.
        const size_t open = name.rfind('(');
        const size_t close = open == std::string::npos ? std::string::npos : name.rfind(')');
        if (open != std::string::npos && open > 0 && close != std::string::npos && close > open) {
            const COLORREF color =
                LookupSpotColor(name.substr(open + 1, close - open - 1)).value_or(GetSysColor(COLOR_HIGHLIGHT));
            chosen = {color, Inverse(color)};
        } else {
            chosen = {GetSysColor(COLOR_HIGHLIGHT), defaultOnBar_};
        }
    }
    SetBarColors(outputBar_, chosen->first, chosen->second);
    outputName_->setText(Text(name));
    outputName_->show();
    device_->setText(Text(texts.outputDeviceName));
    device_->show();
    outputState_->hide();
    ShowBarAtZero(outputBar_);
}

// The interpreting line is touched only for an interpreted job, as its bar is shown for no other.
// Trapping is left to OnJobEnd.
void CRipStatusWnd::ResetRenderingLines()
{
    if (shared_.Get().jobInterpreted) {
        interpretingBar_->hide();
        interpretingState_->show();
    }
    setup_->setText(kNone);
    jobName_->hide();
    inputType_->hide();
    readingBar_->hide();
    readingState_->show();
    renderingBar_->hide();
    renderingState_->show();
}

void CRipStatusWnd::OnJobEnd()
{
    ResetRenderingLines();
    // Read after ResetRenderingLines, which needs the flag as it was for this job. A job that was
    // not interpreted sets it back to true for the next one.
    if (shared_.Get().jobInterpreted)
        interpretingTimer_->Stop();
    else
        shared_.SetJobInterpreted(true);
    if (trappingAvailable_) {
        EnableTrappingLine(true);
        trappingBar_->hide();
        trappingState_->show();
    }
    StopPoller();
}

// Goes by what is on the screen and records the outcome in visible_, which both gates messages in
// OnMessage and is saved by the destructor.
void CRipStatusWnd::OnToggle()
{
    visible_ = !isVisible();
    setVisible(visible_);
}

void CRipStatusWnd::closeEvent(QCloseEvent* event)
{
    // The close box only hides the window.
    event->ignore();
    OnToggle();
}

void CRipStatusWnd::changeEvent(QEvent* event)
{
    // The rendering and output bars are left out because they carry the colour of their
    // separation, set anew with each page shown.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        readingBar_->SetBarColor(GetSysColor(COLOR_HIGHLIGHT));
        trappingBar_->SetBarColor(GetSysColor(COLOR_HIGHLIGHT));
        SetBusyColors();
    }
    QDialog::changeEvent(event);
}

void CRipStatusWnd::StartPoller()
{
    if (IsPollerRunning())
        return;  // the running one goes on
    pollerStop_ = std::make_unique<StopSignal>();
    // The thread gets the bare pointer to the stop signal, so pollerStop_ must not be replaced or
    // freed before the thread is joined.
    poller_ = std::thread([this, stop = pollerStop_.get()] { Poll(*stop); });
}

void CRipStatusWnd::StopPoller()
{
    // A thread whose Poll has already returned is still joinable, so it is joined here as well and
    // a later StartPoller can start a new one.
    if (!poller_.joinable())
        return;
    pollerStop_->Stop();
    // The poller only posts, so it ends promptly.
    poller_.join();
    pollerStop_.reset();
}

// Runs on the polling thread and touches no widget. A last of 0 means the bar is down. Readings of
// 0, 30, 60 and 0 post nothing, then show and 30, then 60, then 100 and hide.
void CRipStatusWnd::Poll(StopSignal& stop)
{
    uint32_t interval = kTrapSlow;
    int last = 0;
    while (!stop.Stopped()) {
        const int p = static_cast<int>(AdobeTrapProgress());
        // Repeated values and values outside 1 to 100 post no position.
        if (p > 0 && p <= 100 && p != last) {
            if (last == 0) {
                target_->post(WM_TRAP_SHOW);
                interval = kTrapFast;
            }
            target_->post(WM_TRAP_POS, static_cast<uintptr_t>(p));
            last = p;
        }
        // A false result ends the thread at once, without posting a hide; the handlers that stop
        // the poller put the line back.
        if (!clock_.Sleep(interval, stop))
            return;
        // Trapping is over at 100, or when progress falls back to 0 after the bar was up. The bar
        // is filled and left for one more wait before it goes, so that the end can be seen.
        if (p >= 100 || (p <= 0 && last > 0)) {
            target_->post(WM_TRAP_POS, 100);
            if (!clock_.Sleep(interval, stop))
                return;
            target_->post(WM_TRAP_HIDE);
            interval = kTrapSlow;
            last = 0;
        }
    }
}

}  // namespace vq::shell::ui
