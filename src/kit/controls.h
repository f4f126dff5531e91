// Dialog controls.
#pragma once
#include <string>
#include <vector>
#include "kit/views.h"

// Button flags.
enum : uint16_t { bfNormal = 0x00, bfDefault = 0x01 };

// Text lines: a line feed starts a new line, a line that begins with code 3 is centred, and long
// lines wrap at word boundaries.
class TStaticText : public TView {
public:
    TStaticText(const TRect& bounds, std::string text);
    std::string text;
    void draw() override;
    const TPalette* getPalette() const override;
    // The lines as drawn for a given width (centring code removed, wrapped).
    static std::vector<std::pair<std::string, bool>> layout(const std::string& text, int width);
};

class TLabel : public TStaticText {
public:
    TLabel(const TRect& bounds, std::string text, TView* link);
    TView* link;
    void draw() override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
};

class TButton : public TView {
public:
    TButton(const TRect& bounds, std::string title, uint16_t command, uint16_t flags);
    std::string title;
    uint16_t command;
    uint16_t flags;
    void draw() override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    virtual void press();
};

// One item of a cluster's chain; the control takes the chain over.
struct TSItem {
    TSItem(std::string aValue, TSItem* aNext) : value(std::move(aValue)), next(aNext) {}
    std::string value;
    TSItem* next;
};

class TCluster : public TView {
public:
    TCluster(const TRect& bounds, TSItem* items);
    std::vector<std::string> items;
    uint16_t value = 0;
    int sel = 0;  // the item under the cursor

    void draw() override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    uint16_t dataSize() override { return 2; }
    void setData(const void* rec) override;
    void getData(void* rec) override;

    // Where item i stands: columns as high as the view, each as wide as its longest item + 6.
    TPoint itemPosition(int item) const;
    int findItem(TPoint local) const;

protected:
    virtual bool mark(int item) const = 0;
    virtual void press(int item) = 0;
    virtual void movedTo(int /*item*/) {}
    virtual const char* icon() const = 0;     // five characters, the mark at index 2
    virtual uint8_t markChar() const = 0;
};

class TCheckBoxes : public TCluster {
public:
    using TCluster::TCluster;

protected:
    bool mark(int item) const override { return (value >> item) & 1; }
    void press(int item) override { value = static_cast<uint16_t>(value ^ (1u << item)); }
    const char* icon() const override { return " [ ] "; }
    uint8_t markChar() const override { return 'X'; }
};

class TRadioButtons : public TCluster {
public:
    TRadioButtons(const TRect& bounds, TSItem* items);
    void setData(const void* rec) override;

protected:
    bool mark(int item) const override { return item == value; }
    void press(int item) override { value = static_cast<uint16_t>(item); }
    void movedTo(int item) override { value = static_cast<uint16_t>(item); }
    const char* icon() const override { return " ( ) "; }
    uint8_t markChar() const override { return 0x07; }
};

// A one-line text field holding at most size - 1 characters; its data is size bytes.
class TInputLine : public TView {
public:
    TInputLine(const TRect& bounds, int size);
    std::string data;
    int maxLen;          // characters, not counting the terminator
    int curPos = 0;
    int firstPos = 0;
    int selStart = 0, selEnd = 0;

    void draw() override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;
    void setState(uint16_t aState, bool enable) override;
    uint16_t dataSize() override { return static_cast<uint16_t>(maxLen + 1); }
    void setData(const void* rec) override;
    void getData(void* rec) override;
    void selectAll(bool enable);
};
