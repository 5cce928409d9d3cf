#include "platform/UsbPort.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: the node's class entry links to
// the node under its HID device, whose `device` link points back up to it.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("mrq-sysfs-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "class/hidraw");
    }
    void TearDown() override { fs::remove_all(root_); }

    // `parents`: the device folders above the HID device, under devices/.
    void AddNode(const std::string& node, const std::string& parents, const std::string& hidDevice) {
        const fs::path hid = root_ / "devices" / parents / hidDevice;
        fs::create_directories(hid / "hidraw" / node);
        fs::create_directory_symlink(fs::path("../../../") / hidDevice, hid / "hidraw" / node / "device");
        fs::create_directory_symlink(fs::path("../../devices") / parents / hidDevice / "hidraw" / node,
                                     root_ / "class/hidraw" / node);
    }
    std::string Root() const { return root_.string(); }

private:
    fs::path root_;
};

TEST_F(FakeSysfs, ThePortOfEachUsbNodeAndNothingForAnyOtherPath) {
    AddNode("hidraw4", "pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0", "0003:1234:0008.0004");
    AddNode("hidraw0", "pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.1", "0003:1234:0004.0001");
    AddNode("hidraw7", "pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/1-2.4.1/1-2.4.1.2/1-2.4.1.2:1.0", "0003:1234:000C.0009");
    AddNode("hidraw2", "pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/bluetooth/hci0/hci0:256", "0005:1234:0004.0002");
    AddNode("hidraw3", "virtual/misc/uhid", "0003:1234:0004.0003");
    const struct {
        const char* path;
        const char* port;
    } cases[] = {
        {"/dev/hidraw4", "1-2.3"},        // behind a hub
        {"/dev/hidraw0", "3-1"},          // on the root hub, its second interface
        {"/dev/hidraw7", "1-2.4.1.2"},    // three hubs deep
        {"/dev/hidraw2", ""},             // Bluetooth
        {"/dev/hidraw3", ""},             // no USB device (uhid)
        {"/dev/hidraw9", ""},             // gone
        {"/dev/hidraw4/../hidraw0", ""},  // not a node's name
        {"/dev/../sys/class/hidraw/hidraw4", ""},
        {"hidraw4", ""},
        {"/dev/hidraw4 ", ""},
        {"", ""},
        {"sim:4", ""},  // another bus's path
    };
    for (const auto& c : cases) EXPECT_EQ(UsbPortOfHidrawPath(c.path, Root()), c.port) << c.path;
}

}  // namespace
