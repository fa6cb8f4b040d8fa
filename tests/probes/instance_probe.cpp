// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the program in the single-instance tests: it makes the program's check first
// and reports on stdout: "second" when it is refused (and ends with 0), "first" when it runs, then
// "restore N" for every restore request. It ends when its stdin closes or says "quit", and in any
// case after a minute, so a test that loses it leaves nothing running for long.
#include "instance/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <string_view>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LocalSingleInstance instance;
    if (instance.AlreadyRunning()) {
        std::puts("second");
        return 0;
    }
    std::puts("first");
    std::fflush(stdout);

    int restores = 0;
    QObject::connect(&instance, &LocalSingleInstance::RestoreRequested, [&restores] {
        std::printf("restore %d\n", ++restores);
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0 &&
            std::string_view(buf, static_cast<std::size_t>(n)).find('q') == std::string_view::npos)
            return;
        input.setEnabled(false);
        // Requests already on their way are taken before the end.
        QCoreApplication::processEvents();
        QCoreApplication::quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
