// State of the VT/ANSI family that lives inside CharTE but is read only by
// the family's own files. Zero-filled is the valid starting state.
#pragma once

#include <cstdint>

struct VtFamilyState {
    int finalByte;         // byte that ended the last sequence
    int finalState;        // parser state that it ended (2 = control sequence)
    int interMarker;       // intermediate marker ("%" designators; VT52 row)
    const char *termType;  // terminal-type name of the variant row
    int c1Level;           // 2: 0x80-0x9F are C1 controls
    int dcsFlag;           // 0 none, 1 introducer seen, 2+ DCS parser owns bytes
    int dcsState;          // device-control string sub-state (0-3)
    int dcsFinal;          // final byte of the DCS introducer
    int dcsKey;            // programmable string chosen by a key definition, -1 none
    int dcsAfterSlash;     // key definition: collecting the hexadecimal text
    int dcsNibble;         // key definition: first hex digit held, -1 none
    int dcsLen;            // bytes collected in dcsText
    char dcsText[80];
    uint8_t ctlSub;        // printer-controller end-sequence progress (0-3)
    uint8_t ctlHeld8bit;   // the held CSI came as the single byte 0x9B
    uint8_t ctlDigit;      // held digit of ESC [ 4/6/8
    uint32_t oscLen;       // bytes of the operating-system command skipped
    int marginMode;        // DEC mode 69
    char conformance[80];  // parameters of the last accepted conformance request
    int conformanceSet;
    int keyboardLock;      // ANSI mode 2
    int newLineMode;       // ANSI mode 20
    int nrcMode;           // DEC mode 42
    int cursorVisible;     // DEC mode 25
    int userKeyLock;
    char statusType;       // '0' or '1'
    int leadByte;          // held first byte of a double-byte character
    uint32_t pendAttr[2];  // attribute being built by SGR
    int vt52State;         // 0 idle, 1 want row, 2 want column (after ESC Y)
    int vt52Graphics;      // 2 on, 0 off
    int reverseScreen;     // DEC mode 5
    int sgrBlink;          // blinking turned on by SGR 5 (SCO)
    uint8_t auxSub;        // progress through CSI 4/6 i while the auxiliary port owns the bytes
    uint32_t lastChar[2];  // last graphic character written (word, Unicode), for REP
    int onStatusLine;      // writing goes to the status line
    int statusClassesSet;
    uint32_t mainClasses[16][4];    // attribute classes of the main display while on the status line
    uint32_t statusClasses[16][4];  // attribute classes of the status line
    uint32_t mainAttr[2];
    uint32_t statusAttr[2];
};
