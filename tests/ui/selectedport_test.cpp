// The editor's port: the chosen COM port's line, and its refusal while no port is applied or the
// machine has none for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/selectedport.h"

namespace {

TEST(PortSelection, ChosenComPortsAndRefusalWithoutAPort) {
    setenv("KAVLINA_PORTS", "/nonexistent/kavlina-a:/nonexistent/kavlina-b", 1);
    clearSelectedPort();
    EXPECT_FALSE(deviceLine().openLine()) << "no port applied yet";
    EXPECT_EQ(deviceLine().errorText(), "No serial port is selected.\nChoose one with Set COM port.");

    // Outside 0..3 the port applied before stays.
    struct Row { int16_t index; int com; };
    const Row rows[] = {{3, 4}, {0, 1}, {1, 2}, {2, 3}, {7, 3}, {-1, 3}};
    for (const Row& r : rows) {
        selectPort(r.index);
        EXPECT_EQ(selectedCom(), r.com) << r.index;
    }

    selectPort(1);
    EXPECT_FALSE(deviceLine().openLine());
    EXPECT_EQ(deviceLine().errorText(), "Cannot open /nonexistent/kavlina-b\nNo such device:\nis the adapter plugged in?");

    selectPort(2);   // chosen, but the machine has only two ports
    EXPECT_FALSE(deviceLine().openLine());
    EXPECT_EQ(deviceLine().errorText(),
              "COM3 is not on this machine.\nChoose another with Set COM port,\nor name it in KAVLINA_PORTS.");
    releaseLine();   // harmless on a line that never opened
    unsetenv("KAVLINA_PORTS");
    clearSelectedPort();
}

}  // namespace
