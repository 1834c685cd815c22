/*
 * Paints a line-based log inside a scroll area and keeps the scroll ranges in step with its
 * document. Font metrics come first, because line height and character width feed the scroll
 * sizes, the tab positions and the paint loop. Document updates, resizes and late widenings each
 * recompute the ranges and then, while the end is followed, scroll back to the last line. Scroll
 * bar actions and vertical keys decide whether the end stays followed. The document must outlive
 * the view, whose destructor still calls it.
 */
#include "shell/frame/log_view.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>

#include <algorithm>

namespace vq::shell::ui {

namespace {

int ceil_div(int a, int b)
{
    // Rounds up: 100 pixels of 16-pixel lines give (100 + 15) / 16 = 7 lines. A divisor of zero or
    // less returns a instead of dividing.
    return b > 0 ? (a + b - 1) / b : a;
}

}  // namespace

const std::vector<int>& CLogView::DefaultTabStops()
{
    static const std::vector<int> stops = {30, 41, 72, 73, 74, 75, 76, 77, 80, 88, 96, 104, 112, 120, 128, 136, 144};
    return stops;
}

CLogView::CLogView(CLogDoc* document, QWidget* parent) : QAbstractScrollArea(parent), document_(document)
{
    // The content width is the client width less the vertical scroll bar, always.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // actionTriggered comes from scroll bar actions such as dragging or paging, not from setValue,
    // so ScrollTo does not change followEnd_ through this path.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
        // The slider position already holds the scroll bar's new place.
        followEnd_ = viewport()->height() + verticalScrollBar()->sliderPosition() >= totalSize_.height();
    });
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, viewport(), qOverload<>(&QWidget::update));
    if (document_)
        document_->AddView(this);
}

CLogView::~CLogView()
{
    if (document_)
        document_->RemoveView(this);
}

QFont CLogView::PaintFont() const
{
    return font_ ? *font_ : font();
}

int CLogView::SetTabStops(const std::vector<int>& stops)
{
    // The character stops are kept beside the pixel positions so that OnInitialUpdate can convert
    // them again for a new font. With a character width of 7, a stop at 30 lands at pixel 210.
    tabStops_ = stops;
    tabPositions_.clear();
    if (!stops.empty()) {
        MeasureFont();
        for (int stop : stops)
            tabPositions_.push_back(stop * charWidth_);
    }
    return 1;
}

void CLogView::MakeFont()
{
    std::string name;
    int size = 0, weight = 400;
    bool italic = false;
    if (!document_ || !document_->GetFont(name, size, weight, italic)) {
        font_.reset();
        return;
    }
    QFont made(QString::fromStdString(name));
    // The size counts by magnitude, so -13 gives 13 pixels; zero becomes 1 because Qt refuses a
    // pixel size of zero or less.
    made.setPixelSize(std::max(1, std::abs(size)));
    made.setWeight(static_cast<QFont::Weight>(std::clamp(weight == 0 ? 400 : weight, 1, 1000)));
    made.setItalic(italic);
    font_ = made;
}

void CLogView::MeasureFont()
{
    const QFontMetrics metrics(PaintFont());
    // Three parts average width to one part widest: an average of 6 and a maximum of 14 give (18 +
    // 14) / 4 = 8.
    charWidth_ = std::max(1, (3 * metrics.averageCharWidth() + metrics.maxWidth()) / 4);
    externalLeading_ = std::max(0, metrics.leading());
    // Kept at 1 or more, since the paint loop and the page computations divide by it.
    lineHeight_ = std::max(1, metrics.height() + externalLeading_);
}

void CLogView::SetScrollSizes(int pageLines)
{
    const int n = document_ ? document_->GetLineCount() : 0;
    // An empty document is sized as one line. Ten lines of 16 pixels make 159, so a client height
    // of 100 scrolls from 0 to 59.
    totalSize_ = QSize(contentWidth_, lineHeight_ * std::max(n, 1) - 1);
    pageSize_ = QSize(contentWidth_ / 2, lineHeight_ * std::max(pageLines - 1, 1));
    lineSize_ = QSize(contentWidth_ / 10, lineHeight_);
    const QSize client = viewport()->size();
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, totalSize_.height() - client.height()));
    v->setPageStep(pageSize_.height());
    v->setSingleStep(lineSize_.height());
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, totalSize_.width() - client.width()));
    h->setPageStep(std::max(1, pageSize_.width()));
    h->setSingleStep(std::max(1, lineSize_.width()));
}

void CLogView::KeepEndInSight()
{
    const int n = document_ ? document_->GetLineCount() : 0;
    const int visible = ceil_div(viewport()->height(), lineHeight_);
    // The target lies at or beyond the lowest position and setValue clamps it: 20 lines of 16
    // pixels in a height of 100 give 16 * 14 = 224, which becomes 219. The range must therefore be
    // current before this runs.
    ScrollTo(horizontalScrollBar()->value(), lineHeight_ * std::max(n - visible + 1, 0));
}

void CLogView::ScrollTo(int x, int y)
{
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
}

QPoint CLogView::GetScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CLogView::FollowEndFromPosition()
{
    followEnd_ = viewport()->height() + verticalScrollBar()->value() >= totalSize_.height();
}

void CLogView::OnInitialUpdate()
{
    initialized_ = true;
    widestLine_ = 0;
    MakeFont();
    MeasureFont();
    contentWidth_ = std::max(1, viewport()->width());
    SetScrollSizes((viewport()->height() + 2 * lineHeight_ - 1) / lineHeight_);
    followEnd_ = true;
    const std::vector<int> stops = tabStops_;
    SetTabStops(stops);
    viewport()->update();
}

