// The tty emulation family.
#pragma once

#include "lib/ite/te_emulator.h"

// Declares the glass-teletype emulator table and the four functions it is filled with.
extern const TEEmulator ttyEmulator;

int ttySelect(CharTE *te, const char *name);
void ttyInput(CharTE *te, int byte);
const char *ttyKeyString(CharTE *te, int key);
int ttyLocalKey(CharTE *te, int key);
