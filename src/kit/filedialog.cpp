/*
 * Lists a folder, lets the user move through it and turns the text of the name line into a full
 * path. Listing packs the names into one buffer, sorts offsets into it and shows folders before
 * files. The list view turns keys and clicks into focus moves and selections, which reach the
 * dialog through onFocus and onSelect: a focused entry is copied into the name line, a selected
 * folder is opened, a selected file posts cmOK. valid decides whether the line holds a filter, a
 * folder or a file name, and getFileName later builds the path from that same line.
 */
#include "kit/filedialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kit/app.h"
#include "kit/cp437.h"
#include "kit/msgbox.h"

namespace {

// An empty dir leaves the name as it is, and a dir that ends in a slash gets no second one: "/"
// and "etc" give "/etc". An empty name leaves a trailing slash, which valid and getFileName strip.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Splits at the last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b".
void splitPath(const std::string& path, std::string& dir, std::string& base) {
    size_t slash = path.find_last_of('/');
    // A bare name belongs to the current folder, so dir is never left empty.
    if (slash == std::string::npos) {
        dir = ".";
        base = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

// Resolves links and dots, so the path must exist. When it exists but is no directory, out has
// been overwritten although the result is false; use out only after true.
bool realDirectory(const std::string& path, std::string& out) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    out = real;
    // With a null second argument realpath allocates its result, and the caller has to free it.
    std::free(real);
    struct stat st {};
    return stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Strips spaces alone, not tabs; a string of nothing but spaces gives an empty one.
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// "a/./b//../c" as "a/c", without asking the file system: for a folder that is not there.
std::string lexicallyNormal(const std::string& path) {
    bool rooted = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t a = 0;
    // The bound includes path.size(), where the last part may be empty; b + 1 then ends the loop.
    while (a <= path.size()) {
        size_t b = path.find('/', a);
        if (b == std::string::npos) b = path.size();
        std::string part = path.substr(a, b - a);
        // A ".." removes the part before it. With none to remove it is dropped after a leading
        // slash and kept in a relative path: "/../a" gives "/a", "a/../../b" gives "../b".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        a = b + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Names sort without regard to case (ASCII letters), then byte by byte.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Eight bytes of a name from p on, ASCII letters folded to lower case, as a number that
// compares as the bytes do; bytes past the name's end count as zero. The buffer must hold eight
// bytes past the last name.
uint64_t foldedWord(const unsigned char* p, uint32_t left) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    // Without their top bits the bytes can take the additions below with no carry into a
    // neighbour: the largest sum is 0x7F + 0x3F = 0xBE.
    uint64_t low7 = x & ~high;
    uint64_t aboveZ = low7 + ones * (0x7F - 'Z');  // high bit set where byte > 'Z'
    uint64_t fromA = low7 + ones * (0x80 - 'A');   // high bit set where byte >= 'A'
    // Marks the bytes from 'A' to 'Z'; ~x leaves out bytes of 0x80 and above. For 'M' (0x4D) fromA
    // has 0x8C and aboveZ 0x72, so the mark is set and 0x20 makes it 'm'. For '[' aboveZ reaches
    // 0x80 and the byte stays.
    uint64_t upper = (fromA & ~aboveZ) & ~x & high;
    x |= upper >> 2;  // 0x80 >> 2 is the 0x20 between the cases
    // The first character must be the most significant byte, or comparing the numbers would not
    // compare the names from the left.
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    // Clears what was read past the name's end: with 3 bytes left the low 40 bits go. left must be
    // at least 1, as a shift by 64 is undefined; the callers see to that.
    if (left < 8) x &= ~0ull << (8 * (8 - left));
    return x;
}

// A name's place in the names buffer, with its first sixteen bytes folded into two numbers, so
// that most comparisons of a sort never reach the names (scattered reads of a large buffer were
// most of the sort's time) and none allocates.
struct SortKey {
    // Bytes 0 to 7 and 8 to 15 of the name. start is an offset and not a pointer, because the
    // buffer moves as it grows.
    uint64_t head, next;
    uint32_t start, length;
};

// The second word is read only for names longer than 8 bytes, which keeps the count passed to
// foldedWord above zero.
SortKey keyOf(const unsigned char* names, uint32_t start, uint32_t length) {
    return {foldedWord(names + start, length), length > 8 ? foldedWord(names + start + 8, length - 8) : 0, start,
            length};
}

bool before(const unsigned char* names, const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    uint32_t n = std::min(a.length, b.length);
    // The keys have settled the first 16 bytes. k stays below both lengths, so both words hold at
    // least one byte of their name.
    for (uint32_t k = 16; k < n; k += 8) {
        uint64_t x = foldedWord(names + a.start + k, a.length - k), y = foldedWord(names + b.start + k, b.length - k);
        if (x != y) return x < y;
    }
    // Decides when the shorter name ends on a word boundary, as with 16 bytes against 20 and the
    // first 16 alike.
    if (a.length != b.length) return a.length < b.length;
    // Names that differ in case alone still need a fixed order: "README" comes before "readme",
    // since 'R' is the smaller byte.
    return std::memcmp(names + a.start, names + b.start, a.length) < 0;
}

// "*.dat" and the like are a case-blind suffix test; anything else goes to fnmatch, whose
// folding of wide characters cost as much as the rest of a large folder's listing.
class NameFilter {
public:
    // Keeps a reference to the wildcard, so the string must outlive the filter. A plain "*" leaves
    // an empty suffix, which fits any name.
    explicit NameFilter(const std::string& wildcard) : wildcard_(wildcard) {
        if (wildcard.empty() || wildcard[0] != '*') return;
        for (size_t i = 1; i < wildcard.size(); ++i) {
            auto c = static_cast<unsigned char>(wildcard[i]);
            // A further pattern character needs fnmatch, and so does a byte outside ASCII, which
            // fold leaves unchanged. Returning here keeps bySuffix_ false, so the part of the
            // suffix gathered so far is not used.
            if (c >= 0x80 || c == '*' || c == '?' || c == '[' || c == '\\') return;
            suffix_.push_back(static_cast<char>(fold(c)));
        }
        bySuffix_ = true;
    }
    bool matches(const char* name, size_t length) const {
        if (!bySuffix_) return fnmatch(wildcard_.c_str(), name, FNM_CASEFOLD | FNM_PERIOD) == 0;
        // Keeps tail from pointing before the name. "A.DAT" against "*.dat" compares its last four
        // bytes, folded.
        if (length < suffix_.size()) return false;
        const char* tail = name + (length - suffix_.size());
        for (size_t i = 0; i < suffix_.size(); ++i)
            if (fold(static_cast<unsigned char>(tail[i])) != static_cast<unsigned char>(suffix_[i])) return false;
        return true;
    }

private:
    const std::string& wildcard_;
    std::string suffix_;
    bool bySuffix_ = false;
};

}  // namespace

// Collects everything in locals and replaces the members at the end, so a folder that cannot be
// opened leaves the old list in place.
bool TFileList::readDirectory(const std::string& dir, const std::string& wildcard) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    NameFilter filter(wildcard);
    std::string names;
    std::vector<SortKey> dirs, files;
    // Lets fstatat look names up relative to the open folder, with no path to build. The
    // descriptor belongs to d and goes with closedir.
    int dfd = dirfd(d);
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '\0' || name[0] == '.') continue;  // ".", ".." (added below) and hidden ones
        // The entry itself says what it is on most file systems; only a link (which may lead to
        // a directory) or an unknown type costs a stat.
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            // Flag 0 follows links. A link that leads nowhere fails here and is treated as a file.
            isDir = fstatat(dfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        size_t length = std::strlen(name);
        // The wildcard applies to files alone; folders stay listed so the user can get to them.
        if (!isDir && !filter.matches(name, length)) continue;
        auto start = static_cast<uint32_t>(names.size());
        names.append(name, length + 1);  // with its NUL, so that a name is also a C string
        (isDir ? dirs : files).push_back({0, 0, start, static_cast<uint32_t>(length)});
    }
    closedir(d);
    const size_t end = names.size();
    names.append(8, '\0');  // foldedWord reads whole words
    // Taken after the padding is added, since growing the buffer may move it. Sorting must be
    // finished before ".." is appended below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(names.data());
    auto sortKeys = [bytes](std::vector<SortKey>& keys) {
        // The words are filled in here and not while reading, because the last name needs the
        // padding behind it.
        for (SortKey& k : keys) k = keyOf(bytes, k.start, k.length);
        std::sort(keys.begin(), keys.end(), [bytes](const SortKey& a, const SortKey& b) { return before(bytes, a, b); });
    };
    sortKeys(dirs);
    sortKeys(files);
    names.resize(end);
    std::vector<uint32_t> starts;
    starts.reserve(dirs.size() + files.size() + 1);
    // The parent goes last in the buffer but first in the list. With a file "b" read before a file
    // "a", the offsets are 0 and 2, ".." lands at 4, and starts becomes 4, 2, 0.
    if (dir != "/") {
        starts.push_back(static_cast<uint32_t>(names.size()));
        names.append("..", 3);
    }
    for (const SortKey& k : dirs) starts.push_back(k.start);
    // Counts ".." too, so isDirectory needs no more than a comparison of the index.
    size_t dirCount = starts.size();
    for (const SortKey& k : files) starts.push_back(k.start);
    names.shrink_to_fit();
    names_ = std::move(names);
    starts_ = std::move(starts);
    dirs_ = dirCount;
    // Puts the focus on the first item without calling focusChanged, so a new listing does not
    // overwrite the name line.
    setRange(static_cast<int>(starts_.size()));
    return true;
}

void TFileList::showParentOnly(bool atRoot) {
    names_.clear();
    starts_.clear();
    dirs_ = 0;
    if (!atRoot) {
        // The count of 3 takes in the NUL, which nameAt relies on to find the end.
        names_.assign("..", 3);
        starts_.push_back(0);
        dirs_ = 1;
    }
    setRange(static_cast<int>(starts_.size()));
}

namespace {

void errorBox(const std::string& text) { messageBox(text, mfError | mfOKButton); }

}  // namespace

// ---------------------------------------------------------------- TListViewer

TListViewer::TListViewer(const TRect& bounds) : TView(bounds) {
    options |= ofSelectable | ofFirstClick;
}

const TPalette* TListViewer::getPalette() const {
    // draw asks for these by position, counted from 1, so their order matters.
    static const TPalette p{dcListNormal, dcListFocused, dcListSelected, dcListDivider,
                            dcScrollPage, dcScrollControls};
    return &p;
}

void TListViewer::setRange(int n) {
    range = std::max(0, n);
    // Reset first, so that the old scroll position has no say in what focusItem shows.
    topItem = 0;
    focusItem(0);
}

void TListViewer::focusItem(int item) {
    focused = range > 0 ? std::clamp(item, 0, range - 1) : 0;
    if (focused < topItem) topItem = focused;
    // Scrolls just far enough to make the item the last visible row: with 11 rows and topItem 0,
    // item 15 gives topItem 5.
    if (rows() > 0 && focused >= topItem + rows()) topItem = focused - rows() + 1;
    // Leaves no blank rows below the last item while there are items above to show; a list shorter
    // than the view stays at 0.
    topItem = std::clamp(topItem, 0, std::max(0, range - rows()));
}

// The path for user input: unlike focusItem it reports to focusChanged, even if the item had the
// focus already, so clicking it again puts its name back in the line. An empty list reports
// nothing.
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
        // While another view has the focus, the item keeps the selected colour, so its place can
        // still be seen.
        if (item < range && item == focused) c = active ? focusColor : selected;
        writeChar(0, r, ' ', c, textWidth);
        if (item >= range || textWidth < 2) continue;
        std::string t = getText(item);
        int room = textWidth - 1;
        // At a width of 35 there is room for 33 characters; a longer text keeps 32 and the mark.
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
    // Two arrows and a track need three rows.
    if (size.y < 3) {
        for (int r = 0; r < size.y; ++r) writeChar(x, r, 0xB1, page);
        return;
    }
    writeChar(x, 0, 0x1E, controls);
    writeChar(x, size.y - 1, 0x1F, controls);
    int track = size.y - 2;
    for (int r = 0; r < track; ++r) writeChar(x, 1 + r, 0xB1, page);
    // Scaled so that the last item reaches the last track cell: with 11 rows and 30 items, item 29
    // gives 29 * 8 / 29 = 8 and item 15 gives 4. A range of 1 would divide by zero.
    int thumb = range > 1 ? focused * (track - 1) / (range - 1) : 0;
    writeChar(x, 1 + thumb, 0xFE, controls);
}

