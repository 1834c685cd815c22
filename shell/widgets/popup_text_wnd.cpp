/*
 * Shows one line of text in a tool window sized to fit it, painted with the font and colours that
 * Create stored. Closing the window deletes the object, so it must be allocated with new, and the
 * destructor then clears the owner's pointer.
 */
#include "shell/widgets/popup_text_wnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace vq::shell::ui {

CPopupTextWnd::CPopupTextWnd() : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

CPopupTextWnd::~CPopupTextWnd()
{
    // The comparison spares a slot that already names another window. The slot itself must outlive
    // this one.
    if (m_ppOwnerSlot && *m_ppOwnerSlot == this)
        *m_ppOwnerSlot = nullptr;
}

bool CPopupTextWnd::Create(const QString& caption, const QString& text, int fontHeight, QColor textColor,
                           QColor faceColor, int, int, QWidget* parent, CPopupTextWnd** ownerSlot)
{
    m_strText = text;
    m_nFontHeight = fontHeight;
    m_textColor = textColor;
    m_faceColor = faceColor;
    m_ppOwnerSlot = ownerSlot;
    m_font = QApplication::font();
    // Qt refuses pixel sizes of zero or less.
    m_font.setPixelSize(std::max(fontHeight, 1));
    m_font.setWeight(QFont::Bold);
    // The one-argument setParent would drop the window flags and embed this as a child widget.
    if (parent)
        setParent(parent, windowFlags());
    setWindowTitle(caption);
    const QFontMetrics metrics(m_font);
    resize(metrics.horizontalAdvance(text) + 2 * metrics.averageCharWidth(), metrics.height());
    move(0, 0);
    show();
    m_rect = frameGeometry();
    return true;
}

QRect CPopupTextWnd::GetRect()
{
    if (isVisible())
        m_rect = frameGeometry();
    return m_rect;
}

void CPopupTextWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_faceColor);
    painter.setFont(m_font);
    painter.setPen(m_textColor);
    const QFontMetrics metrics(m_font);
    const int x = std::max(0, (width() - metrics.horizontalAdvance(m_strText)) / 2);
    const int y = std::max(0, (height() - metrics.height()) / 2);
    // drawText takes the baseline, hence the ascent on top of the upper edge.
    painter.drawText(x, y + metrics.ascent(), m_strText);
}

void CPopupTextWnd::closeEvent(QCloseEvent* event)
{
    // Saved while the window is still visible; GetRect returns this value once it is hidden.
    m_rect = frameGeometry();
    QWidget::closeEvent(event);
}

}  // namespace vq::shell::ui
