/*
 * Runs the application headless with scripted keys, then checks what the step dialog left in
 * editorDocument. A test hands runApp a script and, where steps must be in place beforehand, a
 * second function that fills the program the script then meets. Screen texts are caught by then()
 * at their place in the key order, as the screen has moved on when runApp returns; memory is
 * checked after that. The table tests call resetEditor before each row, so a row does not inherit
 * the previous row's program.
 */
#include <cstring>
#include "support/app_fixture.h"
#include "ui/editor.h"

namespace {

// The number and its text are set apart from each other, so a test can build a slot the dialog
// would refuse. The text must fit delayText with its closing null; the memset leaves no bytes of a
// longer old text behind.
void setSlot(int i, int16_t outputs, int16_t delay, const char* text) {
    auto& s = editorDocument.program.slots[i];
    s.outputs = outputs;
    s.delay = delay;
    std::memset(s.delayText, 0, sizeof s.delayText);
    std::strcpy(s.delayText, text);
}

// Replaces the delay field's text: Alt+D selects it, typing replaces, Backspace clears.
void typeDelay(THeadlessDriver& d, const std::string& text) {
    d.key(kbAltD);
    // Typing an empty string sends no key and would leave the selected old delay in the field.
    if (text.empty())
        d.key(kbBack);
    else
        d.type(text);
}

}  // namespace

TEST_F(AppTest, FreshStartShowsStep1WithNothingTickedAndDelay1) {
    bool step1 = false;
    runApp([&](THeadlessDriver& d) { d.key(kbF4).then([&] { step1 = d.contains("Step 1 "); }).key(kbEsc); });
    EXPECT_TRUE(step1);
    EXPECT_EQ(stepDialogData.outputs, 0);
    EXPECT_STREQ(stepDialogData.delayText, " 1");
}

TEST_F(AppTest, DelayTextTable) {
    struct Case { const char* typed; bool accepted; int16_t delay; const char* text; };
    // Accepted text is read as a number and written back two wide: "05" and "5x" both become 5 and
    // " 5". Where no number from 1 to 99 comes out, the slot keeps its starting 1 and " 1".
    const Case cases[] = {
        {"5", true, 5, " 5"}, {"05", true, 5, " 5"}, {"5x", true, 5, " 5"}, {"99", true, 99, "99"},
        {"0", false, 0, ""}, {"-1", false, 0, ""}, {"ab", false, 0, ""}, {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        resetEditor();
        bool message = false;
        runApp([&](THeadlessDriver& d) {
            d.key(kbF4);
            typeDelay(d, c.typed);
            d.key(kbAltK).then([&] { message = d.contains("Delay value 1-99 !"); });
            // A refusal leaves its message box in front; without this Enter the Esc below would go
            // to the box and not to the dialog.
            if (!c.accepted) d.key(kbEnter);
            d.key(kbEsc);
        });
        EXPECT_EQ(message, !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(editorDocument.program.slots[0].delay, c.delay);
            EXPECT_STREQ(editorDocument.program.slots[0].delayText, c.text);
            // Steps count from 0 in memory, so 1 here is step 2, where OK-Next moved on to.
            EXPECT_EQ(editorDocument.program.currentStep, 1);
            EXPECT_EQ(editorDocument.program.modified, 1);
        } else {
            EXPECT_EQ(editorDocument.program.slots[0].delay, 1);
            EXPECT_STREQ(editorDocument.program.slots[0].delayText, " 1");
            EXPECT_EQ(editorDocument.program.currentStep, 0);
            EXPECT_EQ(editorDocument.program.modified, 0);
        }
        EXPECT_EQ(editorDocument.program.stepCount, 1);
    }
}

TEST_F(AppTest, RefusedDelayShowsTheSameStepWithTheUsersValues) {
    std::string again;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbSpace);  // tick out 1
        typeDelay(d, "0");
        // Alt+E checks the delay as OK-Next does, so "0" is refused here too; Enter closes the
        // message.
        d.key(kbAltE).key(kbEnter).then([&] { again = d.text(); });
        // Correct it and OK-Next: stored, next step, program length unchanged.
        typeDelay(d, "3");
        d.key(kbAltK).key(kbEsc);
    });
    EXPECT_NE(again.find("Step 1"), std::string::npos);
    EXPECT_NE(again.find("[X]  out 1"), std::string::npos);
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 1);
    EXPECT_EQ(editorDocument.program.slots[0].delay, 3);
    EXPECT_EQ(editorDocument.program.stepCount, 1);
    EXPECT_EQ(editorDocument.program.currentStep, 1);
}

TEST_F(AppTest, EscOnTheFirstDialogChangesNothing) {
    runApp([&](THeadlessDriver& d) { d.key(kbF4).key(kbSpace).key(kbEsc); });
    EXPECT_EQ(editorDocument.program.modified, 0);
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 0);
    EXPECT_EQ(editorDocument.program.currentStep, 0);
}