// The end rows step by one item. A track row maps to a share of the list: with 11 rows and 30
// items, row 1 gives item 0 and row 9 gives 8 * 29 / 8 = 29. With three rows the divisor would be
// zero, so that click does nothing.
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
            if (event.mouse.doubleClick) {
                // Cleared before selectItem, whose handler may open another folder and replace the
                // list; item means nothing after that, hence the return.
                clearEvent(event);
                selectItem(item);
                return;
            }
        }
        // Dragging moves the focus along, scrolling at the edges.
        while (mouseEvent(event, evMouseMove | evMouseAuto)) {
            l = makeLocal(event.mouse.where);
            // Tested before the row is used as an index, since a negative row added to topItem
            // could name an item above the view.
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
    // Keys are taken only as the owner's current view and in its focused phase; otherwise the
    // event is left untouched for others.
    if (event.what != evKeyDown || !owner || owner->current != this ||
        owner->phase != TGroup::phFocused)
        return;
    switch (event.keyDown.keyCode) {
    case kbUp: moveFocus(focused - 1); break;
    case kbDown: moveFocus(focused + 1); break;
    // A page is one row less than the view, so one line stays in sight; a view of one row still
    // moves by 1.
    case kbPgUp: moveFocus(focused - std::max(1, rows() - 1)); break;
    case kbPgDn: moveFocus(focused + std::max(1, rows() - 1)); break;
    case kbHome: moveFocus(0); break;
    case kbEnd: moveFocus(range - 1); break;
    case kbEnter:
        // Enter is used up even when the list is empty.
        clearEvent(event);
        if (range > 0) selectItem(focused);
        return;
    default: {
        uint8_t ch = event.keyDown.charCode();
        if (ch < 0x20) return;  // not ours: Tab, Esc, Alt keys go on to the dialog
        // A typed character jumps to the next item that begins with it.
        for (int k = 1; k <= range; ++k) {
            // Starts after the focused item and ends with it, so repeating a letter walks through
            // its items: with 5 items and the focus on 3 the order is 4, 0, 1, 2, 3. An empty list
            // never gets to the division.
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
    // A typed character is used up here whether or not an item began with it.
    clearEvent(event);
}

// ---------------------------------------------------------------- TFileList

TFileList::TFileList(const TRect& bounds) : TListViewer(bounds) {}

// The view points into names_ and holds until the list is next filled. An index out of range gives
// an empty view.
std::string_view TFileList::nameAt(int item) const {
    if (item < 0 || item >= count()) return {};
    return names_.c_str() + starts_[static_cast<size_t>(item)];
}

// Owns copies of both names, so a handler can go on using the entry after it has replaced the
// list.
TFileList::Entry TFileList::entry(int item) const {
    std::string name(nameAt(item));
    std::string display = fileNameToCp437(name);
    return {std::move(name), std::move(display), isDirectory(item)};
}

std::string TFileList::getText(int item) {
    if (item < 0 || item >= count()) return {};
    std::string t = fileNameToCp437(nameAt(item));
    if (isDirectory(item)) t.push_back('/');
    return t;
}

void TFileList::selectItem(int item) {
    if (item >= 0 && item < count() && onSelect) onSelect(entry(item));
}

void TFileList::focusChanged(int item) {
    if (item >= 0 && item < count() && onFocus) onFocus(entry(item));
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
    // Keeps the end of the path, which tells most: at a width of 46 the mark and the last 45
    // characters remain.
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
    // "*.dat" gives ".dat", while "*.*" and "*" give none. This is set once; a filter typed later
    // does not change it.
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
            // Uses the real name, because the drawn one may have lost characters in the
            // conversion.
            changeDirectory(joinPath(directory_, e.name));
            return;
        }
        showName(e);
        TEvent ok;
        ok.what = evCommand;
        // Posting the command, with the name already in the line, sends a selected file through
        // the event queue instead of ending the dialog from inside the list's handler.
        ok.message.command = cmOK;
        putEvent(ok);
    };

    // getcwd allocates the buffer here; on failure it gives null, which free accepts, and the
    // dialog starts at the root.
    char* cwd = getcwd(nullptr, 0);
    directory_ = cwd ? cwd : "/";
    std::free(cwd);
    if (!fileList->readDirectory(directory_, wildcard_)) {
        fileList->showParentOnly(directory_ == "/");  // unreadable: offer the way up at least
    }
    fileName->data = fileNameToCp437(wildcard_);
    updateInfo();
    selectNext(false);
}

void TFileDialog::updateInfo() {
    info->text = fileNameToCp437(joinPath(directory_, wildcard_));
}

// Stores the drawn and the real name as a pair for typedName. The slash on a folder also matters
// to valid: a folder called "a[1]" would otherwise be taken for a filter.
void TFileDialog::showName(const TFileList::Entry& e) {
    shownDisplay_ = e.directory ? e.display + "/" : e.display;
    shownName_ = e.directory ? e.name + "/" : e.name;
    fileName->data = shownDisplay_;
    fileName->selectAll(true);
}

std::string TFileDialog::typedName() {
    // An untouched line stands for the entry it was copied from, so the real name comes back
    // exactly, spaces included. Once edited, the text is converted back and trimmed.
    if (!shownDisplay_.empty() && fileName->data == shownDisplay_) return shownName_;
    return trimmed(cp437ToFileName(fileName->data));
}

// Expands "~" and "~/x" from HOME; without HOME, or for "~x", the tilde is an ordinary character.
// Relative names start from the dialog's own folder, not the process's.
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
    // The order matters: readDirectory changes the list, so it runs after the other checks have
    // passed. The file itself need not exist.
    if (base.empty() || !realDirectory(dir, real) || !fileList->readDirectory(real, wildcard_)) return;
    directory_ = real;
    updateInfo();
    shownName_ = base;
    shownDisplay_ = fileNameToCp437(base);
    fileName->data = shownDisplay_;
    fileName->selectAll(true);
}

