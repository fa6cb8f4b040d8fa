// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

int main() {
    std::puts("KVANDREL-58 monitor: the device link and detector model are being built; "
              "the monitor's windows do not exist yet, so there is nothing to start.");
    return 0;
}
