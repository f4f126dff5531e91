// Which adapter a port is, on made-up sysfs trees: found again under another tty name, told
// apart from one of its kind, kept beside kavlina.cfg.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/portidentity.h"
#include "core/settingsfiles.h"
#include "support/port_tree.h"
#include "support/testfiles.h"

namespace {

// An FTDI adapter with a serial number and two CH340s without one, as each tree plugs them.
struct Adapter {
    const char* vid;
    const char* pid;
    // Null means the adapter reports no serial number. The tests then expect it to be known by its
    // socket instead.
    const char* serial;
};
constexpr Adapter ftdi{"0403", "6001", "A50285BI"};
// Same vendor and product as ftdi, so only the serial number can tell the two apart.
constexpr Adapter otherFtdi{"0403", "6001", "A7004XQK"};
constexpr Adapter ch340{"1a86", "7523", nullptr};

// The driver name follows from the serial pointer alone: with one it is ftdi_sio, without one
// ch341. An FTDI id with a null serial is therefore plugged under ch341, which the last case of
// the table below does.
void plug(const PortTree& tree, const std::string& tty, const std::string& socket, const Adapter& a) {
    tree.usbSerial(tty, socket, a.serial ? "ftdi_sio" : "ch341", a.vid, a.pid, nullptr, nullptr, a.serial);
}

// Looks the port up under the tree's own roots, so the result depends on what plug wrote there and
// not on the adapters of the machine running the test.
PortIdentity identity(const PortTree& tree, const std::string& tty) {
    PortQuery q;
    q.roots = tree.roots();
    return identityOf(describePort(tree.path(tty), 0, q));
}

// Keeps the order given. findAdapter answers with a position in this list, so the order decides
// which number a test must expect.
std::vector<std::string> list(const PortTree& tree, std::initializer_list<const char*> ttys) {
    std::vector<std::string> out;
    for (const char* t : ttys) out.push_back(tree.path(t));
    return out;
}

TEST(PortIdentity, NamesTheSerialNumberOrTheSocket) {
    PortTree tree;
    plug(tree, "ttyUSB0", "1-2", ftdi);
    plug(tree, "ttyUSB1", "1-4.3", ch340);
    tree.usbSerial("ttyACM0", "1-5", "cdc_acm", "2341", "0043", nullptr, nullptr, nullptr);
    tree.uart("ttyS0", "00:00");
    EXPECT_EQ(identity(tree, "ttyUSB0").text(), "usb:0403:6001:A50285BI");
    EXPECT_EQ(identity(tree, "ttyUSB1").text(), "usb:1a86:7523 at 1-4.3");
    EXPECT_EQ(identity(tree, "ttyACM0").text(), "usb:2341:0043 at 1-5");
    // A plain UART gives an empty identity, the same value that a PortChoice without an adapter
    // holds.
    EXPECT_TRUE(identity(tree, "ttyS0").empty());
    EXPECT_EQ(identity(tree, "ttyUSB1").interfaceNumber, 0);
}

// Each case: what was chosen in the first tree, and where the second tree has it now.
TEST(PortIdentity, TheAdapterIsFoundAgainUnderAnotherTtyAndOnlyIt) {
    // before and after fill two separate trees, and only the PortIdentity passes from one to the
    // other. found is a position in the list of ports that exist; as the cases plug from ttyUSB0
    // up without gaps, it equals the tty number.
    struct Case {
        const char* what;
        std::function<void(const PortTree&)> before, after;
        int found;  // its entry in ttyUSB0..ttyUSB2 of the second tree; -1 not found
    } cases[] = {
        {"the same serial number under a new ttyUSB number, in another socket",
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", ftdi); },
         [](const PortTree& t) {
             // The other FTDI takes both the old tty name and the old socket. A match on either
             // would answer 0; only the serial number leads to 2.
             plug(t, "ttyUSB0", "1-2", otherFtdi);
             plug(t, "ttyUSB1", "1-3", ch340);
             plug(t, "ttyUSB2", "1-4", ftdi);
         },
         2},
        {"one without a serial number, by its socket",
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", ch340); },
         [](const PortTree& t) {
             // Another CH340 now has the old name ttyUSB0, while socket 1-2 has become ttyUSB1, so
             // the answer must be 1.
             plug(t, "ttyUSB0", "1-3", ch340);
             plug(t, "ttyUSB1", "1-2", ch340);
         },
         1},
        {"one without a serial number moved to another socket cannot be told from its kind",
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", ch340); },
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-3", ch340); }, -1},
        {"an adapter of the same kind with another serial number is not it",
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", ftdi); },
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", otherFtdi); }, -1},
        {"a serial number does not match an adapter without one in the same socket",
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", ftdi); },
         [](const PortTree& t) { plug(t, "ttyUSB0", "1-2", Adapter{"0403", "6001", nullptr}); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the block because the first tree goes out of scope before the second is
        // made. The search has only the identity's own values to go by.
        PortIdentity chosen;
        {
            PortTree first;
            c.before(first);
            chosen = identity(first, "ttyUSB0");
        }
        PortTree second;
        c.after(second);
        std::vector<std::string> ports;
        for (const char* t : {"ttyUSB0", "ttyUSB1", "ttyUSB2"})
            if (std::filesystem::exists(second.dev / t)) ports.push_back(second.path(t));
        EXPECT_EQ(findAdapter(chosen, ports, second.roots()), c.found);
    }
}

// Each port has to find itself in a list that holds two of each kind. Matching on vendor and
// product alone would answer 0 for ttyUSB1 and 2 for ttyUSB3.
TEST(PortIdentity, TwoIdenticalAdaptersAreToldApart) {
    PortTree tree;
    plug(tree, "ttyUSB0", "1-2", ch340);
    plug(tree, "ttyUSB1", "1-3", ch340);
    plug(tree, "ttyUSB2", "2-1", ftdi);
    plug(tree, "ttyUSB3", "2-2", otherFtdi);
    const auto all = list(tree, {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"});
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(all[i]);
        EXPECT_EQ(findAdapter(identity(tree, "ttyUSB" + std::to_string(i)), all, tree.roots()), i);
    }
    // --port usb:VID:PID matches both of a kind; the serial number picks one.
    std::string why;
    const auto any = parseUsbSelector("usb:0403:6001", why);
    // The prefix is accepted in capitals as well.
    const auto one = parseUsbSelector("USB:0403:6001:A7004XQK", why);
    ASSERT_TRUE(any && one);
    EXPECT_EQ(why, "");
    int anyCount = 0, oneCount = 0;
    for (const AdapterPort& a : adapterPorts(tree.roots())) {
        // The bool adds 0 or 1. ttyUSB2 and ttyUSB3 carry 0403:6001 and the two CH340s do not,
        // which makes 2.
        anyCount += matches(*any, a.identity);
        if (matches(*one, a.identity)) {
            ++oneCount;
            EXPECT_EQ(a.path, tree.path("ttyUSB3"));
        }
    }
    EXPECT_EQ(anyCount, 2);
    EXPECT_EQ(oneCount, 1);
}

// A text without the usb: prefix gives no selector and leaves why empty, so a caller can take it
// for a path or a COM name. A text with the prefix but a wrong form still gives a selector and
// fills why, so a caller must look at why before using the result.
TEST(PortIdentity, UsbSelectorsThatAreNotOfTheForm) {
    std::string why;
    EXPECT_FALSE(parseUsbSelector("/dev/ttyUSB0", why));
    EXPECT_FALSE(parseUsbSelector("COM1", why));
    EXPECT_EQ(why, "");
    for (const char* bad : {"usb:", "usb:0403", "usb:403:6001", "usb:0403:60g1", "usb:0403:6001:", "usb:04031:6001"}) {
        SCOPED_TRACE(bad);
        why.clear();
        EXPECT_TRUE(parseUsbSelector(bad, why));
        EXPECT_NE(why.find("is not usb:VID:PID"), std::string::npos) << why;
    }
}

using AdapterFile = TempDirTest;

TEST_F(AdapterFile, TheChoiceFollowsItsAdapterAndKavlinaCfgKeepsItsSixteenBytes) {
    PortTree before;
    plug(before, "ttyUSB0", "1-2", ftdi);
    // The first value goes with the length of the port list, the second is a position counted from
    // 0: position 0 is written as COM1, position 1 as COM2.
    PortChoice chosen{1, 0, identity(before, "ttyUSB0")};
    ASSERT_TRUE(savePortChoice(chosen));
    EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM1");
    EXPECT_EQ(readBytes("kavlina.usb"), "com 1\r\nvendor 0403\r\nproduct 6001\r\nserial A50285BI\r\nsocket 1-2\r\ninterface 0\r\n");

    // Replugged: another adapter took ttyUSB0, this one is ttyUSB1 now.
    PortTree after;
    plug(after, "ttyUSB0", "1-2", otherFtdi);
    plug(after, "ttyUSB1", "1-3", ftdi);
    const auto ports = list(after, {"ttyUSB0", "ttyUSB1"});
    // Starts at position 0 with no adapter, so the position 1 and the identity expected below can
    // only come from the two files and the tree.
    PortChoice read{2, 0, {}};
    EXPECT_EQ(readPortChoice(read, ports, nullptr, true, after.roots()), PortConfig::ok);
    EXPECT_EQ(read.index, 1);
    EXPECT_EQ(read.adapter, chosen.adapter);
    EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM2") << "written anew, for older copies too";
    // Both files must name the same COM number. Were this one left at 1, the next read would take
    // the adapter file as not belonging to kavlina.cfg.
    EXPECT_EQ(readAdapterFile()->com, 2);

    // A COM number the adapter is not at any more, and a list without it at all.
    PortChoice gone{1, 0, {}};
    // The only port left is the other FTDI, in the socket the chosen one had when it was saved. It
    // must not be taken in its place, and the failed read must not rewrite kavlina.cfg.
    const auto without = list(after, {"ttyUSB0"});
    EXPECT_EQ(readPortChoice(gone, without, nullptr, true, after.roots()), PortConfig::incorrect);
    EXPECT_EQ(gone.adapter, chosen.adapter) << "kept, so that an open can say it is not connected";
    EXPECT_EQ(readBytes("kavlina.cfg"), "Serialport: COM2");
}

TEST_F(AdapterFile, OneNotBelongingToKavlinaCfgOrNotUnderstoodIsNotFollowed) {
    writeBytes("kavlina.cfg", "Serialport: COM1");
    // There is no socket line, as a serial number is enough, and the lines end in LF although
    // saving writes CR LF.
    const std::string good = "com 1\nvendor 0403\nproduct 6001\nserial A50285BI\ninterface 0\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool used;
    } cases[] = {
        {"its own", good, true},
        {"another COM number: an older copy chose since", "com 2\nvendor 0403\nproduct 6001\nserial A50285BI\ninterface 0\n", false},
        {"no serial number nor socket", "com 1\nvendor 0403\nproduct 6001\ninterface 0\n", false},
        {"a line not known", good + "colour red\n", false},
        {"a broken id", "com 1\nvendor 04x3\nproduct 6001\nserial A\ninterface 0\n", false},
        {"cut short", good.substr(0, 30), false},
    };
    // An adapter file that is refused is not an error: the read still answers ok from kavlina.cfg
    // and just leaves the adapter empty. The 30 bytes of the cut case end right after "product
    // 6001", so serial and interface are lost.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("kavlina.usb", c.bytes);
        PortChoice ports{1, 0, {}};
        EXPECT_EQ(readPortChoice(ports, {}), PortConfig::ok);
        EXPECT_EQ(!ports.adapter.empty(), c.used);
    }
    // A port on no adapter removes the file, so no earlier adapter is followed.
    ASSERT_TRUE(savePortChoice(PortChoice{1, 0, {}}));
    EXPECT_FALSE(std::filesystem::exists("kavlina.usb"));
    // Now there is no kavlina.usb to remove, and that must not make the save fail.
    EXPECT_TRUE(savePortChoice(PortChoice{1, 0, {}}));
}

}  // namespace
