/*
 * Walks a recorded picture and the emulator's cells side by side and reports where they part. The
 * picture is 2 * rows lines: line `row` holds text and line `rows + row` its flags. Within a row
 * the character is checked first and its rendition after it, and the first mismatch ends that row.
 */
#include "lib/ite/curses_dump.h"

#include <sstream>
#include <vector>

#include "lib/ite/charte.h"

std::string CursesDifferences(CharTE *te, const std::string &dump, const CursesCompare &how)
{
    std::vector<std::string> lines;
    std::stringstream ds(dump);
    for (std::string l; std::getline(ds, l);) lines.push_back(l);
    if ((int)lines.size() != 2 * how.rows)
        return "the picture has " + std::to_string(lines.size()) + " lines\n";
    std::string out;
    int bad = 0;
    for (int row = 0; row < how.rows && bad < 5; ++row) {
        const std::string &text = lines[row], &flags = lines[how.rows + row];
        std::vector<int> cols;
        for (int c = 0; c < te->vcols; ++c) {
            // Dropping attribute cells shifts the mapping: with one in column 0, cols[0] is 1 and
            // text[0] is matched with cell 1.
            if (!how.cookies || !(TEGetCell(te, c, row).w0 & TE_CELL_FIELD_ATTR)) cols.push_back(c);
        }
        std::string ours;
        for (int c : cols) ours += Utf8Of(VtCellCharOf(te, c, row));
        for (int i = 0; i < (int)text.size() && i < (int)flags.size(); ++i) {
            if (row == how.rows - 1 && i == (int)text.size() - 1) continue;  // curses cannot read it back
            // Text past the kept cells is compared with a blank. The rendition step cannot get c =
            // -1: a blank passes only where text[i] is a space, which that step skips.
            const int c = i < (int)cols.size() ? cols[i] : -1;
            const uint32_t ch = c < 0 ? ' ' : VtCellCharOf(te, c, row);
            bool ok;
            if (flags[i] == 'a')
                ok = how.lineGraphics ? ch >= 0x2500 && ch <= 0x257f : ch == '+' || ch == '-' || ch == '|';
            else
                ok = ch == (uint32_t)(unsigned char)text[i];
            if (ok && how.renditions && text[i] != ' ') {
                const VtCellAttrs a = VtCellAttrsOf(te, c, row);
                const char f = flags[i];
                ok = f == 'b' ? a == how.want[0] : f == 'u' ? a == how.want[1] : f == 'r' ? a == how.want[2] : a == VtCellAttrs{};
            }
            if (!ok) {
                out += "cell (" + std::to_string(row) + "," + std::to_string(i) + ") curses drew '" + text[i] + "' " +
                       flags[i] + "\n curses: [" + text + "]\n   ours: [" + ours + "]\n";
                ++bad;
                break;
            }
        }
    }
    return out;
}
