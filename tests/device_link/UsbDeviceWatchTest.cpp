// SPDX-License-Identifier: GPL-3.0-or-later
// The watch on the USB device nodes, over a folder tree laid out like /dev/bus/usb, and the gate
// that decides from it whether a look for the converter lists.
#include "UsbDeviceWatch.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000'000;
// Far from any file time the tests make: nothing counts as changed of late.
constexpr std::int64_t kFarAway = 4'000'000'000LL * kSecond;

void Touch(const fs::path& P) {
    std::ofstream(P).put('\0');
}

// Sets the access and modification times; the change time becomes the real now.
void SetModified(const fs::path& P, std::int64_t Seconds) {
    const timespec t[2] = {{Seconds, 0}, {Seconds, 0}};
    utimensat(AT_FDCWD, P.c_str(), t, 0);
}

// Every folder of the tree gets an old time, so that any change the test makes gives a new one
// even within the file system's time tick.
void AgeAll(const fs::path& Root) {
    SetModified(Root, 1'600'000'000);
    for (const auto& e : fs::recursive_directory_iterator(Root))
        SetModified(e.path(), 1'600'000'000);
}

std::int64_t ModifiedNs(const fs::path& P) {
    struct stat st {};
    stat(P.c_str(), &st);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
}

// Lowers the descriptor limit to the lowest free descriptor for the life of the object, so that any
// opendir fails with EMFILE: the read of a folder that fails while its stat still succeeds.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowest);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit saved_{};
};

bool ListingFails(const fs::path& Folder) {
    DIR* d = opendir(Folder.c_str());
    if (d) closedir(d);
    return d == nullptr;
}

class UsbDeviceWatchTest : public ::testing::Test {
protected:
    UsbDeviceWatchTest() : root(fs::path(dir.path().toStdString()) / "usb") {
        fs::create_directories(root / "001");
        fs::create_directories(root / "002");
        Touch(root / "001" / "001");
        Touch(root / "002" / "001");
        AgeAll(root);
    }

    QTemporaryDir dir;
    fs::path root;
    std::int64_t now = kFarAway;
    DevBusUsbWatch watch{root.string(), [this] { return now; }};
};

struct ChangeCase {
    const char* label;
    std::function<void(const fs::path&)> change;
    bool told;
};

TEST_F(UsbDeviceWatchTest, TellsEveryPlugAndUnplugAndNothingElse) {
    const std::vector<ChangeCase> cases = {
        {"nothing", [](const fs::path&) {}, false},
        {"a device node added", [](const fs::path& r) { Touch(r / "001" / "005"); }, true},
        {"a device node removed", [](const fs::path& r) { fs::remove(r / "002" / "001"); }, true},
        {"a node replaced by the next number",
         [](const fs::path& r) {
             fs::remove(r / "001" / "001");
             Touch(r / "001" / "002");
         },
         true},
        {"a device node's content changed", [](const fs::path& r) { Touch(r / "001" / "001"); },
         false},
        {"a bus added",
         [](const fs::path& r) {
             fs::create_directory(r / "003");
             Touch(r / "003" / "001");
         },
         true},
        {"a bus removed", [](const fs::path& r) { fs::remove_all(r / "002"); }, true},
        {"the root removed", [](const fs::path& r) { fs::remove_all(r); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(root / "001");
        fs::create_directories(root / "002");
        Touch(root / "001" / "001");
        Touch(root / "002" / "001");
        AgeAll(root);
        DevBusUsbWatch fresh(root.string(), [this] { return now; });
        EXPECT_TRUE(fresh.MayHaveChanged()) << "the first call";
        EXPECT_FALSE(fresh.MayHaveChanged());
        c.change(root);
        EXPECT_EQ(fresh.MayHaveChanged(), c.told);
        EXPECT_FALSE(fresh.MayHaveChanged()) << "told once";
    }
}

TEST_F(UsbDeviceWatchTest, AMissingRootIsAStateLikeAnyOther) {
    fs::remove_all(root);
    EXPECT_TRUE(watch.MayHaveChanged());
    EXPECT_FALSE(watch.MayHaveChanged());
    EXPECT_FALSE(watch.MayHaveChanged());
    fs::create_directories(root / "001");
    Touch(root / "001" / "001");
    EXPECT_TRUE(watch.MayHaveChanged()) << "the first bus appeared";
    EXPECT_FALSE(watch.MayHaveChanged());
}

// File times are coarse; a folder changed within the last two seconds may change again within the
// same time tick, unseen.
TEST_F(UsbDeviceWatchTest, AFreshChangeIsToldAgainUntilItHasSettled) {
    ASSERT_TRUE(watch.MayHaveChanged());
    Touch(root / "001" / "002");
    const std::int64_t changedAt = ModifiedNs(root / "001");
    now = changedAt + kSecond / 2;
    EXPECT_TRUE(watch.MayHaveChanged());
    EXPECT_TRUE(watch.MayHaveChanged()) << "still fresh";
    now = changedAt + 3 * kSecond;
    EXPECT_TRUE(watch.MayHaveChanged()) << "fresh at the look before";
    EXPECT_FALSE(watch.MayHaveChanged());
    // A wall clock set back leaves no folder fresh for good.
    now = changedAt - 3600 * kSecond;
    EXPECT_FALSE(watch.MayHaveChanged());
}

// Each folder on its own: its modification time is set years back and the clock put just after
// it, while every other time of the tree (the change times are today's) stays far from the clock.
TEST_F(UsbDeviceWatchTest, AFreshRootOrBusFolderAloneKeepsTheWatchUnsettled) {
    constexpr std::int64_t kChangedAt = 1'500'000'000;
    const std::vector<std::pair<const char*, fs::path>> cases = {
        {"the root", root},
        {"a bus folder", root / "002"},
    };
    for (const auto& [label, folder] : cases) {
        SCOPED_TRACE(label);
        AgeAll(root);
        now = kFarAway;
        DevBusUsbWatch fresh(root.string(), [this] { return now; });
        ASSERT_TRUE(fresh.MayHaveChanged());
        ASSERT_FALSE(fresh.MayHaveChanged());
        SetModified(folder, kChangedAt);
        now = kChangedAt * kSecond + kSecond / 2;
        EXPECT_TRUE(fresh.MayHaveChanged());
        EXPECT_TRUE(fresh.MayHaveChanged()) << "still fresh";
        now = kChangedAt * kSecond + 3 * kSecond;
        EXPECT_TRUE(fresh.MayHaveChanged()) << "fresh at the look before";
        EXPECT_FALSE(fresh.MayHaveChanged());
    }
}

struct FailedReadCase {
    const char* label;
    bool busComesFirst; // a bus is added just before the failing looks, so the root is read again
    int failingLooks;
};

// A look whose read of the root fails knows nothing of the bus folders; the watch must go on
// reading until a read succeeds, or a plug in a bus folder is never seen.
TEST_F(UsbDeviceWatchTest, AFailedReadOfTheRootIsReadAgainUntilItSucceeds) {
    const std::vector<FailedReadCase> cases = {
        {"at the first look", false, 1},
        {"at the first three looks", false, 3},
        {"at the look after a bus came", true, 1},
        {"at three looks after a bus came", true, 3},
    };
    // The undefined-behaviour checker validates a dynamic type through a pipe the first time it
    // meets it: it meets the watch here, while descriptors are left, and the clock below reads no
    // member of the test object.
    watch.MayHaveChanged();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(root / "001");
        fs::create_directories(root / "002");
        AgeAll(root);
        DevBusUsbWatch fresh(root.string(), [&clock = now] { return clock; });
        if (c.busComesFirst) {
            ASSERT_TRUE(fresh.MayHaveChanged());
            ASSERT_FALSE(fresh.MayHaveChanged());
            fs::create_directory(root / "003");
        }
        for (int i = 0; i < c.failingLooks; ++i) {
            bool told = false;
            bool failed = false;
            {
                NoDescriptorLeft limit;
                failed = ListingFails(root);
                told = fresh.MayHaveChanged();
            }
            ASSERT_TRUE(failed) << "the folder could still be listed";
            EXPECT_TRUE(told) << "failed look " << i;
        }
        EXPECT_TRUE(fresh.MayHaveChanged()) << "the first read that succeeds";
        EXPECT_FALSE(fresh.MayHaveChanged());
        Touch(root / "001" / "004");
        EXPECT_TRUE(fresh.MayHaveChanged()) << "the plug";
        EXPECT_FALSE(fresh.MayHaveChanged());
    }
}

// A bus folder whose stat fails (here through a link that loops) tells nothing of its devices,
// while the root, unchanged, gives no reason to look again.
TEST_F(UsbDeviceWatchTest, AFailedStampOfABusFolderIsTakenAgainUntilItSucceeds) {
    const fs::path base = root.parent_path();
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directory(base / "bus003");
    fs::create_directory_symlink(base / "bus003", base / "hop");
    fs::create_directory_symlink(base / "hop", root / "003");
    AgeAll(root);
    ASSERT_TRUE(watch.MayHaveChanged());
    ASSERT_FALSE(watch.MayHaveChanged());

    fs::remove(base / "hop");
    fs::create_symlink(base / "hop", base / "hop");
    struct stat st {};
    ASSERT_NE(stat((root / "003").c_str(), &st), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(watch.MayHaveChanged()) << "failed look " << i;

    fs::remove(base / "hop");
    fs::create_directory_symlink(base / "bus003", base / "hop");
    EXPECT_TRUE(watch.MayHaveChanged()) << "the first stamp that succeeds";
    EXPECT_FALSE(watch.MayHaveChanged());
    Touch(base / "bus003" / "001");
    EXPECT_TRUE(watch.MayHaveChanged()) << "the plug";
    EXPECT_FALSE(watch.MayHaveChanged());
}

/// A watch whose answers the test gives.
class ToldWatch final : public IUsbDeviceWatch {
public:
    explicit ToldWatch(bool& Changed) : changed_(Changed) {}
    bool MayHaveChanged() override { return std::exchange(changed_, false); }

private:
    bool& changed_;
};

struct GateCase {
    const char* label;
    bool cleanMiss; // how the look before ended
    bool changed;   // what the watch says at this look
    bool lists;
};

TEST(ConverterLookGateTest, ListsUnlessNothingChangedSinceACleanMiss) {
    const std::vector<GateCase> cases = {
        {"clean miss, no change", true, false, false},
        {"clean miss, a change", true, true, true},
        {"anything else, no change", false, false, true},
        {"anything else, a change", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool changed = true;
        ConverterLookGate gate(std::make_unique<ToldWatch>(changed));
        EXPECT_TRUE(gate.MustList()) << "the first look";
        gate.Listed(c.cleanMiss);
        changed = c.changed;
        EXPECT_EQ(gate.MustList(), c.lists);
    }
    bool changed = false;
    ConverterLookGate gate(std::make_unique<ToldWatch>(changed));
    EXPECT_TRUE(gate.MustList()) << "the first look lists even when the watch tells nothing";
}

} // namespace
