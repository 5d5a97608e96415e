// The VT/ANSI emulation family: VT420, VT320, VT220, VT100 with VT52 mode,
// ANSI, SCO ANSI, AT386, the Linux console and xterm-color.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ite/charte.h"
#include "lib/ite/te_emulator.h"

extern const TEEmulator vtEmulator;

// Variant bits of the family (CharTE::variantBit).
enum : uint32_t {
    VT_VT320 = 0x1,
    VT_VT320_7 = 0x2,
    VT_VT220 = 0x4,
    VT_VT220_7 = 0x8,
    VT_VT100 = 0x10,
    VT_VT52 = 0x20,
    VT_ANSI = 0x40,
    VT_SCOANSI = 0x80,
    VT_AT386 = 0x100,
    VT_VT420 = 0x200,
    VT_LINUX = 0x400,
    VT_MAC = 0xa00,
    // groups
    VT_GROUP_DEC8 = 0x60f,
    VT_GROUP_LEVEL3 = 0x603,
    VT_GROUP_LEVEL2 = 0xc,
    VT_GROUP_SCO = 0x180,
    VT_GROUP_DCS = 0x74f,
};

// Parser states (CharTE::parseState).
enum : int {
    VT_GROUND = 0,
    VT_ESCAPE = 1,
    VT_CSI = 2,
    VT_DESIGNATE_G0 = 3,  // 3-6: G0-G3
    VT_HASH = 7,
    VT_SPACE = 8,
    VT_OSC = 9,
    VT_PRIVATE_STRING = 11,
    VT_PRIVATE_STRING_ESC = 12,
    VT_PROG_STRING = 20,  // 20 and above: programmable-string definition
};

// Largest value a numeric parameter reads as; host numbers saturate here.
constexpr int VT_PARAM_MAX = 65535;

extern const TEVariant vtVariants[12];

// ---- Variants and byte parser ----
int vtSelect(CharTE *te, const char *name);
void vtInput(CharTE *te, int byte);
// Takes the leading bytes that vtInput would handle without a reply, a
// scroll or a wrap: runs of plain printable text (written at once), and
// control sequences of numeric parameters up to a rendition or
// cursor-position final; returns how many it took (0: give the next byte
// to vtInput).
size_t vtInputRun(CharTE *te, const uint8_t *bytes, size_t n);
int vtLocalKey(CharTE *te, int key);
void vtParseChar(CharTE *te, int ch);
void vtPutChar(CharTE *te, uint32_t word, uint32_t unicode);
void vtPutUnicode(CharTE *te, uint32_t unicode);
void vtFreeOscText(CharTE *te);
void vtAdvance(CharTE *te);
void vtEscFinal(CharTE *te, int byte);

// ---- Control sequences ----
int vtFindParam(CharTE *te, int n);  // offset into params, -1 when absent
int vtParam(CharTE *te, int n);
int vtCount(CharTE *te);
int vtParamCount(CharTE *te);
void vtCsiDispatch(CharTE *te);
void vtCsiDispatch2(CharTE *te);
void vtDecPrivate(CharTE *te);
void vtEraseDisplay(CharTE *te, int selective);
void vtEraseLine(CharTE *te, int selective);
void vtRectOps(CharTE *te);
void vtSetMarginMode(CharTE *te, int on);
void vtResetRegion(CharTE *te);
void vtSgr(CharTE *te);

// ---- Replies to the host ----
void vtSendCsi(CharTE *te, const char *text);
void vtSendDcs(CharTE *te, const char *text);
void vtReportDA(CharTE *te, int secondary);
void vtReportCursorInfo(CharTE *te);
void vtReportPresentation(CharTE *te, int kind);
void vtReportState(CharTE *te);
void vtReportMode(CharTE *te, int mode, int state, bool decPrivate);
void vtHardReset(CharTE *te);
void TESetAnswerback(CharTE *te, const char *text);

// ---- Key strings ----
const char *vtKeyString(CharTE *te, int key);
const char *vtKeyLookup(CharTE *te, int key);
const char *wy60KeyString(CharTE *te, int key);
const char *wy60KeyLookup(CharTE *te, int key);
const char *admKeyString(CharTE *te, int key);
const char *admKeyLookup(CharTE *te, int key);

// ---- Character sets, colours and VT52 mode ----
TECell vtTranslateChar(CharTE *te, uint32_t word, uint32_t unicode);
int vtGlyph100(CharTE *te, uint32_t w0, uint32_t w1);
int vtGlyph200(CharTE *te, uint32_t w0, uint32_t w1);
uint32_t vtMapNrcsKey(CharTE *te, uint32_t word);
TECell pctTranslateChar(CharTE *te, uint32_t word, uint32_t unicode);
int pctGlyph(CharTE *te, uint32_t w0, uint32_t w1);
void vtSetForeground(CharTE *te, int n, int keep);
void vtSetBackground(CharTE *te, int n, int keep);
void vtSetSgrColor(CharTE *te, int parameter);
void vtPrivateColor(CharTE *te);
int vtEscHash(CharTE *te, int state, int byte);  // returns the next parser state
void vtDcsParse(CharTE *te, int byte);
void vt52Escape(CharTE *te, int byte);

extern const uint8_t NrcsTable[13][12];
