/*
 * Turns keystrokes into edits of the 3270 buffer or AID replies, and passes replies to the host. A
 * key runs from QueueKeyStroke through TranslateKey and MatchKeymap, which put function row codes
 * in keyQueue, to DrainKeyQueue and AcceptKeyStroke, which carry them out. While the keyboard is
 * locked, raw keys wait in TypeAheadRing and codes already translated wait in keyQueue. A reply
 * grows byte by byte in ReplyBuffer and its heap spill until FinishReply hands it to the network
 * window and tx_send. The state is kept in BlockTE, so the order in which lock, AID and queues
 * change matters throughout.
 */
#include "lib/ite/tn3270_kbd.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/keycode.h"
#include "base/trace.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/keymap3270.h"
#include "lib/ite/tn3270.h"
#include "lib/ite/tn3270_tables.h"

static void ClearReply(BlockTE *lpte);
static int ReplyLength(const BlockTE *lpte);

namespace {

// One slot stays free so that a full ring differs from an empty one; it holds kRingSlots - 1 keys.
const int kRingSlots = BLOCK_TYPEAHEAD_SLOTS;
// Counted from the start of keyQueue, not from keyQueueRead, so codes already accepted take up
// room until the queue runs empty and is rewound.
const int kKeyQueueLimit = 95;
// Longest reply kept whole: a Read Buffer of the largest screen fits.
const int kReplyCap = 64 * 1024;
// Indexed by a six-bit value, so callers mask or divide down to 0..63 first. Serves buffer
// addresses and the attribute bytes of ReadBuffer.
const uint8_t kAddressCodes[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};

inline int Size(const BlockTE *lpte) { return lpte->screenSize; }
// The buffer is a ring: with 1920 cells, Next of 1919 is 0 and Prev of 0 is 1919.
inline int Next(const BlockTE *lpte, int p) { return p + 1 >= Size(lpte) ? 0 : p + 1; }
inline int Prev(const BlockTE *lpte, int p) { return p <= 0 ? Size(lpte) - 1 : p - 1; }
inline bool IsAttr(const BlockTE *lpte, int p) { return lpte->FieldFlags[p] & FF_FIELD_ATTR; }

bool UnprotectedData(const BlockTE *lpte, int p) { return !IsAttr(lpte, p) && !IsProtected(lpte, p); }

// Last position of the field holding p: before the next field attribute,
// or the last buffer position.
int FieldEnd(const BlockTE *lpte, int p) {
    int size = Size(lpte);
    // The walk may pass the end of the buffer, because a field in a formatted screen can continue
    // at position 0. The counter bounds it to one full circle.
    for (int i = 0, q = p; i < size; i++) {
        int n = Next(lpte, q);
        if (IsAttr(lpte, n)) return q;
        if (n == 0 && !IsFormatted(lpte)) return q;
        q = n;
    }
    // A full circle met no attribute, so the cell just before p is the last one.
    return Prev(lpte, p);
}

// Marks the field holding p as modified; ReadModified sends just the fields with this bit. An
// unformatted screen has no attribute to mark.
void SetMdt(BlockTE *lpte, int p) {
    if (!IsFormatted(lpte)) return;
    int a = FieldAttrPos(lpte, p);
    if (IsAttr(lpte, a)) lpte->PresentationSpace[a] |= FA_MDT;
}

void Beep(BlockTE *lpte) { TN3270_Beep(lpte); }

// Drops what is under way in both directions: typed keys, a half-matched key sequence, the reply
// being built and unsent window bytes. The spill block stays allocated for later replies.
void ClearEngineQueues(BlockTE *lpte) {
    lpte->typeAheadHead = lpte->typeAheadTail = 0;
    lpte->keyQueueRead = lpte->keyQueueWrite = lpte->keyQueue;
    lpte->inSequence = 0;
    lpte->trieNode = nullptr;
    ClearReply(lpte);
    lpte->networkFill = lpte->NetworkWindow;
    lpte->networkFull = 0;
    lpte->aidPending = 0;
    lpte->currentAid = 0;
}

void PutAddress(BlockTE *lpte, int pos) { EncodeBufferAddress(lpte, pos); }

void StatusOn(BlockTE *lpte, int kind) { SetStatusIndicator(lpte, kind, 1); }

// Finds the first unprotected data cell at or after the start of homeRow, wrapping once round the
// buffer; 0 when there is none.
int Home(const BlockTE *lpte) {
    int size = Size(lpte);
    int start = (lpte->homeRow * lpte->columns3270) % size;
    for (int i = 0, p = start; i < size; i++, p = Next(lpte, p))
        if (UnprotectedData(lpte, p)) return p;
    return 0;
}

// Looks for an attribute followed by an unprotected data cell. A field of no length is passed
// over, since the cell after its attribute is another attribute. Without a match the cursor goes
// to 0.
int TabForward(const BlockTE *lpte, int cursor) {
    int size = Size(lpte);
    for (int i = 0, p = Next(lpte, cursor); i < size; i++, p = Next(lpte, p))
        if (IsAttr(lpte, p) && UnprotectedData(lpte, Next(lpte, p))) return Next(lpte, p);
    return 0;
}

// Stops at the first cell of an unprotected field. With an attribute at 10, cursor 15 moves to 11,
// but cursor 11 starts its search at 10 and so goes on to an earlier field.
int TabBackward(const BlockTE *lpte, int cursor) {
    int size = Size(lpte);
    for (int i = 0, p = Prev(lpte, cursor); i < size; i++, p = Prev(lpte, p))
        if (UnprotectedData(lpte, p) && IsAttr(lpte, Prev(lpte, p))) return p;
    return 0;
}

int NewLine(const BlockTE *lpte, int cursor) {
    int cols = lpte->columns3270, size = Size(lpte);
    int own = FieldAttrPos(lpte, cursor);
    // The search starts in column 0 of the next row, wrapping from the last row to the first: with
    // 80 columns, cursor 85 gives (1 + 1) * 80 = 160.
    int start = ((cursor / cols + 1) * cols) % size;
    int found = -1;
    for (int i = 0, p = start; i < size; i++, p = Next(lpte, p)) {
        // Coming round to the attribute of the cursor's own field ends the search; i > 0 lets it
        // begin on that very cell.
        if (IsFormatted(lpte) && p == own && i > 0) break;
        if (UnprotectedData(lpte, p)) {
            found = p;
            break;
        }
    }
    if (found < 0 || !UnprotectedData(lpte, found)) return 0;
    // A cursor at or right of the margin column returns to that column in the row found, provided
    // the cell there takes input. Otherwise the first open cell stands.
    if (cursor % cols >= lpte->marginColumn) {
        int margin = (found / cols) * cols + lpte->marginColumn;
        if (margin < size && UnprotectedData(lpte, margin)) return margin;
    }
    return found;
}

// Closes the gap by moving the rest of the field one cell left and putting a null in its last
// cell: A B C with A deleted becomes B C null. The caller has checked that p is unprotected data.
void DeleteAt(BlockTE *lpte, int p) {
    int end = FieldEnd(lpte, p);
    SetMdt(lpte, p);
    for (int q = p; q != end; q = Next(lpte, q)) SetBufferCell(lpte, q, lpte->PresentationSpace[Next(lpte, q)]);
    SetBufferCell(lpte, end, 0);
}

// Types a display code at the cursor; false when it was refused (beeped).
bool TypeCode(BlockTE *lpte, uint8_t code) {
    int p = lpte->CursorAddress;
    if (IsAttr(lpte, p) || IsProtected(lpte, p)) {
        Beep(lpte);
        return false;
    }
    // Inserting pushes the field's last cell out, so that cell must be null or a space. The test
    // comes before the first move, so a refused key changes nothing.
    if (lpte->insertMode) {
        int end = FieldEnd(lpte, p);
        uint8_t last = lpte->PresentationSpace[end];
        if (last != DC_NULL && last != DC_SPACE) {
            Beep(lpte);
            return false;
        }
        // Runs from the end back to p so that each cell is copied before it is overwritten; the
        // other direction would smear one character over the field.
        for (int q = end; q != p; q = Prev(lpte, q)) SetBufferCell(lpte, q, lpte->PresentationSpace[Prev(lpte, q)]);
    }
    // The cell's own extended attributes stand in for currentCharAttr during this one write, and
    // the former value returns afterwards, so typing does not disturb it.
    uint32_t saved = lpte->currentCharAttr;
    lpte->currentCharAttr = lpte->ExtAttributes[p];
    SetBufferCell(lpte, p, code);
    lpte->currentCharAttr = saved;
    SetMdt(lpte, p);
    int n = Next(lpte, p);
    // The cursor may not rest on an attribute. One that is both protected and numeric makes it
    // skip to the next unprotected field; after any other it lands on the following cell, even a
    // protected one.
    if (IsAttr(lpte, n)) {
        if ((lpte->PresentationSpace[n] & (FA_PROTECTED | FA_NUMERIC)) == (FA_PROTECTED | FA_NUMERIC))
            n = TabForward(lpte, n);
        else
            n = Next(lpte, n);
    }
    lpte->CursorAddress = n;
    return true;
}

void SendAid(BlockTE *lpte, uint8_t aid) {
    if (aid == 0x6D) ResetScreen(lpte);
    // Both kinds write StatusText, so the later call decides what is shown: X SYSTEM replaces X
    // WAIT.
    StatusOn(lpte, INDICATOR_WAIT);
    StatusOn(lpte, INDICATOR_SYSTEM);
    lpte->insertMode = 0;
    TN3270_SetCaretInsert(lpte, 0);
    SetStatusIndicator(lpte, INDICATOR_LOCK, 1);
    // Both fields must be set before SendPendingAid, which does nothing without aidPending, while
    // ReadModified takes the AID byte from currentAid.
    lpte->currentAid = aid;
    lpte->aidPending = 1;
    SendPendingAid(lpte);
}

void EraseInput(BlockTE *lpte) {
    int size = Size(lpte);
    if (!IsFormatted(lpte)) {
        for (int p = 0; p < size; p++) SetBufferCell(lpte, p, 0);
    } else {
        // Cells before the first attribute belong to the field that wraps round from the end of
        // the buffer, so its protection is the starting state.
        bool prot = IsProtected(lpte, 0);
        for (int p = 0; p < size; p++) {
            if (IsAttr(lpte, p)) {
                prot = lpte->PresentationSpace[p] & FA_PROTECTED;
                // Unprotected fields also lose their modified mark, so the next ReadModified
                // leaves them out until something is typed. Protected fields keep theirs.
                if (!prot) lpte->PresentationSpace[p] &= uint8_t(~FA_MDT);
            } else if (!prot) {
                SetBufferCell(lpte, p, 0);
            }
        }
    }
    lpte->CursorAddress = Home(lpte);
}

bool RepliesWaiting(const BlockTE *lpte) {
    return lpte->networkFull || lpte->networkFill != lpte->NetworkWindow;
}

bool RingEmpty(const BlockTE *lpte) { return lpte->typeAheadHead == lpte->typeAheadTail; }

// The head moves on before the key is translated, so each key is taken once. A replayed key that
// locks the keyboard, such as an AID key, ends the loop and the rest stay in the ring.
void ReplayRing(BlockTE *lpte) {
    while (!RingEmpty(lpte) && !lpte->KeyboardLocked) {
        int key = lpte->TypeAheadRing[lpte->typeAheadHead];
        lpte->typeAheadHead = (lpte->typeAheadHead + 1) % kRingSlots;
        TranslateKey(lpte, key);
    }
}

// Map bytes of a key of the built-in "generic" map; -1: no bytes but an
// action done here; 0: not a mapped key.
int KeyBytes(BlockTE *lpte, int key, uint8_t *out) {
    static const char kShiftedPf[] = "!@#$%^&*()_+";
    if (key >= KEY_PF1 && key <= KEY_PF1 + 8) {
        out[0] = 0x1B;
        out[1] = uint8_t('1' + key - KEY_PF1);
        return 2;
    }
    // Needs consecutive key codes up to KEY_PF1 + 23. n is the PF number: 10 gives '0' at index 0,
    // 13 gives '!' and 24 gives '+', the last character of its string.
    if (key >= KEY_PF1 + 9 && key <= KEY_PF24) {
        static const char kPf10to12[] = "0-=";
        int n = key - KEY_PF1 + 1;
        out[0] = 0x1B;
        out[1] = uint8_t(n <= 12 ? kPf10to12[n - 10] : kShiftedPf[n - 13]);
        return 2;
    }
    if (key >= KEY_PA1 && key <= KEY_PA3) {
        out[0] = 0x10;
        out[1] = uint8_t('1' + key - KEY_PA1);
        return 2;
    }
    switch (key) {
    case KEY_UP: out[0] = 0x0B; return 1;
    case KEY_DOWN: out[0] = 0x0A; return 1;
    case KEY_RIGHT: out[0] = 0x0C; return 1;
    case KEY_LEFT: out[0] = 0x08; return 1;
    case KEY_HOME:
        lpte->CursorAddress = Home(lpte);
        UpdateScreen(lpte);
        return -1;
    case KEY_KP_MINUS: out[0] = '-'; return 1;
    case KEY_INS: out[0] = 0x1B; out[1] = ' '; return 2;
    case KEY_DEL: out[0] = 0x7F; return 1;
    case KEY_KP_STAR: out[0] = '*'; return 1;
    case KEY_KP_PLUS: out[0] = '+'; return 1;
    case KEY_KP_SLASH: out[0] = '/'; return 1;
    // Without backspaceErases this is the byte of KEY_LEFT, so both keys then do the same.
    case KEY_BACKSPACE: out[0] = lpte->backspaceErases ? 0x15 : 0x08; return 1;
    case KEY_BACKTAB: out[0] = 0x02; return 1;
    case KEY_CLEAR: out[0] = 0x1A; return 1;
    case KEY_ERASE_INPUT: out[0] = 0x17; return 1;
    case KEY_ERASE_EOF: out[0] = 0x05; return 1;
    case KEY_ATTN:
        // Telnet Break goes out as a command beside the data stream, so it passes through neither
        // the keymap nor the key queue.
        if (lpte->connected && lpte->host) lpte->host->SendTelnetCommand(0xF3);
        return -1;
    case KEY_REDISPLAY_SCREEN: out[0] = 0x16; return 1;
    case KEY_NEWLINE: out[0] = 0x0E; return 1;
    case KEY_FIELD_MARK: out[0] = 0x1E; return 1;
    case KEY_DUP: out[0] = 0x1C; return 1;
    case KEY_MASTER_RESET: out[0] = 0x07; return 1;
    case KEY_ERASE: return -1;
    case KEY_ERASE_FIELD: out[0] = 0x01; out[1] = 't'; return 2;
    case KEY_RESET: out[0] = 0x14; return 1;
    default: break;
    }
    if (key >= 0 && key < 256) {
        out[0] = uint8_t(key);
        return 1;
    }
    if (key >= KEY_CHAR_BASE && key < KEY_CHAR_BASE + 256) {
        out[0] = uint8_t(key - KEY_CHAR_BASE);
        return 1;
    }
    return 0;
}

bool QueuePut(BlockTE *lpte, uint8_t b) {
    if (lpte->keyQueueWrite - lpte->keyQueue >= kKeyQueueLimit) {
        Beep(lpte);
        return false;
    }
    *lpte->keyQueueWrite++ = b;
    return true;
}

}  // namespace

