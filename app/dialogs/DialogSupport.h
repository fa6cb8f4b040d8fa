// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

/// Shows an error box (caption, text); tests record it instead.
using ShowErrorFn = std::function<void(const QString& Caption, const QString& Text)>;

/// A modal error box with the error icon over Parent. While Held says so (a worker step waits for
/// the detector), the box waits for a later pass of the event loop, so no step is kept waiting
/// behind it.
void ShowErrorBox(QWidget* Parent, const QString& Caption, const QString& Text,
                  std::function<bool()> Held);

/// The dialogs' font: Tahoma at the given pixel height.
QFont DialogFont(int PixelSize);

/// A push button that Enter never presses: only a click or the space bar do.
QPushButton* PlainButton(const QString& Text, QWidget* Parent);

/// A spin box whose text cannot be typed into; its arrows and the arrow keys still step it.
QSpinBox* ArrowOnlySpinBox(int Min, int Max, QWidget* Parent);

/// @brief A check box whose caption wraps over several lines; a click on the caption toggles it.
class WrappedCheckBox : public QWidget {
public:
    WrappedCheckBox(const QString& Text, QWidget* Parent);
    QCheckBox* Box() const { return box_; }
    QLabel* Caption() const { return label_; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QCheckBox* box_;
    QLabel* label_;
};
