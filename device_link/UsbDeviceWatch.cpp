// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbDeviceWatch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

// The kernel makes and removes the device nodes itself (devtmpfs), so a plug or an unplug changes
// its bus folder's stamps whether or not a device manager runs; hotplug messages would not come
// where none runs. A missing root is a state like any other (no USB bus at all, or a container
// without one). File times are coarse: a folder changed within the last two seconds counts as
// changed at the following look too, so that a second change within the same tick is not missed,
// nor a node that a device manager has not yet opened to the user.

namespace {
constexpr std::int64_t kSettleNs = 2'000'000'000;

std::int64_t Ns(const timespec& T) {
    return static_cast<std::int64_t>(T.tv_sec) * 1'000'000'000 + T.tv_nsec;
}

std::int64_t SystemNowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
}
} // namespace

DevBusUsbWatch::DevBusUsbWatch(std::string Root, std::function<std::int64_t()> NowNs)
    : root_(std::move(Root)), nowNs_(NowNs ? std::move(NowNs) : SystemNowNs) {}

DevBusUsbWatch::Stamp DevBusUsbWatch::StampOf(const char* Path) {
    struct stat st {};
    Stamp s;
    if (stat(Path, &st) != 0) {
        s.error = errno;
        return s;
    }
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.modifiedNs = Ns(st.st_mtim);
    s.changedNs = Ns(st.st_ctim);
    s.size = st.st_size;
    s.links = st.st_nlink;
    return s;
}

bool DevBusUsbWatch::ReadBusFolders() {
    busPaths_.clear();
    busStamps_.clear();
    if (rootStamp_.error != 0) return rootStamp_.error == ENOENT || rootStamp_.error == ENOTDIR;
    DIR* dir = opendir(root_.c_str());
    if (!dir) return false;
    bool ok = true;
    try {
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (!entry) {
                ok = errno == 0;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            busPaths_.push_back(root_ + "/" + name);
        }
        // Reading order is the file system's; a sorted list compares the same from look to look.
        std::sort(busPaths_.begin(), busPaths_.end());
        for (const std::string& path : busPaths_)
            busStamps_.push_back(StampOf(path.c_str()));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    closedir(dir);
    if (!ok) {
        // Half a list would be taken for the whole at the next look.
        busPaths_.clear();
        busStamps_.clear();
    }
    return ok;
}

bool DevBusUsbWatch::Recent(const Stamp& S, std::int64_t Now) const {
    if (S.error != 0) return false;
    return std::llabs(Now - S.modifiedNs) < kSettleNs || std::llabs(Now - S.changedNs) < kSettleNs;
}

bool DevBusUsbWatch::MayHaveChanged() {
    const std::int64_t now = nowNs_();
    bool changed = first_ || unsettled_;
    first_ = false;

    const Stamp root = StampOf(root_.c_str());
    if (root != rootStamp_ || !busFoldersRead_) {
        // A bus came or went, or the root itself did: its folders are read afresh. A read that
        // failed left no bus folder to compare, so the root's unchanged stamp tells nothing then.
        changed = true;
        rootStamp_ = root;
        busFoldersRead_ = ReadBusFolders();
    } else {
        for (std::size_t i = 0; i < busPaths_.size(); ++i) {
            const Stamp bus = StampOf(busPaths_[i].c_str());
            if (bus == busStamps_[i]) continue;
            changed = true;
            busStamps_[i] = bus;
        }
    }
    const auto unknown = [](const Stamp& S) { return S.error != 0 && S.error != ENOENT; };
    unsettled_ = !busFoldersRead_ || unknown(rootStamp_) || Recent(rootStamp_, now) ||
                 std::any_of(busStamps_.begin(), busStamps_.end(),
                             [&](const Stamp& S) { return unknown(S) || Recent(S, now); });
    return changed;
}

ConverterLookGate::ConverterLookGate(std::unique_ptr<IUsbDeviceWatch> Watch)
    : watch_(std::move(Watch)) {}

bool ConverterLookGate::MustList() {
    const bool changed = !watch_ || watch_->MayHaveChanged();
    return changed || !missed_;
}
