#include <cstring>
#include "support/kit_fixture.h"
#include "kit/msgbox.h"

namespace {

#pragma pack(push, 1)
// Members follow the insertion order of the data-carrying controls in makeForm: 2 bytes of check
// boxes, 4 of text, 2 of radio buttons, 8 in all. Reordering the controls means reordering these
// too.
struct Record {
    uint16_t boxes;
    char text[4];
    uint16_t radio;
};
#pragma pack(pop)

// A dialog with every data-carrying control: check boxes, an input line, radio buttons, then
// two buttons; labels in between carry no data.
struct Form {
    TDialog* d;
    TCheckBoxes* boxes;
    TInputLine* input;
    TRadioButtons* radio;
    TButton* ok;
    TButton* cancel;
};

Form makeForm() {
    Form f{};
    f.d = conventionalDialog(TRect(0, 0, 50, 14), "Form");
    f.boxes = new TCheckBoxes(TRect(2, 2, 14, 4), new TSItem("~A~lpha", new TSItem("~B~eta", nullptr)));
    f.d->insert(f.boxes);
    f.d->insert(new TLabel(TRect(2, 1, 12, 2), "~X~ boxes", f.boxes));
    // The limit of 4 counts the terminating zero: three characters fit, as in Record::text.
    f.input = new TInputLine(TRect(20, 2, 30, 3), 4);
    f.d->insert(f.input);
    f.d->insert(new TLabel(TRect(20, 1, 30, 2), "~T~ext", f.input));
    f.radio = new TRadioButtons(TRect(2, 6, 14, 8), new TSItem("One", new TSItem("Two", new TSItem("Three", nullptr))));
    f.d->insert(f.radio);
    f.ok = new TButton(TRect(30, 10, 40, 12), "O~K~", cmOK, bfDefault);
    f.d->insert(f.ok);
    f.cancel = new TButton(TRect(40, 10, 49, 12), "~C~ancel", cmCancel, bfNormal);
    f.d->insert(f.cancel);
    // insert leaves the focus on the last selectable view, here Cancel; moving on from there wraps
    // to the check boxes, where the tests' key sequences start.
    f.d->selectNext(false);
    return f;
}

}  // namespace

TEST_F(KitTest, SelectNextFalseFocusesFirstSelectableAndTabWalksInsertionOrder) {
    Form f = makeForm();
    std::vector<TView*> seen;
    auto record = [&] { seen.push_back(f.d->current); };
    drv->then(record).key(kbTab).then(record).key(kbTab).then(record).key(kbTab).then(record)
        .key(kbTab).then(record).key(kbTab).then(record).key(kbShiftTab).then(record).key(kbEsc);
    EXPECT_EQ(executeDialog(f.d, nullptr), cmCancel);
    // Five Tabs visit the controls, skip the labels and wrap from Cancel to the check boxes;
    // Shift+Tab then wraps back to Cancel.
    std::vector<TView*> want{f.boxes, f.input, f.radio, f.ok, f.cancel, f.boxes, f.cancel};
    EXPECT_EQ(seen, want);
}

TEST_F(KitTest, InsertGivesFocusToTheLastSelectableView) {
    auto* d = conventionalDialog(TRect(0, 0, 30, 10), "About");
    d->insert(new TStaticText(TRect(1, 1, 20, 2), "text"));
    auto* ok = new TButton(TRect(5, 5, 15, 7), "O~K~", cmOK, bfDefault);
    d->insert(ok);
    EXPECT_EQ(d->current, ok);
    // This dialog is never passed to executeDialog, so the test destroys it itself.
    TObject::destroy(d);
}

