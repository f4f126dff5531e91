// libFuzzer entry: arbitrary terminal input through the key and mouse decoder, in pieces cut at
// fuzz-chosen points, as reads from a slow or noisy line would deliver it.
//
// Input: byte 0 selects the mode (bit 0: the escape delay may run out between pieces; bit 1: the
// next piece then arrives just as it runs out, before the decoder is asked again), then pieces of
// one length byte and that many bytes, the last piece being what is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/inputdecoder.h"

namespace {

struct Seen {
    uint16_t what;
    uint16_t key;
    uint16_t state;  // modifiers of a key, direction of a wheel notch
    int x, y;
    uint8_t buttons;
    bool dbl;
    bool operator==(const Seen&) const = default;
};

void check(const TEvent& ev) {
    if (ev.what == evKeyDown) {
        if (ev.keyDown.controlKeyState & ~(kbShift | kbCtrlShift | kbAltShift)) __builtin_trap();
        return;
    }
    if (ev.what == evMouseWheel && ev.mouse.wheel != mwUp && ev.mouse.wheel != mwDown) __builtin_trap();
    if (ev.what != evMouseDown && ev.what != evMouseUp && ev.what != evMouseMove && ev.what != evMouseWheel)
        __builtin_trap();
    // Reports are 1-based on the wire; nothing may come out left of or above the screen.
    if (ev.mouse.where.x < 0 || ev.mouse.where.y < 0) __builtin_trap();
    if (ev.mouse.buttons & ~(mbLeftButton | mbRightButton | mbMiddleButton)) __builtin_trap();
    if (ev.what == evMouseDown && ev.mouse.buttons == 0) __builtin_trap();
}

Seen seen(const TEvent& ev) {
    if (ev.what == evKeyDown) return {ev.what, ev.keyDown.keyCode, ev.keyDown.controlKeyState, 0, 0, 0, false};
    return {ev.what, 0, ev.mouse.wheel, ev.mouse.where.x, ev.mouse.where.y, ev.mouse.buttons, ev.mouse.doubleClick};
}

// Takes events until the decoder has nothing more or waits for more bytes. Each event uses up
// at least one byte, so more events than bytes fed means it is going round in circles.
void drain(TInputDecoder& d, long long now, size_t fed, std::vector<Seen>& out) {
    for (;;) {
        TEvent ev{};
        if (!d.next(ev, now)) return;
        check(ev);
        out.push_back(seen(ev));
        if (out.size() > fed) __builtin_trap();
    }
}

// Lets the escape delay run out as often as something waits for it. A wait ends with the event
// or the drop it stands for, and what is left after that may wait once more, never for ever.
void waitOut(TInputDecoder& d, long long& now, size_t fed, std::vector<Seen>& out) {
    for (size_t rounds = 0; d.deadline() >= 0; ++rounds) {
        if (rounds > fed) __builtin_trap();
        now = std::max(now, d.deadline());
        drain(d, now, fed, out);
        // Asked at its deadline, the decoder must have given up on what it waited for.
        if (d.deadline() >= 0 && d.deadline() <= now) __builtin_trap();
    }
}

// Sequences longer than this many parameter bytes are cut off by design, and where a piece
// ends then changes what follows; only inputs without such a run must decode alike.
bool hasLongParameterRun(std::string_view s) {
    size_t run = 0;
    for (unsigned char c : s) {
        run = (c >= 0x20 && c <= 0x3F) ? run + 1 : 0;
        if (run >= 36) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool delaysRunOut = data[0] & 1;
    const bool lateBytes = data[0] & 2;
    size_t pos = 1;

    std::vector<std::string_view> pieces;
    std::string all;
    std::vector<bool> timeoutAfter;
    while (pos < size) {
        size_t len = data[pos++];
        bool runOut = delaysRunOut && (len & 0x80);
        len &= 0x7F;
        if (len > size - pos) len = size - pos;
        pieces.emplace_back(reinterpret_cast<const char*>(data + pos), len);
        timeoutAfter.push_back(runOut);
        all.append(pieces.back());
        pos += len;
    }

    // In pieces, all at one moment unless the delay runs out between them.
    TInputDecoder split;
    std::vector<Seen> splitEvents;
    size_t fed = 0;
    long long now = 1000;
    for (size_t i = 0; i < pieces.size(); ++i) {
        split.feed(pieces[i], now);
        fed += pieces[i].size();
        drain(split, now, fed, splitEvents);
        if (timeoutAfter[i] && split.deadline() >= 0) {
            now = split.deadline();
            if (!lateBytes) drain(split, now, fed, splitEvents);
        }
        if (split.buttons() & ~(mbLeftButton | mbRightButton | mbMiddleButton)) __builtin_trap();
    }
    // Once the escape delay has run out nothing is held back.
    waitOut(split, now, fed, splitEvents);
    if (split.pending()) __builtin_trap();

    // In one go: the same events, unless a timeout cut a sequence in the split run.
    TInputDecoder whole;
    std::vector<Seen> wholeEvents;
    long long wholeNow = 1000;
    whole.feed(all, wholeNow);
    drain(whole, wholeNow, all.size(), wholeEvents);
    waitOut(whole, wholeNow, all.size(), wholeEvents);
    if (whole.pending()) __builtin_trap();
    if (!delaysRunOut && !hasLongParameterRun(all) && splitEvents != wholeEvents) __builtin_trap();
    return 0;
}
