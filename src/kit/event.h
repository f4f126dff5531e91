// Geometry, events, key codes and the kit's command numbers.
#pragma once
#include <cstdint>

struct TPoint {
    int x = 0, y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A rectangle from a (inclusive) to b (exclusive).
struct TRect {
    TPoint a, b;
    TRect() = default;
    TRect(int ax, int ay, int bx, int by) : a{ax, ay}, b{bx, by} {}
    TRect(TPoint pa, TPoint pb) : a(pa), b(pb) {}
    int width() const { return b.x - a.x; }
    int height() const { return b.y - a.y; }
    bool empty() const { return a.x >= b.x || a.y >= b.y; }
    bool contains(TPoint p) const { return p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y; }
    TRect& move(int dx, int dy) { a.x += dx; b.x += dx; a.y += dy; b.y += dy; return *this; }
    TRect& grow(int dx, int dy) { a.x -= dx; b.x += dx; a.y -= dy; b.y += dy; return *this; }
    TRect& intersect(const TRect& r);
    friend bool operator==(const TRect&, const TRect&) = default;
};

// Event kinds.
enum : uint16_t {
    evNothing = 0x0000,
    evMouseDown = 0x0001,
    evMouseUp = 0x0002,
    evMouseMove = 0x0004,
    evMouseAuto = 0x0008,
    evKeyDown = 0x0010,
    evMouseWheel = 0x0020,
    evCommand = 0x0100,
    evBroadcast = 0x0200,
    evMouse = evMouseDown | evMouseUp | evMouseMove | evMouseAuto | evMouseWheel,
    evKeyboard = evKeyDown,
    evMessage = 0xFF00,
};

// Mouse buttons.
enum : uint8_t {
    mbLeftButton = 0x01,
    mbRightButton = 0x02,
    mbMiddleButton = 0x04,
};

// Wheel directions of an evMouseWheel event.
enum : uint8_t { mwUp = 0x01, mwDown = 0x02 };

struct MouseEventType {
    TPoint where;          // screen coordinates
    uint8_t buttons = 0;   // buttons down (for evMouseDown: the buttons pressed)
    bool doubleClick = false;
    uint8_t wheel = 0;     // evMouseWheel: mwUp or mwDown
};

// Modifiers held with a key, where the terminal tells them (cursor and editing keys).
enum : uint16_t { kbShift = 0x0003, kbCtrlShift = 0x0004, kbAltShift = 0x0008 };

struct KeyDownEvent {
    uint16_t keyCode = 0;  // scan code in the high byte, character in the low byte
    uint16_t controlKeyState = 0;  // kbShift, kbCtrlShift, kbAltShift; the key code stays plain
    uint8_t charCode() const { return keyCode & 0xFF; }
    uint8_t scanCode() const { return keyCode >> 8; }
};

struct MessageEvent {
    uint16_t command = 0;
    void* infoPtr = nullptr;
};

struct TEvent {
    uint16_t what = evNothing;
    MouseEventType mouse;
    KeyDownEvent keyDown;
    MessageEvent message;
};

// Key codes: scan code in the high byte, character in the low byte.
// Printable characters typed on the terminal arrive as (0 << 8) | char.
enum : uint16_t {
    kbNoKey = 0x0000,
    kbEsc = 0x011B,
    kbCtrlC = 0x2E03,
    kbBack = 0x0E08,
    kbTab = 0x0F09,
    kbShiftTab = 0x0F00,
    kbEnter = 0x1C0D,
    kbSpace = 0x3920,
    kbF1 = 0x3B00, kbF2 = 0x3C00, kbF3 = 0x3D00, kbF4 = 0x3E00, kbF5 = 0x3F00,
    kbF6 = 0x4000, kbF7 = 0x4100, kbF8 = 0x4200, kbF9 = 0x4300, kbF10 = 0x4400,
    kbHome = 0x4700, kbUp = 0x4800, kbPgUp = 0x4900, kbLeft = 0x4B00,
    kbRight = 0x4D00, kbEnd = 0x4F00, kbDown = 0x5000, kbPgDn = 0x5100,
    kbIns = 0x5200, kbDel = 0x5300,
    kbAltQ = 0x1000, kbAltW = 0x1100, kbAltE = 0x1200, kbAltR = 0x1300, kbAltT = 0x1400,
    kbAltY = 0x1500, kbAltU = 0x1600, kbAltI = 0x1700, kbAltO = 0x1800, kbAltP = 0x1900,
    kbAltA = 0x1E00, kbAltS = 0x1F00, kbAltD = 0x2000, kbAltF = 0x2100, kbAltG = 0x2200,
    kbAltH = 0x2300, kbAltJ = 0x2400, kbAltK = 0x2500, kbAltL = 0x2600,
    kbAltZ = 0x2C00, kbAltX = 0x2D00, kbAltC = 0x2E00, kbAltV = 0x2F00, kbAltB = 0x3000,
    kbAltN = 0x3100, kbAltM = 0x3200,
    kbCtrlA = 0x1E01, kbCtrlB = 0x3002, kbCtrlD = 0x2004, kbCtrlE = 0x1205,
    kbCtrlF = 0x2106, kbCtrlG = 0x2207, kbCtrlK = 0x250B, kbCtrlL = 0x260C, kbCtrlN = 0x310E,
    kbCtrlO = 0x180F, kbCtrlP = 0x1910, kbCtrlQ = 0x1011, kbCtrlR = 0x1312, kbCtrlS = 0x1F13,
    kbCtrlT = 0x1414, kbCtrlU = 0x1615, kbCtrlV = 0x2F16, kbCtrlW = 0x1117, kbCtrlX = 0x2D18,
    kbCtrlY = 0x1519, kbCtrlZ = 0x2C1A,
};

// Ctrl+letter key code for a letter (either case); 0 for letters that are other keys on a
// terminal (Ctrl+H Backspace, Ctrl+I Tab, Ctrl+J and Ctrl+M Enter) and anything else.
uint16_t ctrlCode(char letter);

// Alt+letter key code for a letter (either case); 0 for anything else.
uint16_t altCode(char letter);
// The letter of an Alt+letter key code (upper case), or 0.
char altLetter(uint16_t keyCode);

// Kit commands.
enum : uint16_t {
    cmValid = 0,
    cmQuit = 1,
    cmError = 2,
    cmMenu = 3,
    cmClose = 4,
    cmHelp = 9,
    cmOK = 10,
    cmCancel = 11,
    cmYes = 12,
    cmNo = 13,
    cmDefault = 14,
    // broadcasts used inside the kit
    cmReceivedFocus = 50,
    cmReleasedFocus = 51,
    cmRecordHistory = 60,
};

// Help contexts.
enum : uint16_t { hcNoContext = 0 };