TEST_F(AppTest, GotoTable) {
    struct Case { const char* typed; bool refused; int16_t step; };
    // The user types from 1, memory counts from 0: "250" gives 249. Refused rows stay at 7, the
    // step set before the script, so the dialog shows step 8 again.
    const Case cases[] = {
        {"1", false, 0}, {"500", false, 499}, {"250", false, 249}, {"0", true, 7},
        {"501", true, 7}, {"", true, 7}, {"x", true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("goto \"") + c.typed + "\"");
        resetEditor();
        bool message = false;
        std::string title;
        runApp([&](THeadlessDriver& d) {
            d.key(kbF4).key(kbSpace).key(kbAltG).type(c.typed).key(kbEnter).then([&] {
                message = d.contains("Step value 1-500 !");
            });
            if (c.refused) d.key(kbEnter).key(kbEsc);  // close the message, then the GOTO dialog
            d.then([&] { title = d.text(); }).key(kbEsc);
        }, [] { editorDocument.program.currentStep = 7; });
        EXPECT_EQ(message, c.refused);
        EXPECT_EQ(editorDocument.program.currentStep, c.step);
        EXPECT_NE(title.find("Step " + std::to_string(c.step + 1)), std::string::npos);
        EXPECT_NE(title.find("[ ]  out 1"), std::string::npos) << "the tick made before Goto is gone";
        EXPECT_EQ(editorDocument.program.modified, 0);
    }
}

TEST_F(AppTest, EndSetsTheProgramLength) {
    struct Case { int16_t at; int16_t before; };
    // Ending a step works both ways: at index 2 a program of 10 steps is cut to 3, at index 19 it
    // grows to 20.
    for (auto c : {Case{2, 10}, Case{19, 10}}) {
        resetEditor();
        runApp([&](THeadlessDriver& d) { d.key(kbF4).key(kbAltE); }, [&] {
            editorDocument.program.stepCount = c.before;
            editorDocument.program.currentStep = c.at;
        });
        EXPECT_EQ(editorDocument.program.stepCount, c.at + 1);
        EXPECT_EQ(editorDocument.program.currentStep, c.at) << "the editor stays on the ended step";
        EXPECT_EQ(editorDocument.program.modified, 1);
    }
}

TEST_F(AppTest, OkNextAfterStep500ShowsStep1) {
    std::string screen;
    runApp([&](THeadlessDriver& d) { d.key(kbF4).key(kbEnter).then([&] { screen = d.text(); }).key(kbEsc); },
           [] {
               editorDocument.program.currentStep = 499;
               editorDocument.program.stepCount = 10;
           });
    EXPECT_EQ(editorDocument.program.currentStep, 0);
    EXPECT_EQ(editorDocument.program.stepCount, 10);
    EXPECT_NE(screen.find("Step 1 "), std::string::npos);
}

TEST_F(AppTest, HighBitsOfTheMaskSurviveAStore) {
    std::string screen;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).then([&] { screen = d.text(); }).key(kbDown).key(kbSpace).key(kbEnter).key(kbEsc);
    }, [] { setSlot(0, 0x0305, 12, "12"); });
    EXPECT_NE(screen.find("[X]  out 1"), std::string::npos);
    EXPECT_NE(screen.find("[ ]  out 2"), std::string::npos);
    EXPECT_NE(screen.find("[X]  out 3"), std::string::npos);
    // 0x0305 has out 1 and out 3 in its low byte and two bits above the eight outputs. Ticking out
    // 2 adds 0x02, giving 0x0307; a store built from the eight boxes alone would give 0x07.
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 0x0307);
}

TEST_F(AppTest, DamagedDelayTextIsRefusedUntilCorrected) {
    bool refused0 = false, refused1 = false;
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4).key(kbEnter).then([&] { refused0 = d.contains("Delay value 1-99 !"); }).key(kbEnter);
        typeDelay(d, "4");
        // The first Enter stores the corrected step 1 and moves on, the second tries step 2, whose
        // "0" is refused in turn. Esc then leaves that slot as it was.
        d.key(kbEnter).key(kbEnter).then([&] { refused1 = d.contains("Delay value 1-99 !"); }).key(kbEnter).key(kbEsc);
    }, [] {
        setSlot(0, 0, 150, "150");
        setSlot(1, 0, 0, "0");
    });
    EXPECT_TRUE(refused0);
    EXPECT_TRUE(refused1);
    EXPECT_EQ(editorDocument.program.slots[0].delay, 4);
    EXPECT_STREQ(editorDocument.program.slots[1].delayText, "0");
}

TEST_F(AppTest, TicksByMouseAndWalkingThroughSteps) {
    // Two steps edited, the second ended: the example program of the file format.
    runApp([&](THeadlessDriver& d) {
        d.key(kbF4);
        d.key(kbSpace).key(kbDown).key(kbDown).key(kbSpace);  // out 1 and out 3
        typeDelay(d, "12");
        d.key(kbAltK);
        // The new step starts with out 1 in focus, and Up wraps round to out 8, which is bit 7, or
        // 128.
        d.key(kbUp).key(kbSpace);  // from out 1 up to out 8
        typeDelay(d, "5");
        d.key(kbAltE);
    });
    EXPECT_EQ(editorDocument.program.slots[0].outputs, 5);
    EXPECT_STREQ(editorDocument.program.slots[0].delayText, "12");
    EXPECT_EQ(editorDocument.program.slots[1].outputs, 128);
    EXPECT_STREQ(editorDocument.program.slots[1].delayText, " 5");
    EXPECT_EQ(editorDocument.program.stepCount, 2);
}
