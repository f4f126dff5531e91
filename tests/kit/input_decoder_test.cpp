#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "kit/inputdecoder.h"

namespace {

uint16_t codeOf(const TEvent& ev) { return ev.what == evKeyDown ? ev.keyDown.keyCode : 0xFFFF; }

// Takes every event there is, the clock moving on to each deadline as nothing more comes.
void drain(TInputDecoder& d, long long& now, std::vector<uint16_t>& keys) {
    TEvent ev;
    for (;;) {
        if (d.next(ev, now)) {
            keys.push_back(codeOf(ev));
            continue;
        }
        if (d.deadline() < 0) break;
        now = d.deadline();
    }
    EXPECT_FALSE(d.pending());
}

// Everything the bytes decode to, as the terminal driver would see it once input pauses.
std::vector<uint16_t> keysOf(std::string_view bytes) {
    TInputDecoder d;
    long long now = 0;
    d.feed(bytes, now);
    std::vector<uint16_t> keys;
    drain(d, now, keys);
    return keys;
}

// Same, but the bytes trickle in one at a time with no pause.
std::vector<uint16_t> keysOfTrickle(std::string_view bytes) {
    TInputDecoder d;
    std::vector<uint16_t> keys;
    TEvent ev;
    long long now = 0;
    for (char c : bytes) {
        d.feed(std::string_view(&c, 1), now);
        while (d.next(ev, now)) keys.push_back(codeOf(ev));
    }
    drain(d, now, keys);
    return keys;
}

struct KeyCase {
    const char* what;
    std::string bytes;
    uint16_t key;
};

const KeyCase keyCases[] = {
    // xterm, tmux and screen function keys
    {"F1 ss3", "\x1bOP", kbF1}, {"F2 ss3", "\x1bOQ", kbF2}, {"F3 ss3", "\x1bOR", kbF3},
    {"F4 ss3", "\x1bOS", kbF4}, {"F1 csi", "\x1b[P", kbF1}, {"F4 csi 1;1", "\x1b[1;1S", kbF4},
    {"F1 vt", "\x1b[11~", kbF1}, {"F2 vt", "\x1b[12~", kbF2}, {"F3 vt", "\x1b[13~", kbF3},
    {"F4 vt", "\x1b[14~", kbF4}, {"F5", "\x1b[15~", kbF5}, {"F6", "\x1b[17~", kbF6},
    {"F7", "\x1b[18~", kbF7}, {"F8", "\x1b[19~", kbF8}, {"F9", "\x1b[20~", kbF9},
    {"F10", "\x1b[21~", kbF10},
    // the linux console
    {"F1 linux", "\x1b[[A", kbF1}, {"F3 linux", "\x1b[[C", kbF3}, {"F5 linux", "\x1b[[E", kbF5},
    // cursor and editing keys in normal and application mode, with and without modifiers
    {"up", "\x1b[A", kbUp}, {"down", "\x1b[B", kbDown}, {"right", "\x1b[C", kbRight},
    {"left", "\x1b[D", kbLeft}, {"up app", "\x1bOA", kbUp}, {"left app", "\x1bOD", kbLeft},
    {"shift up", "\x1b[1;2A", kbUp}, {"home", "\x1b[H", kbHome}, {"end", "\x1b[F", kbEnd},
    {"home app", "\x1bOH", kbHome}, {"end app", "\x1bOF", kbEnd}, {"home vt", "\x1b[1~", kbHome},
    {"end vt", "\x1b[4~", kbEnd}, {"home rxvt", "\x1b[7~", kbHome}, {"end rxvt", "\x1b[8~", kbEnd},
    {"ins", "\x1b[2~", kbIns}, {"del", "\x1b[3~", kbDel}, {"pgup", "\x1b[5~", kbPgUp},
    {"pgdn", "\x1b[6~", kbPgDn}, {"shift tab", "\x1b[Z", kbShiftTab},
    {"keypad enter", "\x1bOM", kbEnter}, {"keypad 5", "\x1bOu", '5'},
    // single bytes
    {"cr", "\r", kbEnter}, {"lf", "\n", kbEnter}, {"tab", "\t", kbTab},
    {"del byte", "\x7f", kbBack}, {"bs byte", "\x08", kbBack}, {"space", " ", kbSpace},
    {"letter", "q", 'q'}, {"digit", "0", '0'}, {"tilde", "~", '~'},
    {"ctrl-c", "\x03", kbCtrlC}, {"ctrl-z", "\x1a", kbCtrlZ}, {"ctrl-a", "\x01", kbCtrlA},
    // Alt: ESC prefix and meta bit
    {"alt h", "\x1bh", kbAltH}, {"alt H", "\x1bH", kbAltH}, {"alt x", "\x1bx", kbAltX},
    {"meta x", "\xf8", kbAltX}, {"meta a", "\xe1", kbAltA},
    // typed letters arrive as UTF-8 and become their code-page byte
    {"e acute", "\xc3\xa9", 0x82}, {"u umlaut", "\xc3\xbc", 0x81}, {"sharp s", "\xc3\x9f", 0xE1},
    {"pound", "\xc2\xa3", 0x9C},
    // Esc alone once nothing follows
    {"esc", "\x1b", kbEsc},
};

TEST(InputDecoder, KeySequences) {
    for (const KeyCase& c : keyCases) {
        EXPECT_EQ(keysOf(c.bytes), std::vector<uint16_t>{c.key}) << c.what;
        EXPECT_EQ(keysOfTrickle(c.bytes), std::vector<uint16_t>{c.key}) << c.what << " (trickled)";
    }
}

TEST(InputDecoder, SequencesBackToBack) {
    std::string all;
    std::vector<uint16_t> want;
    for (const KeyCase& c : keyCases) {
        if (c.bytes == "\x1b") continue;  // a lone ESC followed by more is a prefix, not Esc
        all += c.bytes;
        want.push_back(c.key);
    }
    EXPECT_EQ(keysOf(all), want);
}

TEST(InputDecoder, IgnoredInput) {
    const std::pair<const char*, std::string> cases[] = {
        {"nul", std::string(1, '\0')}, {"ctrl-backslash", "\x1c"},
        {"shift F1", "\x1b[1;2P"}, {"ctrl F5", "\x1b[15;5~"}, {"F11", "\x1b[23~"},
        {"alt digit", "\x1b" "1"}, {"focus in", "\x1b[I"}, {"device reply", "\x1b[?1;2c"},
        {"wheel left", "\x1b[<66;3;3M"}, {"smiley typed", "\xe2\x98\xba"}, {"euro", "\xe2\x82\xac"},
        {"stray continuation", "\x80"}, {"unfinished csi", "\x1b[1;"}, {"unknown ss3", "\x1bOz"},
        {"motion, no button", "\x1b[<35;5;5M"},
    };
    for (const auto& [what, bytes] : cases) EXPECT_EQ(keysOf(bytes), std::vector<uint16_t>{}) << what;
    // What follows an ignored sequence still comes through.
    EXPECT_EQ(keysOf("\x1b[?1;2c" "a\x1b[15;5~\x1bOP"), (std::vector<uint16_t>{'a', kbF1}));
}

TEST(InputDecoder, LoneEscIsTheEscKeyAtItsDeadline) {
    TInputDecoder d;
    TEvent ev;
    EXPECT_EQ(d.deadline(), -1);
    d.feed("\x1b", 1000);
    EXPECT_FALSE(d.next(ev, 1000));
    EXPECT_EQ(d.deadline(), 1000 + TInputDecoder::escapeDelayMs);
    EXPECT_FALSE(d.next(ev, 1000 + TInputDecoder::escapeDelayMs - 1));
    ASSERT_TRUE(d.next(ev, 1000 + TInputDecoder::escapeDelayMs));
    EXPECT_EQ(ev.keyDown.keyCode, kbEsc);
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(TInputDecoder::escapeDelayMs, 25);
}

TEST(InputDecoder, SequencesWithinTheDelayAndCutByIt) {
    struct Piece {
        long long at;
        std::string bytes;
    };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::vector<uint16_t> keys;  // once nothing more comes
    };
    const Case cases[] = {
        // Bytes before the deadline complete the sequence; they do not move the deadline.
        {"trickled F10", {{0, "\x1b"}, {5, "["}, {10, "2"}, {24, "1~"}}, {kbF10}},
        // The delay ran out (an empty piece only asks at that time): the sequence is dropped
        // and the rest arrives as typed characters.
        {"cut F10", {{0, "\x1b[2"}, {25, ""}, {30, "1~"}}, {'1', '~'}},
        // Bytes already there when the deadline comes belong to the sequence: the wait restarts.
        {"read at the deadline", {{0, "\x1b["}, {25, "2"}, {49, "1~"}}, {kbF10}},
        // Esc twice: the first stands alone at once, the second after the delay.
        {"esc esc", {{0, "\x1b\x1b"}}, {kbEsc, kbEsc}},
        // ESC O with nothing after it was Alt+Shift+O.
        {"alt O", {{0, "\x1bO"}}, {kbAltO}},
        // A UTF-8 letter split across reads, and one cut short.
        {"split letter", {{0, "\xc3"}, {10, "\xa9"}}, {0x82}},
        // Cut short, its first byte is read as the meta-bit form of Alt+C.
        {"cut letter", {{0, "\xc3"}, {25, ""}, {30, "\xa9"}}, {kbAltC}},
    };
    for (const Case& c : cases) {
        TInputDecoder d;
        std::vector<uint16_t> keys;
        TEvent ev;
        long long now = 0;
        for (const Piece& p : c.pieces) {
            now = p.at;
            d.feed(p.bytes, now);
            while (d.next(ev, now)) keys.push_back(codeOf(ev));
        }
        drain(d, now, keys);
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

struct Mouse {
    uint16_t what;
    int x, y;
    uint8_t buttons;
    bool dbl;
    friend bool operator==(const Mouse&, const Mouse&) = default;
};

std::ostream& operator<<(std::ostream& o, const Mouse& m) {
    return o << "{what " << m.what << " at " << m.x << "," << m.y << " buttons " << int(m.buttons)
             << (m.dbl ? " double" : "") << "}";
}

std::string x10(int code, int x, int y) {
    return std::string("\x1b[M") + char(32 + code) + char(32 + x) + char(32 + y);
}

// Feeds timed chunks and collects the mouse events.
std::vector<Mouse> mouseOf(const std::vector<std::pair<long long, std::string>>& chunks) {
    TInputDecoder d;
    std::vector<Mouse> out;
    TEvent ev;
    for (const auto& [t, bytes] : chunks) {
        d.feed(bytes, t);
        while (d.next(ev, t))
            out.push_back({ev.what, ev.mouse.where.x, ev.mouse.where.y, ev.mouse.buttons, ev.mouse.doubleClick});
    }
    return out;
}

TEST(InputDecoder, SgrMouse) {
    EXPECT_EQ(mouseOf({{0, "\x1b[<0;11;6M"}, {10, "\x1b[<32;12;6M"}, {20, "\x1b[<32;14;7M"}, {30, "\x1b[<0;14;7m"}}),
              (std::vector<Mouse>{{evMouseDown, 10, 5, mbLeftButton, false},
                                  {evMouseMove, 11, 5, mbLeftButton, false},
                                  {evMouseMove, 13, 6, mbLeftButton, false},
                                  {evMouseUp, 13, 6, 0, false}}));
    EXPECT_EQ(mouseOf({{0, "\x1b[<2;80;25M"}, {5, "\x1b[<2;80;25m"}, {9, "\x1b[<1;1;1M"}, {12, "\x1b[<1;1;1m"}}),
              (std::vector<Mouse>{{evMouseDown, 79, 24, mbRightButton, false},
                                  {evMouseUp, 79, 24, 0, false},
                                  {evMouseDown, 0, 0, mbMiddleButton, false},
                                  {evMouseUp, 0, 0, 0, false}}));
    // Right pressed while left is held: both are down, and releases take one at a time.
    EXPECT_EQ(mouseOf({{0, "\x1b[<0;5;5M"}, {1, "\x1b[<2;5;5M"}, {2, "\x1b[<2;5;5m"}, {3, "\x1b[<0;5;5m"}}),
              (std::vector<Mouse>{{evMouseDown, 4, 4, mbLeftButton, false},
                                  {evMouseDown, 4, 4, mbLeftButton | mbRightButton, false},
                                  {evMouseUp, 4, 4, mbLeftButton, false},
                                  {evMouseUp, 4, 4, 0, false}}));
}

TEST(InputDecoder, X10AndUrxvtMouse) {
    EXPECT_EQ(mouseOf({{0, x10(0, 3, 2)}, {1, x10(32, 4, 2)}, {2, x10(3, 4, 2)}, {3, x10(2, 9, 9)}, {4, x10(3, 9, 9)}}),
              (std::vector<Mouse>{{evMouseDown, 2, 1, mbLeftButton, false},
                                  {evMouseMove, 3, 1, mbLeftButton, false},
                                  {evMouseUp, 3, 1, 0, false},
                                  {evMouseDown, 8, 8, mbRightButton, false},
                                  {evMouseUp, 8, 8, 0, false}}));
    EXPECT_EQ(mouseOf({{0, "\x1b[32;7;3M"}, {1, "\x1b[35;7;3M"}}),
              (std::vector<Mouse>{{evMouseDown, 6, 2, mbLeftButton, false}, {evMouseUp, 6, 2, 0, false}}));
}

TEST(InputDecoder, DoubleClick) {
    const std::string press = "\x1b[<0;9;4M", release = "\x1b[<0;9;4m";
    auto downs = [](const std::vector<Mouse>& all) {
        std::vector<bool> d;
        for (const Mouse& m : all)
            if (m.what == evMouseDown) d.push_back(m.dbl);
        return d;
    };
    // Within the interval at the same cell; a third press starts afresh.
    EXPECT_EQ(downs(mouseOf({{1000, press}, {1050, release}, {1200, press}, {1250, release}, {1400, press}})),
              (std::vector<bool>{false, true, false}));
    // Too slow.
    EXPECT_EQ(downs(mouseOf({{1000, press}, {1100, release}, {1000 + TInputDecoder::doubleClickMs + 1, press}})),
              (std::vector<bool>{false, false}));
    // Another cell, or another button.
    EXPECT_EQ(downs(mouseOf({{1000, press}, {1010, release}, {1020, "\x1b[<0;10;4M"}})),
              (std::vector<bool>{false, false}));
    EXPECT_EQ(downs(mouseOf({{1000, press}, {1010, release}, {1020, "\x1b[<2;9;4M"}})),
              (std::vector<bool>{false, false}));
}

// Whatever arrives, the decoder uses it up once input pauses and never loops.
TEST(InputDecoder, RandomBytesAreAlwaysUsedUp) {
    std::mt19937 rng(1234);
    const std::string alphabet = "\x1b[O<;M~0123456789mAPZ\xc3\xa9\x80\xff";
    for (int round = 0; round < 2000; ++round) {
        TInputDecoder d;
        std::string bytes;
        const int n = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i)
            bytes.push_back(rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng()));
        long long now = round;
        d.feed(bytes, now);
        std::vector<uint16_t> events;
        drain(d, now, events);
        ASSERT_LE(events.size(), static_cast<size_t>(n));
        EXPECT_LE(now, round + TInputDecoder::escapeDelayMs) << "one wait at most";
    }
}

}  // namespace

