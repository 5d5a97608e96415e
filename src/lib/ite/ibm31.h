// The IBM 3101 and 3151 emulation family.
#pragma once

#include <cstdint>

#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"

extern const TEEmulator ibm31Emulator;

// Variant bits of the family.
enum : uint32_t {
    IBM_3101 = 0x1,
    IBM_3151 = 0x2,
    IBM_3151_25 = 0x4,
};

int ibmSelect(CharTE *te, const char *name);
void ibmInput(CharTE *te, int value);
void ibmControl(CharTE *te, int byte);
void ibmEscape(CharTE *te, int byte);
void ibmEscape2(CharTE *te, int byte);
void ibmPutChar(CharTE *te, int byte, uint32_t second);
const char *ibmKeyString(CharTE *te, int key);
const char *ibmKeyLookup(CharTE *te, int key);  // null: the generic strings apply
int ibmLocalKey(CharTE *te, int key);
// Kind 1 the cursor line, 2 the rows up to the cursor, 4 the cursor row to
// the end of the screen; the end-of-block character follows.
void ibmSendPage(CharTE *te, int kind, int mask);
void ibmSendRow(CharTE *te, int row, int first, int last, bool trim);
void ibmStatusReply(CharTE *te, int byte);  // ESC 6 / ESC 7 of the 3101
