// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

int main() {
    std::puts("KVANDREL-58 monitor: the device link, the detector model, the settings file and the "
              "event log are built, but the monitor's windows are not, so there is nothing to "
              "start yet.");
    return 0;
}
