// The file dialog: a file name line, a scrolling list of the directory's matching files and its
// subdirectories, OK and Cancel. Run it with deskTop->execView after validView; any result but
// cmCancel means a file was chosen, and getFileName gives its full path.
//
// The dialog keeps its own directory: moving around in it never changes the process's current
// directory, so files opened by plain name elsewhere are not affected.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include "kit/controls.h"
#include "kit/views.h"

enum : uint16_t { fdOKButton = 0x0001 };

// A vertical list of items with a scroll bar in its last column. One item has the focus;
// the view scrolls so that it is always visible.
class TListViewer : public TView {
public:
    explicit TListViewer(const TRect& bounds);

    int range = 0;    // number of items
    int focused = 0;  // item with the focus (0 when the list is empty)
    int topItem = 0;  // first visible item

    void setRange(int n);
    // Moves the focus (clamped) and scrolls it into view.
    void focusItem(int item);
    int rows() const { return size.y; }

    // The item's text as drawn (code-page-437 bytes).
    virtual std::string getText(int item) = 0;
    // Enter or a double click on an item.
    virtual void selectItem(int /*item*/) {}
    // The focus moved because of the keyboard or the mouse.
    virtual void focusChanged(int /*item*/) {}

    void draw() override;
    void handleEvent(TEvent& event) override;
    const TPalette* getPalette() const override;

private:
    void moveFocus(int item);
    void scrollBarClick(int row);
};

// The list of a directory: ".." (except at the root), the subdirectories with a trailing
// "/", then the files that match the wildcard; hidden entries are left out.
class TFileList : public TListViewer {
public:
    // An entry as the dialog hands it on, made when asked for.
    struct Entry {
        std::string name;     // as the file system has it
        std::string display;  // as drawn
        bool directory = false;
    };

    explicit TFileList(const TRect& bounds);
    std::function<void(const Entry&)> onFocus;   // keyboard or mouse moved to an entry
    std::function<void(const Entry&)> onSelect;  // Enter or double click

    // False (list unchanged) when the directory cannot be read.
    bool readDirectory(const std::string& dir, const std::string& wildcard);
    // Only "..", or nothing at the root: for a directory that cannot be read.
    void showParentOnly(bool atRoot);
    int count() const { return static_cast<int>(starts_.size()); }
    bool isDirectory(int item) const { return item >= 0 && static_cast<size_t>(item) < dirs_; }
    std::string_view nameAt(int item) const;
    Entry entry(int item) const;

    std::string getText(int item) override;
    void selectItem(int item) override;
    void focusChanged(int item) override;

private:
    // A large folder costs its names and four bytes an entry: every name in one buffer, each
    // ended by a NUL, and where each begins in list order; the directories come first.
    std::string names_;
    std::vector<uint32_t> starts_;
    size_t dirs_ = 0;
};

// One line showing the directory and the wildcard, cut at the left when too long.
class TFileInfo : public TView {
public:
    explicit TFileInfo(const TRect& bounds);
    std::string text;  // code-page-437 bytes
    void draw() override;
    const TPalette* getPalette() const override;
};

class TFileDialog : public TDialog {
public:
    TFileDialog(std::string wildcard, std::string title, std::string inputLabel,
                uint16_t options, uint8_t historyId);

    TInputLine* fileName = nullptr;
    TFileList* fileList = nullptr;
    TFileInfo* info = nullptr;
    uint8_t historyId;

    // The chosen file as an absolute path; a name typed without an extension gets the
    // wildcard's one.
    void getFileName(std::string& name);
    // Opens on the folder of path with its name in the file name line, selected: Enter takes
    // it, typing replaces it. Nothing changes when that folder cannot be read.
    void offerFile(const std::string& path);
    // Shows another directory; false (with a message) when it cannot be read.
    bool changeDirectory(const std::string& path);
    const std::string& directory() const { return directory_; }
    const std::string& wildcard() const { return wildcard_; }

    // Ending with anything but cmCancel: a directory or a wildcard in the file name line is
    // taken in and the dialog stays; only a file name ends it.
    bool valid(uint16_t command) override;

private:
    std::string typedName();          // the file name line as a file name
    std::string absolute(const std::string& name) const;
    void showName(const TFileList::Entry& e);
    void updateInfo();

    std::string directory_;
    std::string wildcard_;
    std::string extension_;           // ".dat" for "*.dat"
    // The entry last copied into the file name line, by its drawn and its real name, so that
    // names that do not survive the trip through code page 437 are still found.
    std::string shownDisplay_, shownName_;
};