void CLogView::OnUpdate(CLogDocView*, intptr_t)
{
    viewport()->update();
    // The range has to grow before KeepEndInSight scrolls, or the new last line would stay out of
    // reach.
    SetScrollSizes(ceil_div(viewport()->height(), lineHeight_));
    if (followEnd_)
        KeepEndInSight();
}

void CLogView::OnUpdateFileSave(QAction* action) const
{
    action->setEnabled(document_ && document_->IsModified());
}

void CLogView::paintEvent(QPaintEvent*)
{
    painted_.clear();
    QPainter painter(viewport());
    const QFont paintFont = PaintFont();
    painter.setFont(paintFont);
    const QFontMetrics metrics(paintFont);
    const int y = verticalScrollBar()->value();
    const int x = horizontalScrollBar()->value();
    const int client = viewport()->height();
    const int n = document_ ? document_->GetLineCount() : 0;

    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    std::vector<int> tabArray;
    QList<qreal> tabs;
    for (int p : tabPositions_) {
        tabArray.push_back(p);
        tabs.push_back(p);
    }
    // QFontMetrics::size reads the array up to a terminating zero.
    tabArray.push_back(0);
    const int defaultTab = 8 * std::max(1, metrics.averageCharWidth());
    if (tabs.isEmpty())
        option.setTabStopDistance(defaultTab);
    else
        option.setTabArray(tabs);

    int widest = 0;
    // Starts at the line cut by the top edge: at y = 40 with 16-pixel lines, index is 2 and that
    // line is drawn from -8.
    int index = y / lineHeight_;
    for (int top = lineHeight_ * index; top < y + client && index < n; ++index, top += lineHeight_) {
        const std::string& stored = document_->GetLines()[static_cast<size_t>(index)];
        const size_t end = stored.find("\r\n");
        const QString text = QString::fromStdString(end == std::string::npos ? stored : stored.substr(0, end));
        painted_.push_back(text);
        const int width = metrics
                              .size(Qt::TextSingleLine | Qt::TextExpandTabs, text, tabPositions_.empty() ? defaultTab : 0,
                                    tabPositions_.empty() ? nullptr : tabArray.data())
                              .width();
        widest = std::max(widest, width + 2);
        painter.drawText(QRectF(2 - x, top - y, 1e6, lineHeight_), text, option);
    }
    widestLine_ = std::max(widestLine_, widest);
    // Scroll sizes changed inside a paint show or hide a scroll bar, which resizes and
    // paints again: the extent grows once this paint is over.
    if (widestLine_ > contentWidth_ && !widenPending_) {
        // Paints that come before the queued call runs find the flag set and do not queue another.
        widenPending_ = true;
        QMetaObject::invokeMethod(this, &CLogView::ApplyWidestLine, Qt::QueuedConnection);
    }
}

void CLogView::ApplyWidestLine()
{
    widenPending_ = false;
    // A resize between the paint and this queued call may already have taken in widestLine_.
    if (widestLine_ <= contentWidth_)
        return;
    contentWidth_ = widestLine_;
    SetScrollSizes(ceil_div(viewport()->height(), lineHeight_));
    if (followEnd_)
        KeepEndInSight();
}

void CLogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Before OnInitialUpdate the font has not been measured, so there is no line height to size
    // with.
    if (!initialized_)
        return;
    // A scroll bar that comes and goes with the width would otherwise resize for ever.
    contentWidth_ = std::max({1, viewport()->width(), widestLine_});
    SetScrollSizes(viewport()->height() / lineHeight_);
    if (followEnd_)
        KeepEndInSight();
}

void CLogView::keyPressEvent(QKeyEvent* event)
{
    const int r = std::max(1, event->count());
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    const int vpos = v->value(), hpos = h->value();
    const int bottom = v->maximum(), right = h->maximum();
    const int lineStep = lineSize_.height(), pageStep = pageSize_.height();
    bool vertical = false;
    int nx = hpos, ny = vpos;
    switch (event->key()) {
    case Qt::Key_Up:
        // The step is cut to the distance left, so the position cannot pass the top; the other
        // directions are bounded the same way.
        ny = vpos - std::min(r * (ctrl ? pageStep : lineStep), vpos);
        vertical = true;
        break;
    case Qt::Key_PageUp:
        ny = vpos - std::min(r * pageStep, vpos);
        vertical = true;
        break;
    case Qt::Key_Down:
        ny = vpos + std::min(r * (ctrl ? pageStep : lineStep), bottom - vpos);
        vertical = true;
        break;
    case Qt::Key_PageDown:
        ny = vpos + std::min(r * pageStep, bottom - vpos);
        vertical = true;
        break;
    case Qt::Key_Home:
        if (ctrl) {
            ny = 0;
            vertical = true;
        } else {
            nx = 0;
        }
        break;
    case Qt::Key_End:
        if (ctrl)
            ny = bottom;
        else
            nx = right;
        break;
    case Qt::Key_Left:
        nx = hpos - std::min(r * (ctrl ? pageSize_.width() : lineSize_.width()), hpos);
        break;
    case Qt::Key_Right:
        nx = hpos + std::min(r * (ctrl ? pageSize_.width() : lineSize_.width()), right - hpos);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (nx != hpos || ny != vpos) {
        ScrollTo(nx, ny);
        viewport()->update();
    }
    // Ctrl+End resumes following even when the view is already at the bottom. Other vertical keys
    // decide it anew only if they moved the view, and sideways moves leave it alone.
    if (event->key() == Qt::Key_End && ctrl)
        followEnd_ = true;
    else if (vertical && ny != vpos)
        FollowEndFromPosition();
    event->accept();
}

}  // namespace vq::shell::ui
