// The EEPROM file: what one run wrote, the next one reads; a file that is not an image is refused.
#include <gtest/gtest.h>

#include "sim/eeprom.h"
#include "support/temp_dir.h"

namespace {

using sim::Eeprom;

TEST(SimEeprom, KeepsOptionsCountAndStepsInItsFile) {
    TempDir dir;
    Eeprom first;
    first.file = (dir.path / "device.eep").string();
    std::string why;
    ASSERT_TRUE(first.load(why)) << why;
    EXPECT_EQ(dir.read("device.eep").size(), sim::eepromImageSize) << "a missing file starts blank";
    first.options = 0x0B;
    first.stepCount = -2;   // kept as sent, even where the editor would never store it
    first.outputs[511] = 0xA5;
    first.delay[0] = 0;
    ASSERT_TRUE(first.save(why)) << why;
    EXPECT_EQ(dir.read("device.eep").substr(0, 4), std::string("\x0B\xFF\xFE\x00", 4));

    Eeprom second;
    second.file = first.file;
    ASSERT_TRUE(second.load(why)) << why;
    EXPECT_EQ(second.image(), first.image());
    EXPECT_EQ(second.stepCount, -2);
    EXPECT_EQ(dir.files().size(), 1u) << "no temporary file is left behind";
}

TEST(SimEeprom, RefusesAFileOfTheWrongSizeAndLeavesIt) {
    TempDir dir;
    for (size_t size : {size_t{0}, sim::eepromImageSize - 1, sim::eepromImageSize + 1}) {
        const std::string bytes(size, '\x42');
        dir.write("device.eep", bytes);
        Eeprom ee;
        ee.file = (dir.path / "device.eep").string();
        std::string why;
        EXPECT_FALSE(ee.load(why)) << size;
        EXPECT_NE(why.find("not an EEPROM image (1027 bytes expected)"), std::string::npos) << why;
        EXPECT_EQ(dir.read("device.eep"), bytes);
    }
}

}  // namespace
