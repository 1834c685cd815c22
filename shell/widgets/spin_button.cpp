/*
 * Stacks two arrow buttons and steps the number in an edit field. Each click calls Step, which
 * reads the field's text afresh, so the field itself holds the value and no copy is kept here.
 */
#include "shell/widgets/spin_button.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vq::shell::ui {

CSpinButton::CSpinButton(QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    up->setObjectName(QStringLiteral("up"));
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    down->setObjectName(QStringLiteral("down"));
    layout->addWidget(up);
    layout->addWidget(down);
    // As tall as its field, whose right edge it sits on.
    const int height = buddy ? buddy->sizeHint().height() : up->sizeHint().height() * 2;
    // A field 24 high gives a width of 16; one 15 high would give 10 and gets 12.
    setFixedSize(std::max(12, height * 2 / 3), height);
    for (QToolButton* arrow : {up, down})
        arrow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CSpinButton::SetRange(int minimum, int maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
}

void CSpinButton::Step(int delta)
{
    bool ok = false;
    const long long current = buddy_->text().trimmed().toLongLong(&ok);
    // With the range 0 to 100, "100" stepped up stays 100, "500" stepped down becomes 100, and
    // text that is no number becomes 0.
    const long long next = ok ? current + delta : minimum_;
    buddy_->setText(QString::number(std::clamp<long long>(next, minimum_, maximum_)));
}

}  // namespace vq::shell::ui
