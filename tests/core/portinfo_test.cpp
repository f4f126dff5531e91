// What is known of each port: sysfs, access and holders, on a made-up /dev, /sys, /proc and
// /etc/group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/portinfo.h"
#include "core/portlist.h"
#include "support/port_tree.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a made-up device tree with its own sysfs, /proc and group file, and a query
// whose roots point there, so the results do not depend on the machine's real ports.
class PortInfoTree : public ::testing::Test {
protected:
    PortTree tree;
    fs::path& dev = tree.dev;
    fs::path& proc = tree.proc;
    PortQuery query;

    void SetUp() override {
        query.roots = tree.roots();
        tree.usbSerial("ttyUSB0", "1-2", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
        // Its product string holds an escape sequence, and it has no serial number.
        tree.usbSerial("ttyACM0", "1-3", "cdc_acm", "2341", "0043", "Arduino (www.arduino.cc)", "Uno\x1b[31m",
                       nullptr);
        tree.uart("ttyS0", "00:00");
        tree.virtualTty("ttyV0");
        std::ofstream(dev / "plain").put('\n');
        // The target is relative to the link's own directory: two levels up from serial/by-id is
        // the made-up dev.
        fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        // The broken line must be skipped without losing the groups after it. The user nobody is
        // listed in dialout but not in plugdev, which the access test relies on.
        std::ofstream(tree.root / "group") << "root:x:0:\n"
                                              "broken line\n"
                                              "dialout:x:4242:someone,nobody\n"
                                              "plugdev:x:4343:someone\n";
    }

    std::string path(const char* name) const { return tree.path(name); }
    // A made-up process holding the given links.
    void process(int pid, const char* comm, std::vector<std::string> links) {
        // Mirrors /proc: a directory named by the pid, with one link per open file under fd,
        // numbered from 0. With comm null there is no comm file. The targets need not exist, so
        // pipe:[1234] works too.
        fs::path p = proc / std::to_string(pid);
        fs::create_directories(p / "fd");
        if (comm) PortTree::write(p / "comm", comm);
        int fd = 0;
        for (const auto& l : links) fs::create_symlink(l, p / "fd" / std::to_string(fd++));
    }
};

TEST_F(PortInfoTree, SysfsTellsTheDriverAndTheUsbAdapter) {
    struct Row {
        const char* name;
        const char* tty;
        const char* driver;
        const char* ids;  // nullptr: not on USB
        const char* manufacturer;
        const char* product;
        const char* serial;
    };
    // The by-id link must give the same answers as ttyUSB0 itself. The escape byte in the product
    // string comes back as a question mark, so it starts no control sequence on a terminal.
    const Row rows[] = {
        {"ttyUSB0", "ttyUSB0", "ftdi_sio", "0403:6001", "FTDI", "FT232R USB UART", "A50285BI"},
        {"serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0", "ftdi_sio", "0403:6001",
         "FTDI", "FT232R USB UART", "A50285BI"},
        {"ttyACM0", "ttyACM0", "cdc_acm", "2341:0043", "Arduino (www.arduino.cc)", "Uno?[31m", ""},
        {"ttyS0", "ttyS0", "serial", nullptr, "", "", ""},
        {"ttyV0", "ttyV0", "", nullptr, "", "", ""},
        {"plain", "", "", nullptr, "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PortInfo info = describePort(path(r.name), 2, query);
        EXPECT_EQ(info.com, 2);
        EXPECT_EQ(info.path, path(r.name));
        EXPECT_TRUE(info.exists);
        EXPECT_FALSE(info.characterDevice) << "made-up devices are plain files";
        EXPECT_EQ(info.ttyName, r.tty);
        EXPECT_EQ(info.driver, r.driver);
        // Must end the test on a mismatch: if an adapter were found where ids is null, the
        // comparison below would read a null string.
        ASSERT_EQ(info.usb.has_value(), r.ids != nullptr);
        if (info.usb) {
            EXPECT_EQ(info.usb->ids(), r.ids);
            EXPECT_EQ(info.usb->manufacturer, r.manufacturer);
            EXPECT_EQ(info.usb->product, r.product);
            EXPECT_EQ(info.usb->serial, r.serial);
        }
        EXPECT_FALSE(info.holdersLooked) << "/proc only when asked";
    }
    PortInfo linked = describePort(path("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), 1, query);
    EXPECT_EQ(linked.device, fs::canonical(dev / "ttyUSB0").string());

    PortInfo missing = describePort(path("ttyUSB7"), 1, query);
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.accessError, ENOENT);
    EXPECT_EQ(missing.device, "");
    EXPECT_FALSE(missing.mayOpen);
    EXPECT_EQ(missing.ttyName, "");
    // sysfs knows the adapter although its node is not there.
    fs::remove(dev / "ttyUSB0");
    PortInfo unmade = describePort(path("ttyUSB0"), 1, query);
    // The tty name and the adapter come from sysfs, so they stay known after the node is removed.
    EXPECT_FALSE(unmade.exists);
    EXPECT_EQ(unmade.ttyName, "ttyUSB0");
    ASSERT_TRUE(unmade.usb.has_value());
    EXPECT_EQ(unmade.usb->product, "FT232R USB UART");
}

TEST_F(PortInfoTree, TheListNumbersComPortsAndSaysWhichAreLeftOut) {
    std::vector<std::string> list;
    for (auto n : {"ttyS0", "ttyUSB0", "ttyACM0", "ttyV0", "plain", "ttyUSB7"}) list.push_back(path(n));
    PortReport report = describePorts(list, query);
    ASSERT_EQ(report.ports.size(), 6u);
    // Only the first four entries get COM numbers, 1 to 4; the fifth and sixth get 0 and appear in
    // leftOut because of their position, whether they exist (plain) or not (ttyUSB7).
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(report.ports[i].path, list[i]);
        EXPECT_EQ(report.ports[i].com, i < 4 ? i + 1 : 0);
    }
    EXPECT_EQ(report.leftOut, (std::vector<std::string>{path("plain"), path("ttyUSB7")}));
    EXPECT_TRUE(describePorts(std::vector<std::string>(list.begin(), list.begin() + 4), query).leftOut.empty());

    setenv("KAVLINA_PORTS", (list[0] + ":" + list[1] + ":" + list[2] + ":" + list[3] + ":" + list[4]).c_str(), 1);
    PortReport fromEnv = describePorts(query);
    unsetenv("KAVLINA_PORTS");
    EXPECT_TRUE(fromEnv.fromEnvironment);
    EXPECT_EQ(fromEnv.leftOut, (std::vector<std::string>{path("plain")}));
    EXPECT_EQ(fromEnv.ports[1].usb->product, "FT232R USB UART");
}

TEST_F(PortInfoTree, HoldersAreFoundByTheirOpenFilesInProc) {
    // Links in /proc hold resolved paths, so the names searched for are resolved too, in case the
    // tree lies beneath a link.
    std::string usb = fs::canonical(dev / "ttyUSB0").string(), acm = fs::canonical(dev / "ttyACM0").string();
    process(100, "minicom", {"/dev/null", usb, "pipe:[1234]"});
    process(205, nullptr, {usb, acm});          // no comm to read
    process(getpid(), "kavlina", {usb});         // this process is not another one
    process(300, "bash", {"/dev/pts/1", "socket:[99]"});
    fs::create_directories(proc / "310");        // ended while we looked: no fd directory
    fs::create_directories(proc / "self/fd");
    fs::create_directories(proc / "sys");

    // The holders run parallel to the list asked for, so four devices give four entries, also
    // where nobody holds one.
    HolderScan scan = findHolders({usb, "", acm, (dev / "ttyS0").string()}, proc.string());
    ASSERT_EQ(scan.holders.size(), 4u);
    ASSERT_EQ(scan.holders[0].size(), 2u);
    EXPECT_EQ(scan.holders[0][0].pid, 100);
    EXPECT_EQ(scan.holders[0][0].command, "minicom");
    EXPECT_EQ(scan.holders[0][1].pid, 205);
    EXPECT_EQ(scan.holders[0][1].command, "");
    EXPECT_TRUE(scan.holders[1].empty()) << "an empty device is nobody's";
    ASSERT_EQ(scan.holders[2].size(), 1u);
    EXPECT_EQ(scan.holders[2][0].pid, 205);
    EXPECT_TRUE(scan.holders[3].empty());
    EXPECT_EQ(scan.unreadableProcesses, 0);

    // Through the port list, by a link to the device, in one pass.
    query.holders = true;
    PortReport report = describePorts({path("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
                                       path("ttyUSB7"), path("ttyS0")},
                                      query);
    EXPECT_TRUE(report.ports[0].holdersLooked);
    EXPECT_EQ(report.ports[0].holders.size(), 2u);
    EXPECT_FALSE(report.ports[1].holdersLooked) << "a missing device is held by nobody";
    EXPECT_TRUE(report.ports[2].holdersLooked);
    EXPECT_TRUE(report.ports[2].holders.empty());
    PortInfo one = describePort(path("ttyACM0"), 3, query);
    ASSERT_EQ(one.holders.size(), 1u);
    EXPECT_EQ(one.holders[0].pid, 205);
}

TEST(PortHolders, AProcessHoldingAFileIsSeenInTheRealProc) {
    char name[] = "/tmp/kavlina-held-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp leaves the file open; closed before the fork, it cannot be inherited, and only the
    // child's own open is found.
    close(fd);
    // ready tells the parent that the file is open; done keeps the child alive and holding it
    // until the scan is over.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        int held = open(name, O_RDWR);
        // A failed open is reported too, so the parent's read gets an answer and the test fails at
        // the check for y.
        char c = held >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    HolderScan scan = findHolders({fs::canonical(name).string()});
    (void)!write(done[1], "x", 1);
    // The child is released and the file removed before the assertions below, since a failing
    // ASSERT returns at once and would skip this.
    waitpid(child, nullptr, 0);
    unlink(name);
    for (int p : {ready[0], ready[1], done[0], done[1]}) close(p);
    ASSERT_EQ(c, 'y');
    ASSERT_EQ(scan.holders[0].size(), 1u);
    EXPECT_EQ(scan.holders[0][0].pid, child);
    // A forked child keeps the process name, here that of the test binary, so renaming the binary
    // means changing this.
    EXPECT_EQ(scan.holders[0][0].command, "core_tests");
}

// Runs `body` in a child process as the user nobody with the given supplementary groups and
// returns what it printed; the access checks are real, so they need a user that is not root.
std::string asNobody(const std::vector<gid_t>& groups, const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    // Root given up this way cannot be taken back, so it happens in a child and the test itself
    // stays root.
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string text;
        // The order matters: groups and gid must change while the process is still root, because
        // setuid takes away the right to change them.
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            text = "could not become nobody";
        else
            text = body();
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    // Without closing this copy of the write end, the read loop would never see the end of the
    // pipe.
    close(out[1]);
    std::string text;
    char buf[512];
    // Reads to the end before waiting; the other way round, a child with more text than the pipe
    // holds would block in write while the parent waits.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return text;
}

TEST_F(PortInfoTree, AccessNamesTheGroupAndWhetherLoggingInAgainHelps) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto own = [&](const char* name, gid_t gid, unsigned mode) {
        ASSERT_EQ(chown(path(name).c_str(), 0, gid), 0);
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    };
    own("ttyUSB0", 4242, 0660);  // dialout, where nobody is listed
    own("ttyACM0", 4343, 0660);  // plugdev, where nobody is not
    own("ttyS0", 0, 0600);       // root's, the group may not use it
    own("plain", 4545, 0660);    // a group /etc/group does not know
    own("ttyV0", 0, 0666);       // anybody's
    // Columns after the name: may open, refused with EACCES, group, whether the group may open it,
    // and whether logging in again helps.
    auto look = [&] {
        std::ostringstream out;
        for (auto n : {"ttyUSB0", "ttyACM0", "ttyS0", "plain", "ttyV0"}) {
            PortInfo i = describePort(path(n), 1, query);
            out << n << ' ' << i.mayOpen << ' ' << (i.accessError == EACCES) << ' ' << i.group << ' '
                << i.groupMayOpen << ' ' << i.loginAgainHelps << '\n';
        }
        // The real /proc: other users' processes cannot be looked into.
        out << (findHolders({path("ttyUSB0")}).unreadableProcesses > 0) << '\n';
        return out.str();
    };
    // The session has no extra groups. dialout lists nobody, so a new login would bring it: 1 for
    // ttyUSB0, but 0 for ttyACM0. Group 4545 has no name and is shown as its number.
    EXPECT_EQ(asNobody({}, look),
              "ttyUSB0 0 1 dialout 1 1\n"
              "ttyACM0 0 1 plugdev 1 0\n"
              "ttyS0 0 1 root 0 0\n"
              "plain 0 1 4545 1 0\n"
              "ttyV0 1 0 root 1 0\n"
              "1\n");
    // Once the session has the group, the port opens.
    EXPECT_EQ(asNobody({4242}, look),
              "ttyUSB0 1 0 dialout 1 0\n"
              "ttyACM0 0 1 plugdev 1 0\n"
              "ttyS0 0 1 root 0 0\n"
              "plain 0 1 4545 1 0\n"
              "ttyV0 1 0 root 1 0\n"
              "1\n");
}

}  // namespace
