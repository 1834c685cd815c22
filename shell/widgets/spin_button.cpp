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
    const long long next = ok ? current + delta : minimum_;
    buddy_->setText(QString::number(std::clamp<long long>(next, minimum_, maximum_)));
}

}  // namespace vq::shell::ui