// Starts an empty reply but keeps the spill block and its capacity for reuse. With replyPieces at
// 0, the next tx_send counts as the first piece of a reply.
static void ClearReply(BlockTE *lpte) {
    lpte->replyWrite = lpte->replyRead = lpte->ReplyBuffer;
    lpte->replySpillFill = 0;
    lpte->replyAbandoned = 0;
    lpte->replyPieces = 0;
}

static int ReplyLength(const BlockTE *lpte) {
    return int(lpte->replyWrite - lpte->ReplyBuffer) + lpte->replySpillFill;
}

// Passes the reply built so far to the network window as one complete
// reply, or drops it whole when a byte of it was lost.
int FinishReply(BlockTE *lpte) {
    bool ok = !lpte->replyAbandoned;
    if (ok) {
        int head = int(lpte->replyWrite - lpte->ReplyBuffer);
        int total = head + lpte->replySpillFill;
        if (lpte->replySpillFill == 0) {
            ok = DataToNetwork(lpte, lpte->ReplyBuffer, head, 1) == head;
        } else {
            // The two parts lie in separate memory but must go down in one call, since the last
            // argument of DataToNetwork marks the end of the reply.
            uint8_t *all = static_cast<uint8_t *>(malloc(size_t(total)));
            ok = all != nullptr;
            if (ok) {
                memcpy(all, lpte->ReplyBuffer, size_t(head));
                memcpy(all + head, lpte->replySpill, size_t(lpte->replySpillFill));
                ok = DataToNetwork(lpte, all, total, 1) == total;
                free(all);
            }
        }
        // The session leaves the window full when it could not send it.
        if (lpte->networkFull || lpte->networkFill != lpte->NetworkWindow) ok = false;
        if (!ok) {
            // What it could not take is not sent later either.
            lpte->networkFill = lpte->NetworkWindow;
            lpte->networkFull = 0;
        }
    } else {
        TracePrintf(TRACE_3270, "Reply abandoned: it did not fit\n");
    }
    ClearReply(lpte);
    return ok ? 1 : 0;
}

