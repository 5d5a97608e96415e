// 3270 character tables: the engine keeps display codes, not EBCDIC, in its
// presentation space; these translate for the process-wide code page.
#pragma once
#include <cstdint>

// Display codes with a meaning of their own.
enum : uint8_t {
    DC_NULL = 0x00,
    DC_SPACE = 0x10,
    DC_DUP = 0xC0,
    DC_FIELD_MARK = 0xC1,
    DC_SO = 0xC2,
    DC_SI = 0xC3,
};

// Code-page numbers: 0 US English, 7 UK English, 3 German, 2 French.
int Tn3270CodePageForKeyboard(const char *keyboardName);
void Tn3270SetCodePage(int codePage);
int Tn3270GetCodePage();

uint8_t EbcdicToDisplay(uint8_t byte);
uint8_t DisplayToEbcdic(uint8_t code);
uint8_t DisplayToAscii(uint8_t code);
uint8_t AsciiToEbcdic(uint8_t byte);
// Printable form of an EBCDIC byte, for trace lines only ("." when none).
uint8_t EbcdicToAscii(uint8_t byte);
