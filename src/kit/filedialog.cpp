/*
 * Lets the user pick a file from a scrolling directory list or type its name. The list keeps focus
 * and scrolling, and its callbacks tell the dialog to copy the focused entry into the name line,
 * enter a directory or queue cmOK. valid then turns wildcards and directories into a new listing
 * and lets only file names through, after which getFileName builds the full path from the same
 * line. Names are held both as file system bytes, for system calls, and as code page 437, for
 * drawing.
 */
#include "kit/filedialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "kit/app.h"
#include "kit/cp437.h"
#include "kit/msgbox.h"

namespace {

// The root already ends in a slash and gets no second one; an empty dir gives the bare name.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Splits at the last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b".
void splitPath(const std::string& path, std::string& dir, std::string& base) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir = ".";
        base = path;
    } else {
        // A slash at position 0 needs its own case, because substr(0, 0) would lose the root.
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

// Resolves links and ".." into an absolute path. out may be overwritten even when the path turns
// out not to be a directory, so use it only after true.
bool realDirectory(const std::string& path, std::string& out) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    out = real;
    std::free(real);
    struct stat st {};
    return stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Strips spaces only; a string of nothing but spaces becomes empty.
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Names sort without regard to case, then byte by byte. The folded form is made once per name:
// folding inside the comparison was most of the time a large folder took.
std::string foldCase(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// out is replaced only once the directory has been opened and read. The wildcard filters files
// alone; subdirectories are listed whatever their name, so that the user can move through them.
bool listDirectory(const std::string& dir, const std::string& wildcard,
                   std::vector<TFileList::Entry>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    struct Item {
        std::string key;
        TFileList::Entry entry;
    };
    std::vector<Item> dirs, files;
    // This descriptor belongs to d and is closed by closedir, so it must not be closed separately.
    int dfd = dirfd(d);
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '\0' || name[0] == '.') continue;  // ".", ".." (added below) and hidden ones
        // The entry itself says what it is on most file systems; only a link (which may lead to
        // a directory) or an unknown type costs a stat.
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            // With flags 0 the link is followed. A link that leads nowhere fails here and is
            // treated as a file.
            isDir = fstatat(dfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir && fnmatch(wildcard.c_str(), name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        std::string n = name;
        std::string key = foldCase(n);
        std::string shown = fileNameToCp437(n);
        (isDir ? dirs : files).push_back({std::move(key), {std::move(n), std::move(shown), isDir}});
    }
    closedir(d);
    // Sorted through pointers: moving the items themselves costs more than comparing them.
    auto sorted = [](std::vector<Item>& items) {
        std::vector<Item*> order;
        order.reserve(items.size());
        for (Item& i : items) order.push_back(&i);
        std::sort(order.begin(), order.end(), [](const Item* a, const Item* b) {
            int c = a->key.compare(b->key);
            // Names that differ only in case have equal keys; comparing the real bytes gives them
            // a fixed order, "A" before "a".
            return c != 0 ? c < 0 : a->entry.name < b->entry.name;
        });
        return order;
    };
    // These pointers lead into dirs and files, so neither vector may grow until the entries have
    // been moved out.
    std::vector<Item*> dirOrder = sorted(dirs), fileOrder = sorted(files);
    out.clear();
    out.reserve(dirs.size() + files.size() + 1);
    if (dir != "/") out.push_back({"..", "..", true});
    for (Item* i : dirOrder) out.push_back(std::move(i->entry));
    for (Item* i : fileOrder) out.push_back(std::move(i->entry));
    return true;
}

void errorBox(const std::string& text) { messageBox(text, mfError | mfOKButton); }

}  // namespace

// ---------------------------------------------------------------- TListViewer

TListViewer::TListViewer(const TRect& bounds) : TView(bounds) {
    options |= ofSelectable | ofFirstClick;
}

// draw asks for these by position, counted from 1: 1 to 3 colour the rows, 5 and 6 the scroll bar.
const TPalette* TListViewer::getPalette() const {
    static const TPalette p{dcListNormal, dcListFocused, dcListSelected, dcListDivider,
                            dcScrollPage, dcScrollControls};
    return &p;
}

// Goes back to the first item without calling focusChanged, so filling a list does not touch the
// file name line. Call it whenever the number of items changes.
void TListViewer::setRange(int n) {
    range = std::max(0, n);
    topItem = 0;
    focusItem(0);
}

void TListViewer::focusItem(int item) {
    focused = range > 0 ? std::clamp(item, 0, range - 1) : 0;
    if (focused < topItem) topItem = focused;
    // Scrolls just far enough: with 5 rows and topItem 0, item 7 gives topItem 3, and rows 3 to 7
    // show.
    if (rows() > 0 && focused >= topItem + rows()) topItem = focused - rows() + 1;
    // Keeps the last page full, and topItem at 0 when everything fits.
    topItem = std::clamp(topItem, 0, std::max(0, range - rows()));
}

// The path for keyboard and mouse. It reports even when clamping leaves the focus where it was,
// but not for an empty list.
void TListViewer::moveFocus(int item) {
    if (range == 0) return;
    focusItem(item);
    focusChanged(focused);
}

void TListViewer::draw() {
    bool active = isFocused();
    uint8_t normal = getColor(1), focusColor = getColor(2), selected = getColor(3);
    int textWidth = std::max(0, size.x - 1);
    for (int r = 0; r < size.y; ++r) {
        int item = topItem + r;
        uint8_t c = normal;
        // The focused item stays marked while another view has the focus, in the selected colour.
        if (item < range && item == focused) c = active ? focusColor : selected;
        writeChar(0, r, ' ', c, textWidth);
        if (item >= range || textWidth < 2) continue;
        std::string t = getText(item);
        int room = textWidth - 1;
        // One column is left blank before the text. In a view 35 wide, textWidth is 34 and room
        // 33, so a 40-character name keeps 32 characters and the mark.
        if (static_cast<int>(t.size()) > room) {
            t.resize(static_cast<size_t>(std::max(0, room - 1)));
            t.push_back('\xAF');  // the name goes on past the edge
        }
        writeStr(1, r, t, c);
    }
    if (size.x < 1 || size.y < 1) return;
    // Scroll bar: arrows at the ends, the thumb tells where the focus is in the whole list.
    int x = size.x - 1;
    uint8_t page = getColor(5), controls = getColor(6);
    // Two arrows and a thumb need three rows; a lower view shows plain track only.
    if (size.y < 3) {
        for (int r = 0; r < size.y; ++r) writeChar(x, r, 0xB1, page);
        return;
    }
    writeChar(x, 0, 0x1E, controls);
    writeChar(x, size.y - 1, 0x1F, controls);
    int track = size.y - 2;
    for (int r = 0; r < track; ++r) writeChar(x, 1 + r, 0xB1, page);
    // Scales the focus to the track. With height 11 the track is 9, so item 50 of 101 gives 50 * 8
    // / 100 = 4, drawn in row 5. A single item would divide by zero, hence the test.
    int thumb = range > 1 ? focused * (track - 1) / (range - 1) : 0;
    writeChar(x, 1 + thumb, 0xFE, controls);
}

// The end rows step by one item; the track reverses the thumb formula of draw. With height 11 and
// 101 items, row 5 gives 4 * 100 / 8 = 50. At height 3 the divisor would be 0, so a click on the
// track does nothing.
void TListViewer::scrollBarClick(int row) {
    if (row <= 0)
        moveFocus(focused - 1);
    else if (row >= size.y - 1)
        moveFocus(focused + 1);
    else if (size.y > 3 && range > 1)
        moveFocus((row - 1) * (range - 1) / (size.y - 3));
}

void TListViewer::handleEvent(TEvent& event) {
    TView::handleEvent(event);
    if (event.what == evMouseDown) {
        if (!(event.mouse.buttons & mbLeftButton)) return;
        TPoint l = makeLocal(event.mouse.where);
        if (l.x == size.x - 1) {
            scrollBarClick(l.y);
            clearEvent(event);
            return;
        }
        int item = topItem + l.y;
        if (item < range) {
            moveFocus(item);
            // moveFocus has already reported the item. selectItem may load another directory into
            // this list, so item is not used after it.
            if (event.mouse.doubleClick) {
                clearEvent(event);
                selectItem(item);
                return;
            }
        }
        // Dragging moves the focus along, scrolling at the edges.
        while (mouseEvent(event, evMouseMove | evMouseAuto)) {
            l = makeLocal(event.mouse.where);
            if (l.y < 0)
                moveFocus(focused - 1);
            else if (l.y >= size.y)
                moveFocus(focused + 1);
            else if (topItem + l.y < range)
                moveFocus(topItem + l.y);
        }
        clearEvent(event);
        return;
    }
    // Keys count only while this view is the owner's current one and the owner is in its focused
    // phase; otherwise the event is left as it came.
    if (event.what != evKeyDown || !owner || owner->current != this ||
        owner->phase != TGroup::phFocused)
        return;
    switch (event.keyDown.keyCode) {
    case kbUp: moveFocus(focused - 1); break;
    case kbDown: moveFocus(focused + 1); break;
    // With 11 rows a page is 10 items; the minimum of 1 keeps a one-row list moving.
    case kbPgUp: moveFocus(focused - std::max(1, rows() - 1)); break;
    case kbPgDn: moveFocus(focused + std::max(1, rows() - 1)); break;
    case kbHome: moveFocus(0); break;
    case kbEnd: moveFocus(range - 1); break;
    case kbEnter:
        clearEvent(event);
        // Enter is consumed even when the list is empty.
        if (range > 0) selectItem(focused);
        return;
    default: {
        uint8_t ch = event.keyDown.charCode();
        if (ch < 0x20) return;  // not ours: Tab, Esc, Alt keys go on to the dialog
        // A typed character jumps to the next item that begins with it.
        for (int k = 1; k <= range; ++k) {
            // The search starts after the focus and wraps round, so repeating a letter steps
            // through its matches: with 5 items and focus 3 it tries 4, 0, 1, 2 and last 3 itself.
            // The key is consumed even without a match.
            int item = (focused + k) % range;
            std::string t = getText(item);
            if (!t.empty() && std::tolower(static_cast<unsigned char>(t[0])) == std::tolower(ch)) {
                moveFocus(item);
                break;
            }
        }
        break;
    }
    }
    clearEvent(event);
}

// ---------------------------------------------------------------- TFileList

TFileList::TFileList(const TRect& bounds) : TListViewer(bounds) {}

// Reads into a separate list first, so a failure keeps the old entries. setRange must follow the
// move, as range has to match entries.
bool TFileList::readDirectory(const std::string& dir, const std::string& wildcard) {
    std::vector<Entry> list;
    if (!listDirectory(dir, wildcard, list)) return false;
    entries = std::move(list);
    setRange(static_cast<int>(entries.size()));
    return true;
}

// The slash is added only for drawing; Entry holds the name without it.
std::string TFileList::getText(int item) {
    if (item < 0 || item >= static_cast<int>(entries.size())) return {};
    const Entry& e = entries[static_cast<size_t>(item)];
    return e.directory ? e.display + "/" : e.display;
}

void TFileList::selectItem(int item) {
    if (item >= 0 && item < static_cast<int>(entries.size()) && onSelect)
        onSelect(entries[static_cast<size_t>(item)]);
}

void TFileList::focusChanged(int item) {
    if (item >= 0 && item < static_cast<int>(entries.size()) && onFocus)
        onFocus(entries[static_cast<size_t>(item)]);
}

// ---------------------------------------------------------------- TFileInfo

TFileInfo::TFileInfo(const TRect& bounds) : TView(bounds) {}

const TPalette* TFileInfo::getPalette() const {
    static const TPalette p{dcStaticText};
    return &p;
}

void TFileInfo::draw() {
    uint8_t c = getColor(1);
    writeChar(0, 0, ' ', c, size.x);
    std::string t = text;
    // The end of the path matters most here: in a view 46 wide, a longer text keeps its last 45
    // characters behind the mark.
    if (static_cast<int>(t.size()) > size.x && size.x > 1)
        t = "\xAE" + t.substr(t.size() - static_cast<size_t>(size.x - 1));  // cut at the left
    writeStr(0, 0, t, c);
}

// ---------------------------------------------------------------- TFileDialog

TFileDialog::TFileDialog(std::string aWildcard, std::string title, std::string inputLabel,
                         uint16_t /*options*/, uint8_t aHistoryId)
    : TDialog(TRect(0, 0, 52, 20), std::move(title)), historyId(aHistoryId),
      wildcard_(std::move(aWildcard)) {
    options |= ofCentered;
    // "*.dat" gives ".dat"; "*.*" and "*" give no extension, as there is none to add to a typed
    // name.
    size_t dot = wildcard_.find_last_of('.');
    if (dot != std::string::npos && !hasWildcard(wildcard_.substr(dot)))
        extension_ = wildcard_.substr(dot);

    // Long enough for any path the system can open.
    fileName = new TInputLine(TRect(3, 3, 38, 4), PATH_MAX);
    insert(fileName);
    insert(new TLabel(TRect(2, 2, 3 + cstrlen(inputLabel), 3), inputLabel, fileName));
    fileList = new TFileList(TRect(3, 6, 38, 17));
    insert(fileList);
    insert(new TLabel(TRect(2, 5, 12, 6), "Fi~l~es", fileList));
    info = new TFileInfo(TRect(3, 18, 49, 19));
    insert(info);
    insert(new TButton(TRect(40, 3, 50, 5), "O~K~", cmOK, bfDefault));
    insert(new TButton(TRect(40, 6, 50, 8), "Cancel", cmCancel, bfNormal));

    fileList->onFocus = [this](const TFileList::Entry& e) { showName(e); };
    fileList->onSelect = [this](const TFileList::Entry& e) {
        if (e.directory) {
            // e refers into the list that this call replaces. joinPath builds its own string
            // first, and e must not be used afterwards.
            changeDirectory(joinPath(directory_, e.name));
            return;
        }
        // The name line may have been edited since the entry got the focus, so it is filled again
        // before cmOK is queued. The choice then passes through valid like a typed name.
        showName(e);
        TEvent ok;
        ok.what = evCommand;
        ok.message.command = cmOK;
        putEvent(ok);
    };

    std::error_code ec;
    // The error_code form does not throw, for example when the current directory has been removed;
    // the dialog then starts at the root.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    directory_ = ec ? std::string("/") : cwd.string();
    if (!fileList->readDirectory(directory_, wildcard_)) {
        // Unreadable: offer the way up at least.
        fileList->entries.clear();
        if (directory_ != "/") fileList->entries.push_back({"..", "..", true});
        // The entries were changed directly, so the range has to be set by hand.
        fileList->setRange(static_cast<int>(fileList->entries.size()));
    }
    fileName->data = fileNameToCp437(wildcard_);
    updateInfo();
    selectNext(false);
}

void TFileDialog::updateInfo() {
    info->text = fileNameToCp437(joinPath(directory_, wildcard_));
}

// Records both forms of the name along with the text, which lets typedName recognise an unedited
// line.
void TFileDialog::showName(const TFileList::Entry& e) {
    shownDisplay_ = e.directory ? e.display + "/" : e.display;
    shownName_ = e.directory ? e.name + "/" : e.name;
    fileName->data = shownDisplay_;
    fileName->selectAll(true);
}

// An untouched line gives back the real name, spaces included. Converting the drawn text instead
// would fail for a name with a character drawn as '?', since it would look for a question mark.
// Once edited, the line is converted and trimmed.
std::string TFileDialog::typedName() {
    if (!shownDisplay_.empty() && fileName->data == shownDisplay_) return shownName_;
    return trimmed(cp437ToFileName(fileName->data));
}

// Expands "~" and "~/x" when HOME is set; "~name" counts as an ordinary name. Relative names start
// from the dialog's directory, not the process's. "~" alone yields a trailing slash, which the
// callers strip.
std::string TFileDialog::absolute(const std::string& name) const {
    if (name == "~" || name.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) return joinPath(home, name.size() > 2 ? name.substr(2) : "");
    }
    if (!name.empty() && name[0] == '/') return name;
    return joinPath(directory_, name);
}

