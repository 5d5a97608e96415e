/*
 * Runs one terminal record per VtTerm and turns its cells and outgoing bytes into plain values a
 * test can compare. The emulator's send callbacks get only the record, so a shared map leads from
 * it to the owning VtTerm, whose buffer collects the bytes until takeReplies. The constructor
 * enters the record before emulation starts, and the destructor removes it before the record is
 * destroyed. Cell readings are free functions that work on any record; the methods pass their own.
 */
#include "lib/ite/vt_harness.h"

#include <map>

#include "base/codepage.h"
#include "lib/ite/te_emulator.h"
#include "lib/ite/vt.h"

namespace {
// Built on first use, so it does not depend on the order of static initialisation. It has no lock:
// keep terminals on one thread.
std::map<CharTE *, VtTerm *> &Owners() {
    static std::map<CharTE *, VtTerm *> owners;
    return owners;
}
}  // namespace

VtTerm::VtTerm(int emulatorType) {
    const char *cp = OLV_SOURCE_DIR "/codepage.dat";
    // The tables are shared by the process, so later terminals skip the load.
    if (!HaveUnicodeTables()) LoadUnicodeTables(cp);
    // Referencing the descriptor keeps the family in the link.
    static const TEEmulator *volatile keep = &vtEmulator;
    (void)keep;
    te_ = TECreate(nullptr, cp, nullptr);
    Owners()[te_] = this;
    te_->ops.sendChar = &VtTerm::onSend;
    te_->ops.sendData = &VtTerm::onSendData;
    TEStartEmulation(te_);
    TESetEmulation(te_, emulatorType);
    vtHardReset(te_);  // a cleared screen with the cursor at home
    // Drops whatever start-up sent, so the first takeReplies holds only answers to fed bytes.
    replies_.clear();
}

VtTerm::~VtTerm() {
    Owners().erase(te_);
    TEDestroy(te_);
}

void VtTerm::onSend(CharTE *te, uint8_t byte) {
    auto it = Owners().find(te);
    // Uses find, not operator[], which would insert a null owner for an unknown record.
    if (it != Owners().end()) it->second->replies_.push_back((char)byte);
}

int VtTerm::onSendData(CharTE *te, const char *bytes, size_t length) {
    auto it = Owners().find(te);
    if (it != Owners().end()) it->second->replies_.append(bytes, length);
    // Reports the full length as sent, even when no owner is found.
    return (int)length;
}

void VtTerm::feed(std::string_view bytes) {
    for (unsigned char b : bytes) TEProcessByte(te_, b);
}

uint32_t VtCellCharOf(CharTE *te, int col, int row) {
    const TECell c = TEGetCell(te, col, row);
    // A cell with both words zero holds no character.
    if ((c.w0 == 0 && c.w1 == 0) || (c.w0 & TE_CELL_SPACE)) return ' ';
    const int ch = TEGetCellChar(te, col, row);
    return ch == 0 ? ' ' : (uint32_t)ch;
}

VtCellAttrs VtCellAttrsOf(CharTE *te, int col, int row) {
    const TECell c = TEGetCell(te, col, row);
    const uint32_t cls = (c.w0 >> TE_CELL_CLASS_SHIFT) & 0xf;
    // A reverse screen shows every cell reversed.
    return VtCellAttrs{(cls & 1) != 0, (cls & 2) != 0, (cls & 4) != 0, ((cls & 8) != 0) != (te->reverseScreen != 0)};
}

uint32_t VtTerm::cellChar(int col, int row) { return VtCellCharOf(te_, col, row); }

VtCellAttrs VtTerm::cellAttrs(int col, int row) { return VtCellAttrsOf(te_, col, row); }

// Expects a valid code point. 0x20ac takes the three-byte branch and gives e2 82 ac.
std::string Utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back((char)cp);
    } else if (cp < 0x800) {
        s.push_back((char)(0xc0 | (cp >> 6)));
        s.push_back((char)(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        s.push_back((char)(0xe0 | (cp >> 12)));
        s.push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back((char)(0x80 | (cp & 0x3f)));
    } else {
        s.push_back((char)(0xf0 | (cp >> 18)));
        s.push_back((char)(0x80 | ((cp >> 12) & 0x3f)));
        s.push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back((char)(0x80 | (cp & 0x3f)));
    }
    return s;
}

std::string VtTerm::rowText(int row) {
    std::string s;
    // Stays -1 on a blank row, which then yields an empty string.
    int last = -1;
    uint32_t chars[TE_MAX_COLS];
    for (int c = 0; c < te_->vcols; ++c) {
        chars[c] = cellChar(c, row);
        if (chars[c] != ' ') last = c;
    }
    for (int c = 0; c <= last; ++c) s += Utf8Of(chars[c]);
    return s;
}

std::string VtTerm::takeReplies() {
    std::string r;
    r.swap(replies_);
    return r;
}