void BeginReply(BlockTE *lpte) { ClearReply(lpte); }

// Acts on changes of state: a second connect while connected returns 0 and leaves the session
// alone. Connecting without typeSet does not start the engine, so a later call with it set still
// can.
int SetConnected(BlockTE *lpte, int typeSet, int connect) {
    lpte->terminalTypeSet = typeSet ? 1 : 0;
    if (typeSet && connect && !lpte->connected) {
        ResetEngineState(lpte);
        ClearEngineQueues(lpte);
        InitKeyboard(lpte);
        lpte->connected = 1;
        return 1;
    }
    if (!connect && lpte->connected) {
        lpte->connected = 0;
        // Nothing typed for this host may reach the next one.
        ClearEngineQueues(lpte);
        return 2;
    }
    return 0;
}

void ResetEngineState(BlockTE *lpte) {
    lpte->homeRow = 0;
    lpte->marginColumn = 0;
    memset(lpte->tabStops, 0, sizeof lpte->tabStops);
    // Default stops at columns 0, 8, 16 and so on.
    for (int c = 0; c < BLOCK_BUFFER_COLUMNS; c += 8) lpte->tabStops[c] = 1;
    memset(lpte->yaleFlags, 0, sizeof lpte->yaleFlags);
    memset(lpte->PresentationSpace, 0, sizeof lpte->PresentationSpace);
    memset(lpte->FieldFlags, 0, sizeof lpte->FieldFlags);
    memset(lpte->ExtAttributes, 0, sizeof lpte->ExtAttributes);
    memset(lpte->orderTable, 0, sizeof lpte->orderTable);
    for (uint8_t order : {ORDER_SF, ORDER_SFE, ORDER_SBA, ORDER_SA, ORDER_MF, ORDER_IC, ORDER_PT, ORDER_RA, ORDER_EUA,
                          ORDER_GE, ORDER_YALE})
        lpte->orderTable[order] = 1;
    // Low above high stands for an empty range of changed cells.
    lpte->ChangedLow = lpte->screenSize;
    lpte->ChangedHigh = -1;
    memset(lpte->changedRows, 0, sizeof lpte->changedRows);
    lpte->bufferAddress = 0;
    lpte->CursorAddress = 0;
    lpte->KeyboardLocked = 0;
    lpte->recordCount = 1;
    lpte->expectingCommand = 1;
}