TEST(InputDecoder, ModifiersRideAlongWithCursorKeys) {
    struct Case { const char* what; std::string bytes; uint16_t key, state; };
    const Case cases[] = {
        {"shift up", "\x1b[1;2A", kbUp, kbShift},       {"shift pgdn", "\x1b[6;2~", kbPgDn, kbShift},
        {"ctrl home", "\x1b[1;5H", kbHome, kbCtrlShift}, {"ctrl end", "\x1b[1;5F", kbEnd, kbCtrlShift},
        {"ctrl shift down", "\x1b[1;6B", kbDown, kbShift | kbCtrlShift},
        {"alt left", "\x1b[1;3D", kbLeft, kbAltShift},  {"rxvt shift up", "\x1b[a", kbUp, kbShift},
        {"rxvt ctrl pgup", "\x1b[5^", kbPgUp, kbCtrlShift}, {"plain down", "\x1b[B", kbDown, 0},
    };
    for (const Case& c : cases) {
        TInputDecoder d;
        d.feed(c.bytes, 0);
        TEvent ev;
        ASSERT_TRUE(d.next(ev, 0)) << c.what;
        EXPECT_EQ(ev.keyDown.keyCode, c.key) << c.what;
        EXPECT_EQ(ev.keyDown.controlKeyState, c.state) << c.what;
    }
}

TEST(InputDecoder, WheelNotches) {
    for (const auto& [bytes, dir] : {std::pair<std::string, uint8_t>{"\x1b[<64;3;4M", mwUp},
                                     {"\x1b[<65;3;4M", mwDown},
                                     {std::string("\x1b[M") + char(32 + 64) + char(32 + 3) + char(32 + 4), mwUp}}) {
        TInputDecoder d;
        d.feed(bytes, 0);
        TEvent ev;
        ASSERT_TRUE(d.next(ev, 0));
        EXPECT_EQ(ev.what, evMouseWheel);
        EXPECT_EQ(ev.mouse.wheel, dir);
        EXPECT_EQ(ev.mouse.where, (TPoint{2, 3}));
        EXPECT_FALSE(d.next(ev, 0));
    }
}
