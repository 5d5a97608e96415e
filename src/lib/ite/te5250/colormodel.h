// Colours of the 5250 attribute bytes 0x1F-0x3F: a 19-entry palette and,
// per attribute, foreground and background palette indexes and highlight
// flags.
#pragma once
#include <cstdint>

#include "lib/ite/blockte.h"

enum : int {
    COLOR_PALETTE_SIZE = 19,
    COLOR_FIRST_ATTRIBUTE = 0x1F,
    COLOR_LAST_ATTRIBUTE = 0x3F,
    COLOR_ATTRIBUTES = COLOR_LAST_ATTRIBUTE - COLOR_FIRST_ATTRIBUTE + 1,
};

class CColorModel {
public:
    CColorModel();

    static bool ValidAttribute(int attr) { return attr >= COLOR_FIRST_ATTRIBUTE && attr <= COLOR_LAST_ATTRIBUTE; }
    static bool ValidIndex(int index) { return index >= 0 && index < COLOR_PALETTE_SIZE; }

    BlockRgb GetRgb(int index) const;
    void SetRgb(int index, BlockRgb rgb);
    int Foreground(int attr) const;
    int Background(int attr) const;
    int Flags(int attr) const;
    // The colours of an attribute; a byte without an entry takes the
    // colours of 0x20 (the host may overwrite a field's attribute).
    void Lookup(int attr, BlockRgb *fg, BlockRgb *bg, uint32_t *flags) const;

    // The raw setters; the control redraws around them.
    bool SetForeground(int attr, int index);
    void RemapForeground(int builtin, int index);
    void SetBackground(int index);
    bool SetBackgroundOf(int attr, int index);
    bool SetFlags(int attr, int flags);
    static int BuiltinForeground(int attr);

private:
    BlockRgb m_palette[COLOR_PALETTE_SIZE];
    int m_fg[COLOR_ATTRIBUTES];
    int m_bg[COLOR_ATTRIBUTES];
    int m_flags[COLOR_ATTRIBUTES];
};