// Each half is done once: the keymap trie is built if missing and then kept, and the display is
// fitted while screenUpdatesOn is still 0. A reconnect therefore repeats neither.
void InitKeyboard(BlockTE *lpte) {
    if (!lpte->KeymapTrie) BuildKeymap(lpte);
    if (!lpte->screenUpdatesOn) {
        FitDisplayToModel(lpte, 1);
        lpte->lastCursorDrawn = -1;
        lpte->lineLength = 0;
        lpte->screenUpdatesOn = 1;
    }
}

void SetStatusIndicator(BlockTE *lpte, int kind, int on) {
    on = on ? 1 : 0;
    // Switching any kind off blanks the text, not just the kind that wrote it.
    if (!on) lpte->StatusText[0] = 0;
    switch (kind) {
    case INDICATOR_SYSTEM:
        lpte->systemLock = on;
        if (on) strcpy(lpte->StatusText, "X SYSTEM");
        break;
    case INDICATOR_WAIT:
        lpte->waitIndicator = on;
        if (on) strcpy(lpte->StatusText, "X WAIT");
        break;
    case INDICATOR_INSERT:
        lpte->insertMode = on;
        break;
    case INDICATOR_LOCK:
        lpte->KeyboardLocked = on;
        break;
    }
    TN3270_UpdateStatusLine(lpte);
}

