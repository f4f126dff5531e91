// The port list: KAVLINA_PORTS, the scan of the machine's ports, the COM numbers' paths.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/portlist.h"
#include "core/store.h"

namespace {

using Paths = std::vector<std::string>;

// Empty parts are dropped, so doubled, leading or trailing colons add no port.
TEST(PortList, KavlinaPortsIsSplitOnColons) {
    struct Row { const char* text; Paths expected; };
    const Row rows[] = {
        {"/dev/a:/dev/b", {"/dev/a", "/dev/b"}},
        {"/dev/a::/dev/b:", {"/dev/a", "/dev/b"}},
        {":", {}},
        {"", {}},
        {"/tmp/sim-link", {"/tmp/sim-link"}},
    };
    for (const Row& r : rows) EXPECT_EQ(splitPortList(r.text), r.expected) << r.text;
}

TEST(PortList, ScanTakesRealUartsThenUsbThenAcmEachInNumericOrder) {
    char tmpl[] = "/tmp/kavlina-ports-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl, dev = root + "/dev", sys = root + "/sys";
    mkdir(dev.c_str(), 0755);
    mkdir(sys.c_str(), 0755);
    // Created out of order, so the result shows sorting by number: ttyS10 after ttyS2 and ttyUSB10
    // after ttyUSB2. The last four names must be skipped, having a trailing letter, no number or
    // another prefix.
    for (const char* n : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyS3", "ttyUSB10", "ttyUSB2", "ttyACM0",
                          "ttyS1a", "ttyUSB", "tty0", "ttyAMA0"})
        std::ofstream(dev + "/" + n).put('\n');
    // A null type makes the port's folder without a type file, so that the driver folder has to
    // decide.
    auto uart = [&](const char* n, const char* type) {
        mkdir((sys + "/" + n).c_str(), 0755);
        if (type) std::ofstream(sys + "/" + n + "/type") << type << "\n";
    };
    uart("ttyS0", "4");
    uart("ttyS1", "0");       // a slot without a UART
    uart("ttyS10", "4");
    uart("ttyS2", nullptr);   // no type file, but a bound driver
    mkdir((sys + "/ttyS2/device").c_str(), 0755);
    mkdir((sys + "/ttyS2/device/driver").c_str(), 0755);
    uart("ttyS3", nullptr);   // neither
    EXPECT_EQ(scanSerialPorts(dev, sys), (Paths{dev + "/ttyS0", dev + "/ttyS2", dev + "/ttyS10",
                                                dev + "/ttyUSB2", dev + "/ttyUSB10", dev + "/ttyACM0"}));
    EXPECT_TRUE(scanSerialPorts(root + "/missing", sys).empty());

    // The kept scan follows the folder: an adapter plugged in or pulled out is seen at once.
    const Paths before = scanSerialPorts(dev, sys);
    EXPECT_EQ(serialPortsOf(dev, sys), before);
    std::ofstream(dev + "/ttyUSB0").put('\n');
    Paths plugged = before;
    // before starts with three ttyS ports, so index 3 is the first USB place, where ttyUSB0
    // belongs ahead of ttyUSB2.
    plugged.insert(plugged.begin() + 3, dev + "/ttyUSB0");
    EXPECT_EQ(serialPortsOf(dev, sys), plugged);
    ASSERT_EQ(unlink((dev + "/ttyACM0").c_str()), 0);
    // ttyACM0 is the last entry, as ACM ports come after the USB ones.
    plugged.pop_back();
    EXPECT_EQ(serialPortsOf(dev, sys), plugged);
    EXPECT_TRUE(serialPortsOf(root + "/missing", sys).empty());
    EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0);
}

// The variable is looked at again after each setenv, so a changed list shows at once. Nine paths
// count as 7, the upper limit, while paths are given for the first four only. An index outside the
// list gives an empty path.
TEST(PortList, CountAndPathsComeFromKavlinaPorts) {
    setenv("KAVLINA_PORTS", "/p1:/p2:/p3:/p4:/p5:/p6:/p7:/p8:/p9", 1);
    EXPECT_EQ(countPorts(findSerialPorts()), 7);
    EXPECT_EQ(portPath(0), "/p1");
    EXPECT_EQ(portPath(3), "/p4");
    EXPECT_EQ(portPath(4), "") << "only COM1 to COM4 have paths";
    EXPECT_EQ(portPath(-1), "");
    setenv("KAVLINA_PORTS", "/only", 1);
    EXPECT_EQ(countPorts(findSerialPorts()), 1);
    EXPECT_EQ(portPath(1), "");
    setenv("KAVLINA_PORTS", "", 1);
    EXPECT_EQ(countPorts(findSerialPorts()), 0);
    // The environment belongs to the whole process; a value left here would reach the tests that
    // run later.
    unsetenv("KAVLINA_PORTS");
}

}  // namespace
