// The PC-term emulation family.
#pragma once

#include <cstdint>

#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"

extern const TEEmulator pctEmulator;

// One row of an action table: the byte, its handler and the handler's
// argument; a row with byte 0 ends the table.
struct PctAction {
    uint32_t byte;
    void (*handler)(CharTE *te, uint32_t arg);
    uint32_t arg;
};

int pctSelect(CharTE *te, const char *name);
void pctInput(CharTE *te, int value);
const char *pctKeyString(CharTE *te, int key);  // PC-term keys give no string
int pctLocalKey(CharTE *te, int key);
// The Wyse 60 cursor-operation codes, with tab and back-tab as the ADM
// family moves.
void pctCursorOp(CharTE *te, int code);
// Asks for another emulator type; the session acts on the change flag.
void pctSwitchEmulation(CharTE *te, int type);