// The AID and the lock must be cleared before the drain, because AcceptKeyStroke refuses keys
// while the keyboard is locked. A drained key may send a new AID and lock it again.
void RestoreKeyboard(BlockTE *lpte) {
    lpte->currentAid = 0;
    lpte->aidPending = 0;
    SetStatusIndicator(lpte, INDICATOR_LOCK, 0);
    SetStatusIndicator(lpte, INDICATOR_SYSTEM, 0);
    DrainKeyQueue(lpte);
}

int QueueKeyStroke(BlockTE *lpte, int key) {
    bool bypass = key == KEY_RESET || key == KEY_ATTN;
    if (!lpte->typeAheadDisabled) {
        // Reset and attention act at once: they are how a locked keyboard is freed.
        if (lpte->KeyboardLocked && !bypass) {
            int next = (lpte->typeAheadTail + 1) % kRingSlots;
            if (next == lpte->typeAheadHead) {
                TracePrintf(TRACE_KEYBOARD, "QueueKeyStroke: type-ahead full, key %d dropped\n", key);
                return 1;
            }
            lpte->TypeAheadRing[lpte->typeAheadTail] = key;
            lpte->typeAheadTail = next;
            return 1;
        }
        // Keys typed earlier go first, which keeps the typing order.
        ReplayRing(lpte);
    }
    // With type-ahead disabled, a key that meets a locked keyboard is lost with a beep.
    if (lpte->KeyboardLocked && !bypass)
        Beep(lpte);
    else
        TranslateKey(lpte, key);
    return 1;
}

int TranslateKey(BlockTE *lpte, int key) {
    if (lpte->specialRingBell &&
        (key == 10 || key == 13 || (key >= KEY_PF1 && key <= KEY_PA2) || key == KEY_CLEAR || key == KEY_ENTER_REC))
        Beep(lpte);
    uint8_t bytes[4];
    int n = KeyBytes(lpte, key, bytes);
    if (n < 0) return 0;
    if (n == 0) {
        // A key without a place in the map is not a control byte.
        TracePrintf(TRACE_KEYBOARD, "TranslateKey: key %d has no 3270 function\n", key);
        Beep(lpte);
        return 0;
    }
    uint8_t b = bytes[0];
    // Checks the field under the cursor as it is now, for single printable bytes: '7' and '-'
    // pass, 'A' and a space beep. Control bytes and two-byte sequences pass, so editing and AID
    // keys still work in a numeric field.
    if (n == 1 && !NumericOverride(lpte) && IsFormatted(lpte) && (FieldAttrAt(lpte, lpte->CursorAddress) & FA_NUMERIC) &&
        b >= 0x20 && b < 0x7F && !isdigit(b) && !strchr("-.,$", b)) {
        Beep(lpte);
        return 0;
    }
    if (lpte->connected) {
        MatchKeymap(lpte, bytes, n);
        UpdateScreen(lpte);
    }
    return 0;
}

// Feeds bytes to the keymap trie and queues the row found. The position in the trie is kept in
// lpte, so a sequence may be spread over several calls, as when 0x1B and '1' are typed separately.
int MatchKeymap(BlockTE *lpte, const uint8_t *bytes, int count) {
    for (int i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        // Printable bytes stand for themselves outside a sequence; within one, the '1' after 0x1B
        // has to be looked up in the trie. 0x1E and 0x1C count as characters in either case.
        bool character = (!lpte->inSequence && ((b >= 0x21 && b < 0x7F) || b == ' ' || b >= 0x80)) || b == 0x1E ||
                         b == 0x1C;
        if (character) {
            if (b >= 0x80) {
                // Both bytes of the pair must fit. A lone 0x7F would make DrainKeyQueue take the
                // next key's code as its second half.
                if (lpte->keyQueueWrite - lpte->keyQueue + 2 > kKeyQueueLimit) {
                    Beep(lpte);
                    continue;
                }
                // A high byte travels as a marker and an offset: 0xC1 becomes 0x7F, 0x41, which
                // DrainKeyQueue reads as row KEYMAP_ROW_FERASE + 0x41.
                QueuePut(lpte, 0x7F);
                QueuePut(lpte, uint8_t(b - 0x80));
            } else {
                QueuePut(lpte, b);
            }
            continue;
        }
        KeymapNode *level = lpte->inSequence && lpte->trieNode ? lpte->trieNode : lpte->KeymapTrie;
        KeymapNode *match = nullptr;
        for (KeymapNode *node = level; node; node = node->next) {
            // A node with byte 255 matches whatever comes, so siblings behind it in the list are
            // not reached.
            if (node->byte == b || node->byte == 255) {
                match = node;
                break;
            }
        }
        // An unknown byte ends the sequence and drops the remaining bytes of this call; codes
        // queued before it are still drained.
        if (!match) {
            Beep(lpte);
            lpte->inSequence = 0;
            lpte->trieNode = nullptr;
            break;
        }
        // Row -2 with a child marks an inner node: more bytes are needed before there is a
        // function.
        if (match->functionRow == -2 && match->child) {
            lpte->inSequence = 1;
            lpte->trieNode = match->child;
            continue;
        }
        lpte->inSequence = 0;
        lpte->trieNode = nullptr;
        if (match->functionRow >= 0) QueuePut(lpte, uint8_t(match->functionRow & 0xFF));
    }
    DrainKeyQueue(lpte);
    return count;
}