void TFileDialog::offerFile(const std::string& path) {
    std::string dir, base, real;
    splitPath(path, dir, base);
    // The listing is the last test, so any failure leaves the dialog as it was. The file itself
    // need not exist.
    if (base.empty() || !realDirectory(dir, real) || !fileList->readDirectory(real, wildcard_)) return;
    directory_ = real;
    updateInfo();
    shownName_ = base;
    shownDisplay_ = fileNameToCp437(base);
    fileName->data = shownDisplay_;
    fileName->selectAll(true);
}

// Both steps that can fail come before the dialog's own fields change, so after an error message
// the old directory, list and name line still agree.
bool TFileDialog::changeDirectory(const std::string& path) {
    std::string real;
    if (!realDirectory(path, real)) {
        errorBox("\x03No such directory !");
        return false;
    }
    if (!fileList->readDirectory(real, wildcard_)) {
        errorBox("\x03" "Cannot read the directory !");
        return false;
    }
    directory_ = real;
    fileName->data = fileNameToCp437(wildcard_);
    fileName->selectAll(true);
    // Without this, typing the text of the entry shown before would bring back its stored name
    // from the old directory.
    shownDisplay_.clear();
    shownName_.clear();
    updateInfo();
    return true;
}

bool TFileDialog::valid(uint16_t command) {
    // Neither command chooses a file, so the name line is not examined.
    if (command == cmValid || command == cmCancel) return TDialog::valid(command);
    std::string name = typedName();
    if (name.empty()) return false;
    std::string path = absolute(name);
    // Noted before the slashes are stripped: "sub/" can only mean a directory, even though path
    // becomes ".../sub".
    bool endsInSlash = name.back() == '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string dir, base;
    splitPath(path, dir, base);
    if (!endsInSlash && hasWildcard(base)) {
        // A new filter, possibly in another directory.
        std::string old = wildcard_;
        // Set before the call because changeDirectory lists with it and writes it into the name
        // line; restored if the directory cannot be shown. Even on success the dialog stays open.
        wildcard_ = base;
        if (!changeDirectory(dir)) wildcard_ = old;
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        changeDirectory(path);
        return false;
    }
    // A path written as a directory but not found as one must not end the dialog as a file name.
    if (endsInSlash) {
        errorBox("\x03No such directory !");
        return false;
    }
    // Whether the file exists is not checked, so a new name can be chosen for saving.
    return TDialog::valid(command);
}

// Works from the name line as it stands, so call it before the dialog is destroyed.
void TFileDialog::getFileName(std::string& name) {
    std::string path = absolute(typedName());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string dir, base;
    splitPath(path, dir, base);
    size_t dot = base.find_last_of('.');
    // With "*.dat", "save" becomes "save.dat" and "save.txt" stays. A leading dot does not count
    // as an extension: ".x" becomes ".x.dat".
    if ((dot == std::string::npos || dot == 0) && !extension_.empty()) base += extension_;
    std::string real;
    // An existing directory is given with its links resolved; otherwise "." and ".." are removed
    // from the text alone.
    if (realDirectory(dir, real))
        dir = real;
    else
        dir = std::filesystem::path(dir).lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    name = joinPath(dir, base);
}
