#pragma once

// The identification text: 15 characters and a terminator, on the labels' row and in the About box.
extern char identLabel[16];
void setIdentLabel();

// The About box, run modally.
void showAbout();