int DrainKeyQueue(BlockTE *lpte) {
    const KeyFunctionRow *rows = KeyFunctionTable();
    int accepted = 0;
    while (lpte->keyQueueRead < lpte->keyQueueWrite) {
        uint8_t q = *lpte->keyQueueRead;
        int row;
        int used = 1;
        if (q == ' ') {
            row = lpte->spaceRow ? lpte->spaceRow : KEYMAP_ROW_SPACE;
        } else if (q == 0x7F) {
            // The second half of a pair has not arrived; leave the marker for a later drain.
            if (lpte->keyQueueRead + 1 >= lpte->keyQueueWrite) break;
            row = KEYMAP_ROW_FERASE + lpte->keyQueueRead[1];
            used = 2;
        } else {
            row = q;
        }
        // A code outside the table falls back to row 0 rather than indexing past its end.
        if (row < 0 || row >= KEY_FUNCTION_ROWS) row = 0;
        // The read pointer moves on after acceptance, so a key refused by a locked keyboard stays
        // first in line for the next drain.
        if (!AcceptKeyStroke(lpte, rows[row].keyPosition, rows[row].shiftState)) break;
        lpte->keyQueueRead += used;
        accepted = 1;
    }
    if (lpte->keyQueueRead >= lpte->keyQueueWrite) lpte->keyQueueRead = lpte->keyQueueWrite = lpte->keyQueue;
    return accepted;
}

// Returns 0 when the key must wait and be offered again, 1 when it is used up, which includes keys
// that merely beep.
int AcceptKeyStroke(BlockTE *lpte, int keyPosition, int shiftState) {
    const KeyboardEntry3270 *entry = KeyboardTableEntry(keyPosition, shiftState);
    if (!entry) {
        ExitString(lpte, "AcceptKeyStroke (1)", keyPosition);
        return 1;
    }
    // A waiting AID gets another try before the key is looked at. Reset then lifts the lock and
    // carries on to its case below, which ends insert mode; other keys wait while the lock holds.
    if (lpte->KeyboardLocked || lpte->aidPending) {
        if (lpte->aidPending) SendPendingAid(lpte);
        if (RepliesWaiting(lpte)) return 0;
        if (entry->function == KF_RESET) {
            SetStatusIndicator(lpte, INDICATOR_LOCK, 0);
            SetStatusIndicator(lpte, INDICATOR_SYSTEM, 0);
        }
        if (lpte->KeyboardLocked) return 0;
    }
    int size = Size(lpte);
    if (size <= 0) return 1;
    int &cursor = lpte->CursorAddress;
    switch (entry->function) {
    case KF_DATA: TypeCode(lpte, entry->value); break;
    case KF_SPACE: TypeCode(lpte, DC_SPACE); break;
    case KF_FM: TypeCode(lpte, DC_FIELD_MARK); break;
    case KF_DP:
        if (IsProtected(lpte, cursor) || IsAttr(lpte, cursor)) {
            Beep(lpte);
        } else {
            // TypeCode moves the cursor, so the tab starts from the old position. With DUP typed
            // at 19 and an unprotected field's attribute at 20, the cursor is already at 21;
            // tabbing from there would skip that field.
            int at = cursor;
            if (TypeCode(lpte, DC_DUP)) cursor = TabForward(lpte, at);
        }
        break;
    case KF_AID: SendAid(lpte, entry->value); break;
    case KF_RESET:
        lpte->insertMode = 0;
        TN3270_SetCaretInsert(lpte, 0);
        break;
    case KF_INSRT:
        lpte->insertMode = !lpte->insertMode;
        TN3270_SetCaretInsert(lpte, lpte->insertMode);
        break;
    case KF_DELETE:
        if (IsAttr(lpte, cursor) || IsProtected(lpte, cursor))
            Beep(lpte);
        else
            DeleteAt(lpte, cursor);
        break;
    case KF_FERASE: {
        // Tests the cell before the cursor, not the one under it, so the last character can be
        // erased with the cursor on the attribute behind the field.
        int p = Prev(lpte, cursor);
        if (IsAttr(lpte, p) || IsProtected(lpte, p)) {
            Beep(lpte);
        } else {
            cursor = p;
            DeleteAt(lpte, p);
        }
        break;
    }
    case KF_EEOF:
        if (IsAttr(lpte, cursor) || IsProtected(lpte, cursor)) {
            Beep(lpte);
        } else {
            SetMdt(lpte, cursor);
            int end = IsFormatted(lpte) ? FieldEnd(lpte, cursor) : size - 1;
            // The end may lie below the cursor when the field wraps, so the loop tests for
            // equality after clearing, which also covers the last cell.
            for (int p = cursor;; p = Next(lpte, p)) {
                SetBufferCell(lpte, p, 0);
                if (p == end) break;
            }
        }
        break;
    case KF_EINP: EraseInput(lpte); break;
    case KF_TAB: cursor = TabForward(lpte, cursor); break;
    case KF_BTAB: cursor = TabBackward(lpte, cursor); break;
    case KF_HOME: cursor = Home(lpte); break;
    case KF_NL: cursor = NewLine(lpte, cursor); break;
    // Adding size keeps the value from going negative: with 80 columns and 1920 cells, cursor 5
    // gives 1845, the same column in the last row.
    case KF_UP: cursor = (cursor - lpte->columns3270 + size) % size; break;
    case KF_DOWN: cursor = (cursor + lpte->columns3270) % size; break;
    case KF_RIGHT: cursor = Next(lpte, cursor); break;
    case KF_LEFT: cursor = Prev(lpte, cursor); break;
    default: Beep(lpte); break;
    }
    return 1;
}

