// CRipStatusWnd: the "VAV3 Status" window. It shows what the interpreter does with the
// current job: the job being read and its setup, how far reading, interpreting, trapping
// and rendering have got, and which page goes to which output device. The status thread
// feeds it WM_RIPSTATUS_* messages; closing it only hides it.
//
// A poller thread follows the trapping progress while trapping runs; it only posts to the
// window, and the window joins it whenever it stops it, so it never outlives the window.
#pragma once

#include <QDialog>
#include <QLocale>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/message_target.h"
#include "shell/frame/rip_status_thread.h"
#include "shell/widgets/sys_colors.h"
#include "shell/widgets/ui_clock.h"

class QLabel;
class QGroupBox;

namespace vq::shell::ui {

class CColorProgressCtrl;

// Control ids of the window's template.
inline constexpr int IDD_RIP_STATUS = 237;
inline constexpr int IDC_RS_PROCESSING = 568;
inline constexpr int IDC_RS_INPUT_JOB_NAME = 586;
inline constexpr int IDC_RS_SETUP_LABEL = 563;
inline constexpr int IDC_RS_SETUP = 587;
inline constexpr int IDC_RS_READING_LABEL = 564;
inline constexpr int IDC_RS_INPUT_TYPE = 585;
inline constexpr int IDC_RS_READING = 588;
inline constexpr int IDC_RS_READING_BAR = 596;
inline constexpr int IDC_RS_INTERPRETING_LABEL = 599;
inline constexpr int IDC_RS_INTERPRETING = 597;
inline constexpr int IDC_RS_INTERPRETING_BAR = 603;
inline constexpr int IDC_RS_TRAPPING_LABEL = 566;
inline constexpr int IDC_RS_TRAPPING = 593;
inline constexpr int IDC_RS_TRAPPING_BAR = 592;
inline constexpr int IDC_RS_RENDERING_LABEL = 567;
inline constexpr int IDC_RS_RENDERING = 594;
inline constexpr int IDC_RS_RENDERING_BAR = 595;
inline constexpr int IDC_RS_OUTPUT = 569;
inline constexpr int IDC_RS_OUTPUT_JOB_NAME = 590;
inline constexpr int IDC_RS_DEVICE_LABEL = 571;
inline constexpr int IDC_RS_DEVICE = 589;
inline constexpr int IDC_RS_OUTPUT_STATE = 591;
inline constexpr int IDC_RS_OUTPUT_BAR = 584;

// The interpreting bar's timer.
inline constexpr int RIP_STATUS_TIMER = 1;

class CRipStatusWnd : public QDialog, public CRipStatusWindowFace {
    Q_OBJECT
public:
    // The window's target belongs to this thread's message loop (one of its own when the
    // thread has none).
    explicit CRipStatusWnd(CRipStatusShared& shared, CUiClock& clock = CUiClock::System());
    ~CRipStatusWnd() override;

    platform::MessageTarget& GetTarget() override { return *target_; }

    bool IsMarkedVisible() const { return visible_; }
    bool IsTrappingAvailable() const { return trappingAvailable_; }
    bool IsPollerRunning() const { return poller_.joinable(); }
    int GetActiveRenderings() const { return activeRenderings_; }
    const CUiTimer& InterpretingTimer() const { return *interpretingTimer_; }
    // A control by its template id.
    QWidget* Control(int id) const;
    CColorProgressCtrl* Bar(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    intptr_t OnMessage(platform::Message& message);
    void OnReset();
    // The Interpreting line's state: the stop under way, else "Idle".
    void ShowStopping();
    void OnTrapping(bool on);
    void OnInputBegin();
    void OnInputProgress(uint32_t bytes, uint32_t total);
    void OnInputEnd();
    void OnRenderBegin(const std::string& page, const std::string& separation);
    void OnRenderEnd();
    void OnOutputBegin();
    void OnJobEnd();
    void OnToggle();
    void ShowRendering(const std::string& page, const std::string& separation);
    void ResetRenderingLines();
    void SetBarColors(CColorProgressCtrl* bar, COLORREF color, COLORREF text);
    void SetBusyColors();
    void ShowBarAtZero(CColorProgressCtrl* bar);
    void EnableTrappingLine(bool enable);
    void StartPoller();
    void StopPoller();
    void Poll(StopSignal& stop);

    CRipStatusShared& shared_;
    CUiClock& clock_;
    QLocale locale_;

    QLabel* jobName_;
    QLabel* setup_;
    QLabel* inputType_;
    QLabel* readingState_;
    CColorProgressCtrl* readingBar_;
    QLabel* interpretingState_;
    CColorProgressCtrl* interpretingBar_;
    QLabel* trappingLabel_;
    QLabel* trappingState_;
    CColorProgressCtrl* trappingBar_;
    QLabel* renderingLabel_;
    QLabel* renderingState_;
    CColorProgressCtrl* renderingBar_;
    QLabel* outputName_;
    QLabel* device_;
    QLabel* outputState_;
    CColorProgressCtrl* outputBar_;

    bool visible_ = true;
    bool outputDisabled_ = false;
    bool trappingAvailable_ = false;
    bool trappingOn_ = false;
    bool inputBegun_ = false;
    int activeRenderings_ = 0;
    std::string pendingPage_;
    std::string pendingSeparation_;
    uint64_t bytesRead_ = 0;
    uint32_t lastDisplayTick_ = 0;
    int readingPercent_ = 0;
    COLORREF defaultOnBar_ = 0;
    COLORREF defaultOffBar_ = 0;

    std::unique_ptr<CUiTimer> interpretingTimer_;
    std::unique_ptr<CUiTimer> readingHold_;
    std::unique_ptr<StopSignal> pollerStop_;
    std::thread poller_;
    std::unique_ptr<platform::MessageLoop> ownLoop_;
    std::unique_ptr<platform::MessageTarget> target_;
};

}  // namespace vq::shell::ui
