// CLogView: the shell main window's view of the log document. It paints only the visible
// lines, tab-expanded with the view's tab stops, widens its horizontal extent to the widest
// line painted (a resize never narrows it below that line), and keeps the newest line in
// sight until the user scrolls away from the end.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

#include "shell/base/log_doc.h"

class QAction;

namespace vq::shell::ui {

class CLogView : public QAbstractScrollArea, public CLogDocView {
    Q_OBJECT
public:
    // The tab stops the shell gives its log view, in characters.
    static const std::vector<int>& DefaultTabStops();

    explicit CLogView(CLogDoc* document, QWidget* parent = nullptr);
    ~CLogView() override;

    CLogDoc* GetDocument() const { return document_; }

    // Stops in character units; none: the default stops (every eight characters).
    int SetTabStops(const std::vector<int>& stops);
    int SetTabStops(int stop) { return SetTabStops(std::vector<int>{stop}); }
    int SetTabStops() { return SetTabStops(std::vector<int>{}); }
    const std::vector<int>& GetTabPositions() const { return tabPositions_; }

    void OnInitialUpdate() override;
    void OnUpdate(CLogDocView* sender, intptr_t hint) override;
    // "&Save Log" is enabled exactly while the document is modified.
    void OnUpdateFileSave(QAction* action) const;

    QSize GetTotalSize() const { return totalSize_; }
    QSize GetPageSize() const { return pageSize_; }
    QSize GetLineSize() const { return lineSize_; }
    int GetLineHeight() const { return lineHeight_; }
    int GetCharWidth() const { return charWidth_; }
    int GetContentWidth() const { return contentWidth_; }
    bool IsFollowingEnd() const { return followEnd_; }
    QPoint GetScrollPosition() const;
    const std::optional<QFont>& GetViewFont() const { return font_; }
    // The texts of the lines the last paint drew, without their line ends.
    const std::vector<QString>& LastPaintedLines() const { return painted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MakeFont();
    void MeasureFont();
    void SetScrollSizes(int pageLines);
    void KeepEndInSight();
    void ScrollTo(int x, int y);
    void FollowEndFromPosition();
    // Widens the extent to the widest line painted; after a paint, never inside one.
    void ApplyWidestLine();
    QFont PaintFont() const;

    CLogDoc* document_;
    std::vector<int> tabStops_;
    std::vector<int> tabPositions_;
    int charWidth_ = 1;
    int lineHeight_ = 1;
    int externalLeading_ = 1;
    int contentWidth_ = 1;
    // The widest line painted since the initial update, and whether its widening waits.
    int widestLine_ = 0;
    bool widenPending_ = false;
    bool initialized_ = false;
    bool followEnd_ = true;
    QSize totalSize_, pageSize_, lineSize_;
    std::optional<QFont> font_;
    std::vector<QString> painted_;
};

}  // namespace vq::shell::ui