// The first BLOCK_REPLY_SIZE bytes go to ReplyBuffer, later ones to the spill. Once a byte is
// lost, replyAbandoned makes it ignore the rest until the next ClearReply.
void PutReplyByte(BlockTE *lpte, uint8_t byte) {
    if (lpte->replyAbandoned) return;
    if (!lpte->replyWrite) lpte->replyWrite = lpte->replyRead = lpte->ReplyBuffer;
    if (lpte->replyWrite < lpte->ReplyBuffer + BLOCK_REPLY_SIZE) {
        *lpte->replyWrite++ = byte;
        return;
    }
    // Kept whole until it is complete, so that a reply is never sent in part.
    if (ReplyLength(lpte) >= kReplyCap) {
        lpte->replyAbandoned = 1;
        ExitString(lpte, "Buffer Full", 0);
        return;
    }
    if (lpte->replySpillFill >= lpte->replySpillCap) {
        // Capacity starts at 4096 and doubles. The result goes to a separate pointer because a
        // failed realloc leaves the old block valid and still owned by replySpill.
        int cap = lpte->replySpillCap ? lpte->replySpillCap * 2 : 4096;
        auto *grown = static_cast<uint8_t *>(realloc(lpte->replySpill, size_t(cap)));
        if (!grown) {
            lpte->replyAbandoned = 1;
            ExitString(lpte, "Buffer Full", 0);
            return;
        }
        lpte->replySpill = grown;
        lpte->replySpillCap = cap;
    }
    lpte->replySpill[lpte->replySpillFill++] = byte;
}

void EncodeBufferAddress(BlockTE *lpte, int position) {
    // Twelve bits reach 4096 cells; larger screens use a 14-bit binary address, so 5000 (0x1388)
    // becomes 0x13, 0x88.
    if (Size(lpte) > 4096) {
        PutReplyByte(lpte, uint8_t((position >> 8) & 0x3F));
        PutReplyByte(lpte, uint8_t(position & 0xFF));
    } else {
        // Two six-bit digits: 80 is 1 * 64 + 16, so entries 1 and 16 give 0xC1, 0x50.
        PutReplyByte(lpte, kAddressCodes[(position / 64) & 0x3F]);
        PutReplyByte(lpte, kAddressCodes[position % 64]);
    }
}

// Sends every cell in order, nulls included, with each attribute as an SF order and its low six
// bits coded.
void ReadBuffer(BlockTE *lpte) {
    ClearReply(lpte);
    PutReplyByte(lpte, uint8_t(lpte->currentAid ? lpte->currentAid : AID_NONE));
    PutAddress(lpte, lpte->CursorAddress);
    for (int p = 0; p < Size(lpte); p++) {
        if (IsAttr(lpte, p)) {
            PutReplyByte(lpte, ORDER_SF);
            PutReplyByte(lpte, kAddressCodes[lpte->PresentationSpace[p] & 0x3F]);
        } else if (lpte->FieldFlags[p] & FF_GRAPHIC_ESCAPE) {
            PutReplyByte(lpte, ORDER_GE);
            PutReplyByte(lpte, lpte->PresentationSpace[p]);
        } else {
            PutReplyByte(lpte, DisplayToEbcdic(lpte->PresentationSpace[p]));
        }
    }
    // If the reply was dropped, the AID stays pending.
    if (FinishReply(lpte)) lpte->aidPending = 0;
}

