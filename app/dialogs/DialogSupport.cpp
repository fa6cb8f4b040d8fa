// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/DialogSupport.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

void ShowErrorBox(QWidget* Parent, const QString& Caption, const QString& Text,
                  std::function<bool()> Held) {
    if (Held && Held()) {
        QPointer<QWidget> Owner(Parent);
        // Looked at again a little later rather than at every pass of the event loop.
        QTimer::singleShot(50, Parent, [Owner, Caption, Text, Held] {
            if (Owner) ShowErrorBox(Owner, Caption, Text, Held);
        });
        return;
    }
    QMessageBox::critical(Parent, Caption, Text);
}

QFont DialogFont(int PixelSize) {
    QFont F;
    // Where Tahoma is missing, a sans face of similar width keeps the texts inside their places.
    F.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")});
    F.setPixelSize(PixelSize);
    return F;
}

QPushButton* PlainButton(const QString& Text, QWidget* Parent) {
    auto* B = new QPushButton(Text, Parent);
    B->setAutoDefault(false);
    B->setDefault(false);
    return B;
}

namespace {
/// The spin box's own read-only switch would stop its arrows too; only its text is closed.
class ArrowSpinBox : public QSpinBox {
public:
    explicit ArrowSpinBox(QWidget* Parent) : QSpinBox(Parent) { lineEdit()->setReadOnly(true); }
};
} // namespace

QSpinBox* ArrowOnlySpinBox(int Min, int Max, QWidget* Parent) {
    auto* S = new ArrowSpinBox(Parent);
    S->setRange(Min, Max);
    S->setAlignment(Qt::AlignCenter);
    return S;
}

WrappedCheckBox::WrappedCheckBox(const QString& Text, QWidget* Parent)
    : QWidget(Parent), box_(new QCheckBox(this)), label_(new QLabel(Text, this)) {
    label_->setWordWrap(true);
    label_->installEventFilter(this);
    auto* L = new QHBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    L->addWidget(box_, 0, Qt::AlignTop);
    L->addWidget(label_, 1);
}

bool WrappedCheckBox::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == label_ && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton && box_->isEnabled()) {
        box_->toggle();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}
