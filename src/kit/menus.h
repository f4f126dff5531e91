// Menu bar, menu boxes and the status line.
#pragma once
#include <string>
#include <vector>
#include "kit/views.h"

struct TMenuItem {
    std::string name;
    uint16_t command = 0;
    uint16_t keyCode = 0;
    uint16_t helpCtx = hcNoContext;
    std::string param;              // key text shown at the right ("F2")
    std::vector<TMenuItem> items;   // a submenu's entries
    bool disabled = false;
    bool isSubMenu() const { return command == 0 && !items.empty(); }
};

TMenuItem menuItem(std::string name, uint16_t command, uint16_t keyCode,
                   uint16_t helpCtx = hcNoContext, std::string param = {});
TMenuItem subMenu(std::string name, uint16_t keyCode, std::vector<TMenuItem> items,
                  uint16_t helpCtx = hcNoContext);

class TMenuBox : public TView {
public:
    TMenuBox(const TRect& bounds, const std::vector<TMenuItem>& items);
    const std::vector<TMenuItem>& items;
    int sel = 0;
    void draw() override;
    const TPalette* getPalette() const override;
    int itemAt(TPoint local) const;
    void step(int delta);
    static TRect boundsFor(const std::vector<TMenuItem>& items, int x, int y, int screenWidth);
};

class TMenuBar : public TView {
public:
    TMenuBar(const TRect& bounds, std::vector<TMenuItem> menus);
    std::vector<TMenuItem> menus;
    int highlighted = -1;        // while the menu runs
    TMenuBox* openBox = nullptr; // while a submenu is open

    void draw() override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    int itemAt(int x) const;
    int itemX(int item) const;
    // Runs the menu from the given entry; returns the chosen command or 0.
    uint16_t run(int item, bool open);
};

struct TStatusItem {
    std::string text;
    uint16_t keyCode = 0;
    uint16_t command = 0;
};

struct TStatusDef {
    uint16_t min = 0, max = 0xFFFF;
    std::vector<TStatusItem> items;
};

class TStatusLine : public TView {
public:
    TStatusLine(const TRect& bounds, std::vector<TStatusDef> defs);
    std::vector<TStatusDef> defs;
    void draw() override;
    // Turns a key or a left click on an item into that item's command.
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    const std::vector<TStatusItem>* items() const;
    int itemAt(int x) const;
};
