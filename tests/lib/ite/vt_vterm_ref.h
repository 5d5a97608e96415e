// The reference terminal of the differential tests: libvterm at the same
// size, fed the same bytes. Only the differential test and the benchmark
// include this (they link libvterm).
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/ite/vt_harness.h"

// Runs libvterm as a second terminal and finds the first place where its screen differs from the
// one under test. A test feeds the same bytes to both, then calls VtFirstDifference, which reads
// each side through matching cell, attribute and cursor getters. Glyphs pass through VtNormalGlyph
// first, so chosen differences in symbols don't count. The class owns the VTerm, and the screen
// pointer belongs to that VTerm and dies with it. Replies gather in output_ until takeReplies
// empties it.
class VtermRef {
public:
    VtermRef(int rows = 24, int cols = 80) : rows_(rows), cols_(cols) {
        vt_ = vterm_new(rows, cols);
        // With UTF-8 decoding off, a byte from 0x80 up is taken by itself, not as part of a
        // multi-byte sequence.
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        // libvterm ignores a switch to the alternate screen until it is enabled here.
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
        vterm_output_set_callback(
            vt_, [](const char *s, size_t len, void *user) { static_cast<VtermRef *>(user)->output_.append(s, len); },
            this);
    }
    ~VtermRef() { vterm_free(vt_); }
    // The output callback holds this object's address and the destructor frees vt_, so a copy
    // would free the same terminal twice.
    VtermRef(const VtermRef &) = delete;
    VtermRef &operator=(const VtermRef &) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    // Bytes the reference sent back since the last take.
    std::string takeReplies() { return std::exchange(output_, std::string()); }

    uint32_t cellChar(int col, int row) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        // libvterm reports a cell that was never written or was erased as code 0; it counts as a
        // space here.
        return cell.chars[0] ? cell.chars[0] : ' ';
    }
    VtCellAttrs cellAttrs(int col, int row) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        // underline is a style number in libvterm, so a double underline also counts as
        // underlined.
        return VtCellAttrs{cell.attrs.bold != 0, cell.attrs.underline != 0, cell.attrs.blink != 0,
                           cell.attrs.reverse != 0};
    }
    int row() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p.row;
    }
    int col() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p.col;
    }
    std::string rowText(int row) const {
        std::string s;
        // Trailing blanks are dropped and inner ones kept: "a b" in columns 0 to 2 gives last = 2,
        // while a blank row leaves -1 and yields an empty string.
        int last = -1;
        for (int c = 0; c < cols_; ++c)
            if (cellChar(c, row) != ' ') last = c;
        for (int c = 0; c <= last; ++c) s += Utf8Of(cellChar(c, row));
        return s;
    }

private:
    int rows_, cols_;
    VTerm *vt_;
    VTermScreen *screen_;
    std::string output_;
};

// Glyph choices of the two special-graphics tables that differ on purpose.
inline uint32_t VtNormalGlyph(uint32_t c) {
    switch (c) {
    case 0x2a7d: return 0x2264;
    case 0x2a7e: return 0x2265;
    case 0xa0: return ' ';
    default: return c;
    }
}

// The first difference between the two screens (text, the four attributes,
// cursor), or an empty text when they agree.
inline std::string VtFirstDifference(VtTerm &ours, const VtermRef &ref, bool attrs = true) {
    // The bounds come from ours alone, so ref needs at least as many rows and columns.
    for (int r = 0; r < ours.rows(); ++r) {
        for (int c = 0; c < ours.cols(); ++c) {
            const uint32_t a = VtNormalGlyph(ours.cellChar(c, r)), b = VtNormalGlyph(ref.cellChar(c, r));
            if (a != b) {
                return "cell (" + std::to_string(r) + "," + std::to_string(c) + ") ours U+" +
                       std::to_string(a) + " reference U+" + std::to_string(b) + "\n ours row: [" +
                       ours.rowText(r) + "]\n  ref row: [" + ref.rowText(r) + "]";
            }
            // The glyphs are equal by now, so testing a covers both sides. Blank cells are
            // compared by glyph only.
            if (attrs && a != ' ') {
                const VtCellAttrs x = ours.cellAttrs(c, r), y = ref.cellAttrs(c, r);
                if (!(x == y)) {
                    return "attributes at (" + std::to_string(r) + "," + std::to_string(c) + ") ours b" +
                           std::to_string(x.bold) + "u" + std::to_string(x.underline) + "k" +
                           std::to_string(x.blink) + "r" + std::to_string(x.reverse) + " reference b" +
                           std::to_string(y.bold) + "u" + std::to_string(y.underline) + "k" +
                           std::to_string(y.blink) + "r" + std::to_string(y.reverse);
                }
            }
        }
    }
    // The cursor is compared only after all cells agree, so a cursor report means that the screen
    // contents matched.
    if (ours.row() != ref.row() || ours.col() != ref.col()) {
        return "cursor ours (" + std::to_string(ours.row()) + "," + std::to_string(ours.col()) + ") reference (" +
               std::to_string(ref.row()) + "," + std::to_string(ref.col()) + ")";
    }
    return "";
}