bool TFileDialog::changeDirectory(const std::string& path) {
    std::string real;
    if (!realDirectory(path, real)) {
        errorBox("\x03No such directory !");
        return false;
    }
    if (!fileList->readDirectory(real, wildcard_)) {
        // The literal is in two pieces because 'C' is a hexadecimal digit and would be read as
        // part of the escape.
        errorBox("\x03" "Cannot read the directory !");
        return false;
    }
    // Set once the folder has been listed, so after a failure the list, the line and directory_
    // still belong together.
    directory_ = real;
    fileName->data = fileNameToCp437(wildcard_);
    fileName->selectAll(true);
    // Forgets the old entry, or the same text typed in the new folder would be taken for it.
    shownDisplay_.clear();
    shownName_.clear();
    updateInfo();
    return true;
}

// Takes the line in steps: filter, existing folder, then file name. Opening a folder or changing
// the filter returns false, so the dialog stays open.
bool TFileDialog::valid(uint16_t command) {
    if (command == cmValid || command == cmCancel) return TDialog::valid(command);
    std::string name = typedName();
    if (name.empty()) return false;
    std::string path = absolute(name);
    // Noted before the slashes are stripped, as it tells a folder name from a file name further
    // down.
    bool endsInSlash = name.back() == '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string dir, base;
    splitPath(path, dir, base);
    if (!endsInSlash && hasWildcard(base)) {
        // A new filter, possibly in another directory.
        std::string old = wildcard_;
        wildcard_ = base;
        if (!changeDirectory(dir)) wildcard_ = old;
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        changeDirectory(path);
        return false;
    }
    if (endsInSlash) {
        errorBox("\x03No such directory !");
        return false;
    }
    // A name that does not exist yet gets this far too, so a new file can be named.
    return TDialog::valid(command);
}

void TFileDialog::getFileName(std::string& name) {
    std::string path = absolute(typedName());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string dir, base;
    splitPath(path, dir, base);
    size_t dot = base.find_last_of('.');
    // A dot in front does not count as an extension. With ".dat", "notes" becomes "notes.dat",
    // ".rc" becomes ".rc.dat" and "a.txt" stays.
    if ((dot == std::string::npos || dot == 0) && !extension_.empty()) base += extension_;
    std::string real;
    // An existing folder is given with its links resolved; one that does not exist can only be
    // tidied as text.
    if (realDirectory(dir, real))
        dir = real;
    else
        dir = lexicallyNormal(dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    name = joinPath(dir, base);
}
