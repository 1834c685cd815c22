// CPopupTextWnd: a tool window with one line of large bold text on a coloured face. It
// deletes itself when closed and clears its owner's pointer to it.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QWidget>

namespace vq::shell::ui {

class CPopupTextWnd : public QWidget {
    Q_OBJECT
public:
    CPopupTextWnd();
    ~CPopupTextWnd() override;

    // Sized to the text and placed at the screen origin whatever x and y say: the caller
    // moves it. `ownerSlot` (may be null) is cleared when the window goes.
    bool Create(const QString& caption, const QString& text, int fontHeight, QColor textColor, QColor faceColor, int x,
                int y, QWidget* parent, CPopupTextWnd** ownerSlot);
    // The window's rectangle, refreshed while it exists (callers save it as a placement).
    QRect GetRect();

    const QString& GetText() const { return m_strText; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QFont m_font;
    QString m_strText;
    QColor m_textColor{Qt::black};
    QColor m_faceColor{0xC0, 0xC0, 0xC0};
    int m_nFontHeight = 0;
    CPopupTextWnd** m_ppOwnerSlot = nullptr;
    QRect m_rect;
};

}  // namespace vq::shell::ui