// A view that goes away gives the keyboard to the one in front of those left: a window closed,
// or a box run over nothing selected (a transfer's WAIT window gone), leaves the front window
// selected rather than none.
TEST_F(KitTest, TheFrontWindowGetsTheKeyboardBackWhenTheCurrentViewGoes) {
    TDeskTop* desk = TProgram::deskTop;
    auto* back = new TWindow(TRect(0, 0, 30, 10), "Back", 0);
    auto* front = new TWindow(TRect(5, 5, 40, 15), "Front", 0);
    desk->insert(back);
    desk->insert(front);
    auto* passing = new TWindow(TRect(10, 2, 30, 8), "Passing", 0);
    desk->insert(passing);
    EXPECT_EQ(desk->current, passing);
    TObject::destroy(passing);
    EXPECT_EQ(desk->current, front);
    EXPECT_TRUE(front->getState(sfSelected));

    // A modal box run while nothing was selected: afterwards the front window is.
    desk->setCurrent(nullptr);
    drv->key(kbEnter);
    EXPECT_EQ(messageBox("\x03" "Done.", mfInformation | mfOKButton), cmOK);
    EXPECT_EQ(desk->current, front);

    // One run while a window was selected gives that one back, wherever it stands.
    desk->setCurrent(back);
    drv->key(kbEnter);
    messageBox("\x03" "Done.", mfInformation | mfOKButton);
    EXPECT_EQ(desk->current, back);
    TObject::destroy(front);
    EXPECT_EQ(desk->current, back);
    TObject::destroy(back);
    EXPECT_EQ(desk->current, nullptr);
}

TEST_F(KitTest, DialogEndingTable) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        uint16_t result;
    };
    // From the check boxes one Shift+Tab wraps to Cancel and two reach OK.
    const Case cases[] = {
        {"Esc cancels", {kbEsc}, cmCancel},
        {"Enter on check boxes presses the default button", {kbEnter}, cmOK},
        {"Enter on the focused Cancel button presses it", {kbShiftTab, kbEnter}, cmCancel},
        {"Enter on the focused OK button", {kbShiftTab, kbShiftTab, kbEnter}, cmOK},
        {"Alt+C presses Cancel", {kbAltC}, cmCancel},
        {"Alt+K presses OK", {kbAltK}, cmOK},
        {"Space on a focused button", {kbShiftTab, kbSpace}, cmCancel},
        {"a plain hot letter presses a button when the focus is not typing", {'c'}, cmCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form f = makeForm();
        for (auto k : c.keys) drv->key(k);
        EXPECT_EQ(executeDialog(f.d, nullptr), c.result);
    }
}

TEST_F(KitTest, DataRecordIsFilledAndReadBackInInsertionOrder) {
    Form f = makeForm();
    EXPECT_EQ(f.d->dataSize(), sizeof(Record));
    // 0x0102 has bit 1 set, so Beta starts ticked and Alt+B clears it, leaving 0x0100; bit 8
    // belongs to no item. Radio value 2 is "Three".
    Record rec{0x0102, "ab", 2};
    // Toggle Beta (bit 1) with Alt+B, replace the selected text with "xyz", pick radio "One".
    drv->then([&] {
           EXPECT_EQ(f.boxes->value, 0x0102);
           EXPECT_EQ(f.input->data, "ab");
           EXPECT_EQ(f.radio->value, 2);
       })
        .key(kbAltB)
        .key(kbAltT)
        .type("xyzw")  // the fourth character does not fit
        .click(15 + 2 + 3, 5 + 6)  // the 50x14 dialog is centred at (15, 5); "One" is row 0
        .key(kbAltK);
    ASSERT_EQ(executeDialog(f.d, &rec), cmOK);
    EXPECT_EQ(rec.boxes, 0x0100);  // high bits pass through untouched
    EXPECT_STREQ(rec.text, "xyz");
    EXPECT_EQ(rec.radio, 0);
}

