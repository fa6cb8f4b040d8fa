// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTranslator>

/// @brief Qt's own texts (standard buttons, the file dialog, the edit fields' menus) in Russian,
/// like every other text of the program, whatever the system's language; in force while it lives.
class QtRussianTexts {
public:
    QtRussianTexts();
    ~QtRussianTexts();
    QtRussianTexts(const QtRussianTexts&) = delete;
    QtRussianTexts& operator=(const QtRussianTexts&) = delete;

    /// False when the distribution's Qt translations are missing: Qt's texts stay English.
    bool Installed() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};
