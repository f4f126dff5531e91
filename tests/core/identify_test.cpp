// Telling which program file a device holds from the steps an upload brings.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "core/fingerprint.h"
#include "core/identify.h"

namespace {

// Fifty programs of 8 to 80 steps; what the device kept past a program's end is noise from the
// programs before.
class Identify : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(22);
        files.resize(50);
        for (size_t i = 0; i < files.size(); ++i) {
            files[i].name = "p" + std::to_string(i) + ".dat";
            ProgramStore& p = files[i].program;
            p.stepCount = static_cast<int16_t>(8 + rng() % 73);
            for (int s = 0; s < p.stepCount; ++s) {
                p.slots[s].outputs = static_cast<int16_t>(rng() % 256);
                p.slots[s].delay = static_cast<int16_t>(1 + rng() % 99);
            }
        }
        for (int s = 0; s < deviceStepSlots; ++s) {
            noise[s].outputs = static_cast<int16_t>(rng() % 256);
            noise[s].delay = static_cast<int16_t>(1 + rng() % 99);
        }
    }
    // The device after file i went in over the noise.
    DeviceSteps deviceHolding(const ProgramStore& p) const {
        DeviceSteps d = noise;
        for (int s = 0; s < p.stepCount; ++s) d[s] = p.slots[s];
        return d;
    }

    std::vector<ProgramCandidate> files;
    DeviceSteps noise{};
};

TEST_F(Identify, NamesTheFileAmongFiftyWithItsFingerprint) {
    const DeviceSteps d = deviceHolding(files[37].program);
    const Identification id = identifyDevice(d, files);
    ASSERT_EQ(id.matches, std::vector<size_t>{37});
    EXPECT_EQ(id.steps, files[37].program.stepCount);
    EXPECT_EQ(id.fingerprint, programFingerprint(files[37].program));
    EXPECT_EQ(id.nearest, -1);
}

TEST_F(Identify, TheLongestMatchWinsAndEqualStepsMatchTogether) {
    // A file holding the first steps of 37 matches too, but says less; a copy of 37 with other
    // kept slots past its end is the same program.
    ProgramCandidate prefix{"prefix.dat", files[37].program};
    prefix.program.stepCount = 5;
    ProgramCandidate copy{"copy.dat", files[37].program};
    copy.program.slots[copy.program.stepCount].outputs = 99;
    files.push_back(prefix);
    files.push_back(copy);
    const Identification id = identifyDevice(deviceHolding(files[37].program), files);
    EXPECT_EQ(id.matches, (std::vector<size_t>{37, 51}));
    EXPECT_EQ(id.fingerprint, programFingerprint(copy.program));
}

TEST_F(Identify, NoMatchNamesTheNearestWithTheStepsThatDiffer) {
    ProgramStore changed = files[12].program;
    changed.slots[2].outputs = static_cast<int16_t>(changed.slots[2].outputs ^ 0x10);
    changed.slots[6].delay = static_cast<int16_t>(changed.slots[6].delay % 99 + 1);
    const Identification id = identifyDevice(deviceHolding(changed), files);
    EXPECT_TRUE(id.matches.empty());
    ASSERT_EQ(id.nearest, 12);
    EXPECT_EQ(id.nearestEdits, 2);
    ASSERT_EQ(id.nearestDifferences.differences.size(), 2u);
    EXPECT_EQ(id.nearestDifferences.differences[0].step, 2);
    EXPECT_EQ(id.nearestDifferences.differences[1].step, 6);
    EXPECT_NE(id.fingerprint, programFingerprint(files[12].program));
}

TEST_F(Identify, NoFilesAtAllStillGivesTheDevicesFingerprint) {
    const Identification id = identifyDevice(deviceHolding(files[3].program), {});
    EXPECT_TRUE(id.matches.empty());
    EXPECT_EQ(id.nearest, -1);
    EXPECT_EQ(id.fingerprint.size(), 64u);
}

TEST_F(Identify, DeviceFingerprintsOverARecordsLength) {
    const DeviceSteps d = deviceHolding(files[5].program);
    DeviceFingerprints prints(d);
    EXPECT_EQ(prints.over(files[5].program.stepCount), programFingerprint(files[5].program));
    EXPECT_NE(prints.over(files[5].program.stepCount + 1), programFingerprint(files[5].program));
    EXPECT_EQ(prints.over(0), prints.over(1)) << "held to 1..500";
}

}  // namespace
