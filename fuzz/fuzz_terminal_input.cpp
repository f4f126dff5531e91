// libFuzzer entry: arbitrary terminal input through the key and mouse decoder, in pieces cut at
// fuzz-chosen points, as reads from a slow or noisy line would deliver it.
//
// Input: byte 0 selects the mode (bit 0: the escape delay may run out between pieces), then
// pieces of one length byte and that many bytes, the last piece being what is left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/terminal.h"

namespace {

struct Seen {
    uint16_t what;
    uint16_t key;
    int x, y;
    uint8_t buttons;
    bool dbl;
    bool operator==(const Seen&) const = default;
};

void check(const TEvent& ev) {
    if (ev.what == evKeyDown) return;
    if (ev.what != evMouseDown && ev.what != evMouseUp && ev.what != evMouseMove) __builtin_trap();
    // Reports are 1-based on the wire; nothing may come out left of or above the screen.
    if (ev.mouse.where.x < 0 || ev.mouse.where.y < 0) __builtin_trap();
    if (ev.mouse.buttons & ~(mbLeftButton | mbRightButton | mbMiddleButton)) __builtin_trap();
    if (ev.what == evMouseDown && ev.mouse.buttons == 0) __builtin_trap();
}

Seen seen(const TEvent& ev) {
    if (ev.what == evKeyDown) return {ev.what, ev.keyDown.keyCode, 0, 0, 0, false};
    return {ev.what, 0, ev.mouse.where.x, ev.mouse.where.y, ev.mouse.buttons, ev.mouse.doubleClick};
}

// Takes events until the decoder has nothing more or waits for more bytes. Each event uses up
// at least one byte, so more events than bytes fed means it is going round in circles.
TInputDecoder::Result drain(TInputDecoder& d, bool timedOut, long long now, size_t fed,
                            std::vector<Seen>& out) {
    for (;;) {
        TEvent ev{};
        TInputDecoder::Result r = d.next(ev, now, timedOut);
        if (r != TInputDecoder::event) return r;
        check(ev);
        out.push_back(seen(ev));
        if (out.size() > fed) __builtin_trap();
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

    // In pieces.
    TInputDecoder split;
    std::vector<Seen> splitEvents;
    size_t fed = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        split.feed(pieces[i]);
        fed += pieces[i].size();
        drain(split, false, 1000, fed, splitEvents);
        if (timeoutAfter[i]) drain(split, true, 1000, fed, splitEvents);
        if (split.buttons() & ~(mbLeftButton | mbRightButton | mbMiddleButton)) __builtin_trap();
    }
    // Once the escape delay has run out nothing is held back.
    if (drain(split, true, 1000, fed, splitEvents) != TInputDecoder::none || split.pending()) __builtin_trap();

    // In one go: the same events, unless a timeout cut a sequence in the split run.
    TInputDecoder whole;
    std::vector<Seen> wholeEvents;
    whole.feed(all);
    drain(whole, false, 1000, all.size(), wholeEvents);
    if (drain(whole, true, 1000, all.size(), wholeEvents) != TInputDecoder::none || whole.pending())
        __builtin_trap();
    if (!delaysRunOut && !hasLongParameterRun(all) && splitEvents != wholeEvents) __builtin_trap();
    return 0;
}