void ReadModified(BlockTE *lpte, int command) {
    ClearReply(lpte);
    bool all = command == CMD_RMA;
    int aid = lpte->currentAid ? lpte->currentAid : AID_NONE;
    bool test = aid == 0xF0;
    if (test) {
        // This AID is replaced by a four-byte heading, and unless CMD_RMA asks for everything, the
        // cursor and field addresses are left out too.
        for (uint8_t b : {0x01, 0x6C, 0x61, 0x02}) PutReplyByte(lpte, b);
    } else {
        PutReplyByte(lpte, uint8_t(aid));
    }
    // AIDs 0x6B to 0x6E send the AID byte alone, unless the command is CMD_RMA.
    bool shortRead = aid >= 0x6B && aid <= 0x6E && !all;
    if (!shortRead) {
        if (!test || all) PutAddress(lpte, lpte->CursorAddress);
        // AID 0x7E reports the cursor and the addresses of modified fields, but their contents
        // just for CMD_RMA.
        bool data = aid != 0x7E || all;
        // Sends a field up to the next attribute, leaving nulls out, so A null B arrives as A B.
        // It wraps at the buffer end in a formatted screen and stops there in an unformatted one.
        auto putField = [&](int from) {
            for (int p = from, i = 0; i < Size(lpte) && !IsAttr(lpte, p); i++) {
                uint8_t code = lpte->PresentationSpace[p];
                if (code != DC_NULL) {
                    if (lpte->FieldFlags[p] & FF_GRAPHIC_ESCAPE) {
                        PutReplyByte(lpte, ORDER_GE);
                        PutReplyByte(lpte, code);
                    } else {
                        PutReplyByte(lpte, DisplayToEbcdic(code));
                    }
                }
                p = p + 1;
                if (p >= Size(lpte)) {
                    if (!IsFormatted(lpte)) break;
                    p = 0;
                }
            }
        };
        if (IsFormatted(lpte)) {
            for (int p = 0; p < Size(lpte); p++) {
                if (!IsAttr(lpte, p) || !(lpte->PresentationSpace[p] & FA_MDT)) continue;
                int first = Next(lpte, p);
                if (!test || all) {
                    PutReplyByte(lpte, ORDER_SBA);
                    PutAddress(lpte, first);
                }
                if (data) putField(first);
            }
        } else if (data) {
            putField(0);
        }
    }
    // The pending mark goes even if the reply was dropped, so SendPendingAid does not build it
    // again.
    FinishReply(lpte);
    lpte->aidPending = 0;
}

void SendPendingAid(BlockTE *lpte) {
    if (lpte->aidPending) ReadModified(lpte, CMD_RM);
}

// Copies the bytes through the window, sending whenever it fills, and returns how many were taken.
// For a window of W bytes, 2W + 10 with last set goes out as W, W and 10, with just the third
// marked complete. A count of 0 sends nothing.
int DataToNetwork(BlockTE *lpte, const uint8_t *bytes, int count, int last) {
    if (!lpte->networkFill) lpte->networkFill = lpte->NetworkWindow;
    int room = int(lpte->NetworkWindow + BLOCK_NETWORK_SIZE - lpte->networkFill);
    TracePrintf(TRACE_NETREC, "%s: trying to send %d bytes with room for %d\n", "DataToNetwork", count, room);
    int taken = 0;
    while (!lpte->networkFull && taken < count) {
        room = int(lpte->NetworkWindow + BLOCK_NETWORK_SIZE - lpte->networkFill);
        int n = count - taken < room ? count - taken : room;
        memcpy(lpte->networkFill, bytes + taken, size_t(n));
        lpte->networkFill += n;
        taken += n;
        if (taken == count && last) {
            // Set before the call because tx_send reads it as the end-of-reply mark.
            lpte->networkFull = 1;
            tx_send(lpte);
        } else if (lpte->networkFill == lpte->NetworkWindow + BLOCK_NETWORK_SIZE) {
            tx_send(lpte);
            if (lpte->networkFill != lpte->NetworkWindow) break;  // the session left it full
        }
    }
    return taken;
}

void tx_send(BlockTE *lpte) {
    int fill = int(lpte->networkFill - lpte->NetworkWindow);
    TracePrintf(TRACE_NETREC, "tx_send: %d bytes%s\n", fill, lpte->networkFull ? ", end of reply" : "");
    // Window and flags stay as they are, which is how DataToNetwork and FinishReply learn that
    // nothing was sent.
    if (!lpte->connected || !lpte->host) return;
    static const uint8_t header[TN3270E_HEADER_SIZE] = {0, 0, 0, 0, 0};
    bool complete = lpte->networkFull;
    // The TN3270E header belongs in front of the first piece only; replyPieces counts the pieces
    // already sent of the current reply.
    if (lpte->tn3270eHeaderSeen && lpte->replyPieces == 0) lpte->host->SendToHost(header, sizeof header, false);
    lpte->host->SendToHost(lpte->NetworkWindow, size_t(fill), complete);
    lpte->replyPieces = complete ? 0 : lpte->replyPieces + 1;
    lpte->networkFull = 0;
    lpte->networkFill = lpte->NetworkWindow;
}
