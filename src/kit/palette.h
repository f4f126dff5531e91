// Colour palettes. A view's palette maps its own colour indices (1-based) to indices of its
// owner's palette; the chain ends at the application, whose palette holds attribute bytes.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

class TPalette {
public:
    TPalette() = default;
    TPalette(std::initializer_list<uint8_t> entries) : data_(entries) {}
    explicit TPalette(std::vector<uint8_t> entries) : data_(std::move(entries)) {}
    int size() const { return static_cast<int>(data_.size()); }
    bool empty() const { return data_.empty(); }
    // 1-based; 0 for an index outside the palette.
    uint8_t operator[](int index) const {
        return index >= 1 && index <= size() ? data_[index - 1] : 0;
    }
    void append(std::initializer_list<uint8_t> entries) { data_.insert(data_.end(), entries); }
    const std::vector<uint8_t>& entries() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

// The application palette's modes and its standard entries.
enum : int { apColor = 0, apBlackWhite = 1, apMonochrome = 2 };
constexpr int standardPaletteSize = 63;

// Layout of the 63 standard entries:
//   1       desktop background
//   2..7    menus and status line: normal, disabled, hot letter, selected, selected disabled,
//           selected hot letter
//   8..15   blue window, 16..23 cyan window, 24..31 grey window: frame passive, frame active,
//           frame icon, scroll bar page, scroll bar controls, text normal, text selected, reserved
//   32..63  dialogs: the 32 entries that dialog controls map to (see dialogColor below)
const TPalette& standardPalette(int mode);

// Indices inside a dialog's 32-entry palette, used by the controls.
enum : uint8_t {
    dcFramePassive = 1, dcFrameActive, dcFrameIcon, dcScrollPage, dcScrollControls,
    dcStaticText, dcLabelNormal, dcLabelSelected, dcLabelShortcut,
    dcButtonNormal, dcButtonDefault, dcButtonSelected, dcButtonDisabled, dcButtonShortcut,
    dcButtonShadow, dcClusterNormal, dcClusterSelected, dcClusterShortcut,
    dcInputNormal, dcInputSelected, dcInputArrows, dcHistoryButton, dcHistorySides,
    dcHistoryPage, dcHistoryControls, dcListNormal, dcListFocused, dcListSelected,
    dcListDivider, dcInfoPane, dcClusterDisabled, dcReserved,
};
