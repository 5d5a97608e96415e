// 3270 host data stream: record assembly, commands and WCC, orders, data,
// model sizes and the redraw of the presentation space into the display.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/ite/blockte.h"

enum Command3270 : uint8_t {
    CMD_W = 0x01,
    CMD_W_EBCDIC = 0xF1,
    CMD_EW = 0x05,
    CMD_EW_EBCDIC = 0xF5,
    CMD_EWA = 0x0D,
    CMD_EWA_EBCDIC = 0x7E,
    CMD_EAU = 0x0F,
    CMD_EAU_EBCDIC = 0x6F,
    CMD_RB = 0x02,
    CMD_RB_EBCDIC = 0xF2,
    CMD_RM = 0x06,
    CMD_RM_EBCDIC = 0xF6,
    CMD_RMA = 0x6E,
    CMD_WSF = 0x11,
    CMD_WSF_EBCDIC = 0xF3,
};

enum Order3270 : uint8_t {
    ORDER_PT = 0x05,
    ORDER_GE = 0x08,
    ORDER_SBA = 0x11,
    ORDER_EUA = 0x12,
    ORDER_IC = 0x13,
    ORDER_SF = 0x1D,
    ORDER_SA = 0x28,
    ORDER_SFE = 0x29,
    ORDER_YALE = 0x2B,
    ORDER_MF = 0x2C,
    ORDER_RA = 0x3C,
};

enum FieldAttr3270 : uint8_t {
    FA_BASE = 0xC0,
    FA_PROTECTED = 0x20,
    FA_NUMERIC = 0x10,
    FA_DISPLAY_MASK = 0x0C,
    FA_PEN_DETECT = 0x04,
    FA_INTENSIFIED = 0x08,
    FA_NON_DISPLAY = 0x0C,
    FA_MDT = 0x01,
};

enum : uint8_t {
    WCC_RESET = 0x40,
    WCC_ALARM = 0x04,
    WCC_RESTORE = 0x02,
    WCC_RESET_MDT = 0x01,
};

// FieldFlags bits.
enum : uint8_t {
    FF_FIELD_ATTR = 0x01,
    FF_GRAPHIC_ESCAPE = 0x02,
};

// ExtAttributes layout and highlight codes.
enum : uint32_t {
    EXT_BG_MASK = 0x000F,
    EXT_FG_SHIFT = 8,
    EXT_FG_MASK = 0x0F00,
    EXT_HL_SHIFT = 12,
    EXT_HL_MASK = 0xF000,
    HL_DEFAULT = 1,
    HL_GRAPHIC = 2,
    HL_REVERSE = 4,
    HL_UNDERSCORE = 8,
    HL_BLINK = 12,
    COLOR_DEFAULT = 11,
};

enum : int {
    TN3270E_HEADER_SIZE = 5,
    // A record larger than this without an end of record is dropped.
    TN3270_RECORD_CAP = 1 << 20,
};

// Entry of host data (kind 1: 3270 data). *out is set to 0.
void ReceiveFromHost(BlockTE *lpte, int kind, const uint8_t *bytes, int length, int *out);
void AssembleRecord(BlockTE *lpte, const uint8_t *bytes, int length, int *out);
// Parses one complete record; returns the bytes consumed.
int DataFromNetwork(BlockTE *lpte, const uint8_t *bytes, int length, int complete);

int SetModel(BlockTE *lpte, int model);
void StartScreen(BlockTE *lpte);
// Sets the alternate (model) size from the current model; returns rows x columns.
int ModelSize(BlockTE *lpte);
const char *SetTerminalType(BlockTE *lpte);
void FitDisplayToModel(BlockTE *lpte, int recompute);
// Clears the presentation space and the engine state for a new screen.
void ReinitEngine(BlockTE *lpte);

void EraseScreen(BlockTE *lpte);
void ResetScreen(BlockTE *lpte);
void MarkAllChanged(BlockTE *lpte);
void RefreshScreen(BlockTE *lpte);
int UpdateScreen(BlockTE *lpte);
void ScreenSync(BlockTE *lpte);
// Draws the changed range into the display model; 1 when nothing is left.
int FastScreen(BlockTE *lpte);
void ExitString(BlockTE *lpte, const char *text, int code);

void BeginPaintHold(BlockTE *lpte);
void EndPaintHold(BlockTE *lpte);

uint8_t FieldAttrAt(const BlockTE *lpte, int pos);
int FieldAttrPos(const BlockTE *lpte, int pos);
int NextFieldPos(const BlockTE *lpte, int pos);
// First field attribute at or after pos (no wrap); -1 when none.
int FindFieldAttr(const BlockTE *lpte, int pos);
bool IsProtected(const BlockTE *lpte, int pos);
bool IsFormatted(const BlockTE *lpte);

void SetBufferCell(BlockTE *lpte, int pos, uint8_t code);
void StoreBufferCell(BlockTE *lpte, int pos, uint8_t code);
// Adds pos to the changed range, its row marks and the browser region.
void MarkChanged(BlockTE *lpte, int pos);
const char *PositionText(const BlockTE *lpte, int pos);

void InitColorTables(BlockTE *lpte);
void ApplyDisplayColors(BlockTE *lpte);
void ApplyWcc(BlockTE *lpte, uint8_t command, uint8_t wcc);

// -1 when the address lies outside the presentation space.
int DecodeBufferAddress(const BlockTE *lpte, uint8_t a, uint8_t b);
// Host colour and highlight values to ExtAttributes codes, and colour
// codes to palette indexes.
int HostColorCode(uint8_t value);
int HostHighlightCode(uint8_t value);
int ColorCodeToPalette(int code);
