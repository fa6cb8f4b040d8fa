// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// @brief Tells, cheaply, whether the set of attached USB devices may have changed.
class IUsbDeviceWatch {
public:
    virtual ~IUsbDeviceWatch() = default;
    /// Whether the set may have changed since the previous call. True at the first call and
    /// whenever the watch cannot tell.
    virtual bool MayHaveChanged() = 0;
};

/// @brief Watches the kernel's own USB device nodes (/dev/bus/usb and its bus folders) by the
/// folders' stamps: a few stat calls a look, and no service that may be absent.
class DevBusUsbWatch final : public IUsbDeviceWatch {
public:
    /// NowNs: the wall clock in nanoseconds, as file times count; empty means the system's.
    explicit DevBusUsbWatch(std::string Root = "/dev/bus/usb",
                            std::function<std::int64_t()> NowNs = {});

    bool MayHaveChanged() override;

private:
    struct Stamp {
        int error = 0; // errno of the stat; ENOENT for a missing folder
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        std::int64_t size = 0;
        std::uint64_t links = 0;
        bool operator==(const Stamp&) const = default;
    };

    static Stamp StampOf(const char* Path);
    /// Reads the root's bus folders and stamps each; false when the root cannot be read.
    bool ReadBusFolders();
    bool Recent(const Stamp& S, std::int64_t Now) const;

    std::string root_;
    std::function<std::int64_t()> nowNs_;
    Stamp rootStamp_;
    std::vector<std::string> busPaths_;
    std::vector<Stamp> busStamps_;
    bool first_ = true;
    bool unsettled_ = false;
    bool busFoldersRead_ = false; // the last read of the root listed it whole
};

/// @brief Decides whether a look for a converter has to list the USB devices: only when the
/// previous look may not have seen the devices attached now.
class ConverterLookGate {
public:
    explicit ConverterLookGate(std::unique_ptr<IUsbDeviceWatch> Watch);

    /// Called once at the start of every look; false means the look may answer "not found" at
    /// once. The watch is asked every time, so a change during the listing that follows is seen
    /// at the next look.
    bool MustList();
    /// CleanMiss: the look listed every converter, read every serial number and found none that
    /// matched.
    void Listed(bool CleanMiss) { missed_ = CleanMiss; }

private:
    std::unique_ptr<IUsbDeviceWatch> watch_;
    bool missed_ = false;
};