TEST_F(KitTest, EscapeLeavesTheRecordUntouched) {
    Form f = makeForm();
    Record rec{5, "q", 1};
    Record before = rec;
    // The controls must hold edits when Esc arrives, or an unchanged record would prove nothing:
    // Space acts on the focused check boxes and "zz" replaces the selected "q".
    drv->key(kbSpace).key(kbAltT).type("zz").key(kbEsc);
    EXPECT_EQ(executeDialog(f.d, &rec), cmCancel);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

TEST_F(KitTest, RefusedDialogGivesCancelAndLeavesRecord) {
    Record rec{7, "x", 0};
    EXPECT_EQ(executeDialog(nullptr, &rec), cmCancel);
    EXPECT_EQ(rec.boxes, 7);
}

TEST_F(KitTest, CentredStaticTextAndDialogInDesktop) {
    auto* d = conventionalDialog(TRect(3, 3, 33, 10), "Centre");
    d->insert(new TStaticText(TRect(2, 2, 28, 4), "\x03" "Middle\nLeft"));
    d->insert(new TButton(TRect(2, 4, 12, 6), "~Y~es", cmYes, bfNormal));
    d->selectNext(false);
    // Filled in by the callback, while the dialog is still on the screen; -1 marks a position
    // never found.
    TPoint dialogAt{-1, -1}, middle{-1, -1}, left{-1, -1};
    drv->then([&] {
        dialogAt = d->makeGlobal({0, 0});
        middle = drv->find("Middle");
        left = drv->find("Left");
    }).key(kbEsc);
    executeDialog(d, nullptr);
    // Desktop rows 1..23 (23 rows), 80 columns: a 30x7 dialog goes to (25, 1 + 8).
    EXPECT_EQ(dialogAt, (TPoint{25, 9}));
    // The leading \x03 centres its own line: 6 letters in a width of 26 leave 10 columns before
    // them, so x is 37. "Left" has no such byte and starts at the view's edge, x 27.
    EXPECT_EQ(middle, (TPoint{25 + 2 + (26 - 6) / 2, 9 + 2}));
    EXPECT_EQ(left, (TPoint{25 + 2, 9 + 3}));
}

TEST_F(KitTest, RadioItemsPastTheVisibleColumnStillExistAndAreChosen) {
    // Two rows for four five-letter items: items 3 and 4 fall in a second column at
    // x = 5 + 6 = 11, the view's last column, so they are not visible.
    auto* d = conventionalDialog(TRect(0, 0, 30, 10), "Radio");
    auto* r = new TRadioButtons(TRect(5, 3, 17, 5),
                                new TSItem("Alpha", new TSItem("Bravo", new TSItem("Cobra", new TSItem("Delta", nullptr)))));
    d->insert(r);
    d->insert(new TButton(TRect(4, 6, 18, 8), "O~K~", cmOK, bfDefault));
    d->selectNext(false);
    EXPECT_EQ(r->itemPosition(2), (TPoint{11, 0}));
    uint16_t rec = 0;
    bool cobraVisible = true;
    // Two Downs move the choice from item 0 to item 2, and Enter presses the default OK.
    drv->key(kbDown).key(kbDown).then([&] { cobraVisible = drv->contains("Cobra"); }).key(kbEnter);
    EXPECT_EQ(executeDialog(d, &rec), cmOK);
    EXPECT_EQ(rec, 2);
    EXPECT_FALSE(cobraVisible);
}

TEST_F(KitTest, MessageBoxEndsWithItsOkButtonOrEsc) {
    struct Case { uint16_t options; uint16_t key; uint16_t result; };
    const Case cases[] = {
        {mfError | mfOKButton, kbEnter, cmOK},
        {mfConfirmation | mfOKButton, kbAltK, cmOK},
        {mfError | mfOKButton, kbEsc, cmCancel},
    };
    for (const auto& c : cases) {
        // Queued before the call, because messageBox does not return until the box has ended.
        drv->key(c.key);
        EXPECT_EQ(messageBox(c.options, "\x03" "Hello !"), c.result);
        EXPECT_EQ(drv->pending(), 0u);
    }
}

TEST_F(KitTest, InputLineShowsTextSelectedSoTypingReplacesIt) {
    struct Case { const char* typed; std::vector<uint16_t> keys; const char* result; };
    // With a limit of 3 the loaded " 1" is already full. End drops the selection, so '5' finds no
    // room; Backspace first removes the '1', which lets '9' in. Home and Delete take the leading
    // space and leave "1".
    const Case cases[] = {
        {"7", {}, "7"},                          // the selected " 1" is replaced
        {"", {kbEnd, '5'}, " 1"},                // full: the third character does not fit
        {"", {kbEnd, kbBack, '9'}, " 9"},
        {"", {kbHome, kbDel}, "1"},
        {"\x01", {}, "\x01"},                    // any byte from 0x20 up is taken; control bytes are not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto* d = conventionalDialog(TRect(0, 0, 30, 8), "In");
        d->insert(new TInputLine(TRect(5, 2, 10, 3), 3));
        d->insert(new TButton(TRect(5, 4, 15, 6), "O~K~", cmOK, bfDefault));
        d->selectNext(false);
        char rec[3] = {' ', '1', 0};
        drv->type(c.typed);
        for (auto k : c.keys) drv->key(k);
        drv->key(kbEnter);
        ASSERT_EQ(executeDialog(d, rec), cmOK);
        std::string want = c.result;
        // The refused byte does not delete the selected text either, so the loaded " 1" comes
        // back.
        if (want == "\x01") want = " 1";
        EXPECT_EQ(std::string(rec), want);
    }
}
