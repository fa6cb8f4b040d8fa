// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

QtRussianTexts::QtRussianTexts() {
    // Only Qt's base module shows texts here (widgets, dialogs); the system's own language is
    // not asked, since the program speaks Russian whatever it is.
    if (!QCoreApplication::instance()) return;
    if (!translator_.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    installed_ = QCoreApplication::installTranslator(&translator_);
}

QtRussianTexts::~QtRussianTexts() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
}
