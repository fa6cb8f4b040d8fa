// SPDX-License-Identifier: GPL-3.0-or-later
// Writes and reads the window fields of a settings file for the desktop test stage, through the
// program's own record code (no byte offsets in shell):
//   setup_probe write FILE [top=N] [left=N] [width=N] [height=N] [state=N] [starthide=0|1]
//   [log=NAME]
//       a record with the defaults (the design's size) and the given fields; log=NAME switches the
//       event log on into the program folder's Log/NAME, so the start steps leave a line there
//   setup_probe read FILE
//       prints "top left width height state" of the file's record; exit 1 when it is not one
#include "DevRecords.h"
#include "Setups.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
    std::fputs("usage: setup_probe write FILE [field=value...] | setup_probe read FILE\n", stderr);
    return 2;
}

bool ToInt(const QString& Text, std::int32_t& Value) {
    bool ok = false;
    const qlonglong v = Text.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
    Value = static_cast<std::int32_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) return Usage();
    const QFileInfo file(args[2]);
    SetupsEnvironment env;
    env.Folder = file.absolutePath();
    env.FormSize = [] { return QSize(795, 581); };
    env.BandCaption = [bands = DefaultBandInfo()](int Band) { return bands[Band].Caption; };
    env.ShowError = [](const QString&, const QString& Text) {
        std::fprintf(stderr, "setup_probe: %s\n", qPrintable(Text));
    };
    SetupsStore store(env);
    if (file.fileName() != QStringLiteral("Setup")) {
        std::fputs("setup_probe: the file must be named Setup\n", stderr);
        return 2;
    }
    TSetups s{};
    if (args[1] == QStringLiteral("read")) {
        if (!SetupsFile().Read(store.FileName(), s)) {
            std::fprintf(stderr, "setup_probe: %s is no settings record\n", qPrintable(args[2]));
            return 1;
        }
        std::printf("%d %d %d %d %d\n", s.FormTop, s.FormLeft, s.FormWidth, s.FormHeight,
                    s.FormState);
        return 0;
    }
    if (args[1] != QStringLiteral("write")) return Usage();
    store.DefaultSetups(s);
    for (qsizetype i = 3; i < args.size(); ++i) {
        const QString key = args[i].section(QLatin1Char('='), 0, 0);
        const QString value = args[i].section(QLatin1Char('='), 1);
        std::int32_t v = 0;
        if (key == QStringLiteral("log")) {
            s.LogEnabled = true;
            s.LogFileName.Assign(value);
            continue;
        }
        if (!ToInt(value, v)) return Usage();
        if (key == QStringLiteral("top"))
            s.FormTop = v;
        else if (key == QStringLiteral("left"))
            s.FormLeft = v;
        else if (key == QStringLiteral("width"))
            s.FormWidth = v;
        else if (key == QStringLiteral("height"))
            s.FormHeight = v;
        else if (key == QStringLiteral("state"))
            s.FormState = static_cast<std::uint8_t>(v);
        else if (key == QStringLiteral("starthide"))
            s.StartHide = v != 0;
        else
            return Usage();
    }
    return store.WriteSetups(s) ? 0 : 1;
}
