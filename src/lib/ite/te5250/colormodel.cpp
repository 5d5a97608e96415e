/*
 * Turns a 5250 attribute byte into colours in two steps: the byte selects a slot holding palette
 * indexes and flags, and the indexes select RGB values. Each object starts from constant defaults
 * and changes its own copies. The setters refuse indexes outside the palette, which lets Lookup
 * use the stored ones without a test.
 */
#include "lib/ite/te5250/colormodel.h"

namespace {

const BlockRgb kPalette[COLOR_PALETTE_SIZE] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
    0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF,
    0x00FFFF, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
};

struct AttrDefault {
    int fg, bg, flags;
};

// 0x1F .. 0x3F.
const AttrDefault kAttrDefaults[COLOR_ATTRIBUTES] = {
    {0, 0, 0x10},                                                   // 0x1F
    {10, 0, 0}, {10, 0, 1}, {15, 0, 0}, {15, 0, 1},                 // 0x20-0x23
    {10, 0, 2}, {10, 0, 3}, {15, 0, 2}, {0, 0, 0},                  // 0x24-0x27
    {12, 0, 0}, {12, 0, 1}, {12, 0, 4}, {12, 0, 5},                 // 0x28-0x2B
    {12, 0, 2}, {12, 0, 3}, {12, 0, 6}, {0, 0, 0},                  // 0x2C-0x2F
    {11, 0, 8}, {11, 0, 9}, {14, 0, 8}, {14, 0, 9},                 // 0x30-0x33
    {11, 0, 2}, {11, 0, 3}, {14, 0, 2}, {0, 0, 0},                  // 0x34-0x37
    {13, 0, 0}, {13, 0, 1}, {9, 0, 0}, {9, 0, 1},                   // 0x38-0x3B
    {13, 0, 2}, {13, 0, 3}, {9, 0, 2}, {0, 0, 0},                   // 0x3C-0x3F
};

}  // namespace

// Copies the defaults, so changes stay in this object and RemapForeground can still compare with
// the built-in values.
CColorModel::CColorModel() {
    for (int i = 0; i < COLOR_PALETTE_SIZE; ++i) m_palette[i] = kPalette[i];
    for (int i = 0; i < COLOR_ATTRIBUTES; ++i) {
        m_fg[i] = kAttrDefaults[i].fg;
        m_bg[i] = kAttrDefaults[i].bg;
        m_flags[i] = kAttrDefaults[i].flags;
    }
}

int CColorModel::BuiltinForeground(int attr) {
    return ValidAttribute(attr) ? kAttrDefaults[attr - COLOR_FIRST_ATTRIBUTE].fg : -1;
}

// An index outside the palette gives 0, which can't be told from black.
BlockRgb CColorModel::GetRgb(int index) const { return ValidIndex(index) ? m_palette[index] : 0; }

void CColorModel::SetRgb(int index, BlockRgb rgb) {
    if (ValidIndex(index)) m_palette[index] = rgb;
}

int CColorModel::Foreground(int attr) const { return ValidAttribute(attr) ? m_fg[attr - COLOR_FIRST_ATTRIBUTE] : -1; }
int CColorModel::Background(int attr) const { return ValidAttribute(attr) ? m_bg[attr - COLOR_FIRST_ATTRIBUTE] : -1; }
int CColorModel::Flags(int attr) const { return ValidAttribute(attr) ? m_flags[attr - COLOR_FIRST_ATTRIBUTE] : -1; }

void CColorModel::Lookup(int attr, BlockRgb *fg, BlockRgb *bg, uint32_t *flags) const {
    if (!ValidAttribute(attr)) attr = 0x20;
    // Slots count from 0x1F, so attribute 0x20 is slot 1.
    int i = attr - COLOR_FIRST_ATTRIBUTE;
    // Indexes are kept inside the palette by the setters.
    *fg = m_palette[m_fg[i]];
    *bg = m_palette[m_bg[i]];
    *flags = static_cast<uint32_t>(m_flags[i]);
}

bool CColorModel::SetForeground(int attr, int index) {
    if (!ValidAttribute(attr) || !ValidIndex(index)) return false;
    m_fg[attr - COLOR_FIRST_ATTRIBUTE] = index;
    return true;
}

void CColorModel::RemapForeground(int builtin, int index) {
    // The session passes a missing setting as -1: such an index is not taken.
    if (!ValidIndex(index)) return;
    // Compares with the built-in colour, not the current one, so a second remap reaches the same
    // attributes as the first. Builtin 11 covers 0x30, 0x31, 0x34 and 0x35 whatever they show now.
    for (int i = 0; i < COLOR_ATTRIBUTES; ++i)
        if (kAttrDefaults[i].fg == builtin) m_fg[i] = index;
}

void CColorModel::SetBackground(int index) {
    if (!ValidIndex(index)) return;
    for (int i = 0; i < COLOR_ATTRIBUTES; ++i) m_bg[i] = index;
}

bool CColorModel::SetBackgroundOf(int attr, int index) {
    if (!ValidAttribute(attr) || !ValidIndex(index)) return false;
    m_bg[attr - COLOR_FIRST_ATTRIBUTE] = index;
    // Slot 0 is attribute 0x1F, whose background follows that of 0x20.
    if (attr == 0x20) m_bg[0] = index;
    return true;
}

bool CColorModel::SetFlags(int attr, int flags) {
    if (!ValidAttribute(attr)) return false;
    // Flags are stored as given, without a range test.
    m_flags[attr - COLOR_FIRST_ATTRIBUTE] = flags;
    return true;
}
