// The wire format shared by the editor and the device simulator: command and reply bytes,
// frames, blocks, checksums and the pauses the device needs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Command and reply bytes.
constexpr uint8_t devWriteSetup = 0xC9;
constexpr uint8_t devWritePrograms = 0xCA;
constexpr uint8_t devReadPrograms = 0xCB;
constexpr uint8_t devAck = 0x37;
constexpr uint8_t devEepromError = 0x6E;

constexpr int frameSize = 16;       // setup frame, count frame and step block alike
constexpr int stepsPerBlock = 8;
constexpr int maxBlocks = 64;       // an upload always sends all of them
constexpr int deviceStepSlots = maxBlocks * stepsPerBlock;

// The line: 2400 baud, ten bits a byte (start, eight data, stop).
constexpr int lineBaud = 2400;
constexpr int bitsPerByte = 10;
// Milliseconds that n bytes take on the line, rounded up.
constexpr long long wireMs(long long n) { return (n * bitsPerByte * 1000 + lineBaud - 1) / lineBaud; }

// Pauses before sending, in ms.
constexpr int pauseAfterCommand = 100;
constexpr int pauseAfterSetup = 1000;
constexpr int pauseAfterCount = 100;
constexpr int pauseAfterBlock = 20;

using Frame = std::array<uint8_t, frameSize>;

// Blocks a download sends for a step count: 16, 32, 48 or 64.
constexpr int downloadBlocks(int stepCount) {
    return stepCount < 129 ? 16 : stepCount < 257 ? 32 : stepCount < 385 ? 48 : 64;
}

// The 8-bit running sum of a download block's bytes and of the whole upload stream.
constexpr uint8_t addToChecksum(uint8_t sum, uint8_t byte) {
    return static_cast<uint8_t>(sum + byte);
}
inline uint8_t checksumOf(const uint8_t* bytes, size_t n, uint8_t sum = 0) {
    for (size_t i = 0; i < n; ++i) sum = addToChecksum(sum, bytes[i]);
    return sum;
}

// The options byte first, the rest zero.
inline Frame setupFrame(uint8_t options) {
    Frame f{};
    f[0] = options;
    return f;
}
inline uint8_t optionsFromFrame(const Frame& f) { return f[0]; }

// The step count, high byte first, the rest zero.
inline Frame countFrame(int16_t count) {
    Frame f{};
    f[0] = static_cast<uint8_t>((count / 256) & 0xFF);
    f[1] = static_cast<uint8_t>((count % 256) & 0xFF);
    return f;
}
inline int16_t countFromFrame(const Frame& f) {
    return static_cast<int16_t>((f[0] << 8) | f[1]);
}

// What one byte costs on the line, in seconds.
constexpr double lineByteSeconds = static_cast<double>(bitsPerByte) / lineBaud;
