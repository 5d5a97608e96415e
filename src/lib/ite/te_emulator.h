// Emulation table, byte input path and key strings of the character-cell
// engine.
//
// How a family plugs in: each family defines one descriptor with external
// linkage, e.g. in vt.cpp
//     TEEmulator vtEmulator = {vtInput, vtKeyString, vtLocalKey, vtSelect};
// and TEEmulatorTable (te_emulator.cpp) holds its address in the rows of its
// emulator types. The descriptors are vtEmulator, wy60Emulator, admEmulator,
// ibm31Emulator, ttyEmulator and pctEmulator, one per family file.
#pragma once
#include <cstddef>
#include <cstdint>

struct CharTE;

// A family's descriptor: four entry points in this order.
struct TEEmulator {
    void (*Input)(CharTE *te, int byte);
    const char *(*KeyString)(CharTE *te, int key);
    int (*LocalKey)(CharTE *te, int key);       // nothing calls it
    int (*Select)(CharTE *te, const char *name); // -1 for a name not in the family
};

// One row of a family's variant table; Select copies the bound row into the
// record (variant bit, terminal-type name, feature mask).
struct TEVariant {
    const char *name;
    uint32_t variantBit;
    const char *termType;
    uint32_t featureMask;
};

enum TEEmulatorType : int {
    TE_EMU_NONE = 0,
    TE_EMU_VT320 = 1,
    TE_EMU_VT320_7 = 2,
    TE_EMU_VT220 = 3,
    TE_EMU_VT220_7 = 4,
    TE_EMU_VT100 = 5,
    TE_EMU_VT52 = 6,
    TE_EMU_ANSI = 7,
    TE_EMU_AT386 = 8,
    TE_EMU_SCOANSI = 9,
    TE_EMU_WYSE60 = 10,
    TE_EMU_WYSE60_25 = 11,
    TE_EMU_PCTERM = 12,
    TE_EMU_TVI950 = 13,
    TE_EMU_WYSE50 = 14,
    TE_EMU_TVI925 = 15,
    TE_EMU_TVI912 = 16,
    TE_EMU_ADM1 = 17,
    TE_EMU_IBM3101 = 18,
    TE_EMU_IBM3151 = 19,
    TE_EMU_IBM3151_25 = 20,
    TE_EMU_TTY = 21,
    TE_EMU_VT102 = 22,   // taken as VT100
    TE_EMU_IB3101 = 23,  // taken as IBM3101
    TE_EMU_VT420 = 31,
    TE_EMU_LINUX = 32,
    TE_EMU_WYCOL = 33,
    TE_EMU_ADDSVP = 34,
    TE_EMU_MAC = 35,
};

struct TEEmulatorTableRow {
    int type;
    const TEEmulator *emulator;
};

enum : int {
    TE_EMULATOR_NAMES = 36,
    TE_EMULATOR_ROWS = 26,
    TE_EMULATE_INDEXES = 32,
};

extern const char *const TEEmulatorNames[TE_EMULATOR_NAMES];
extern const TEEmulatorTableRow TEEmulatorTable[TE_EMULATOR_ROWS + 1]; // ends with a row of zeros
extern const int TEEmulateIndexTable[TE_EMULATE_INDEXES];              // "emulate" index -> type

// The emulator type for an "emulate" index (0 for indexes without one).
int TEEmulateIndexToType(int index);

int TESetEmulation(CharTE *te, int type);
void TEBindEmulation(CharTE *te);
int TEStartEmulation(CharTE *te);
int TESelectVariant(CharTE *te, const char *name);
void TEInput(CharTE *te, int byte);
const char *TEKeyString(CharTE *te, int key);
void TEProcessByte(CharTE *te, int byte);
// TEProcessByte for each byte in turn, with runs of plain text written at once.
void TEProcessBytes(CharTE *te, const uint8_t *bytes, size_t length);
void TEReceiveByte(CharTE *te, int byte);
void TESendByte(CharTE *te, int byte);
int TESendString(CharTE *te, const char *text);
int TESendKey(CharTE *te, int key);
void vtSendRaw(CharTE *te, const char *text);

// The generic key strings every family falls back to; null when the key has
// none.
const char *TEGenericKeyString(CharTE *te, int key);
