#include "lib/ite/tn3270_kbd.h"

#include <cstring>
#include <initializer_list>

#include "base/trace.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/keymap3270.h"
#include "lib/ite/tn3270.h"

int SetConnected(BlockTE *lpte, int typeSet, int connect) {
    lpte->terminalTypeSet = typeSet ? 1 : 0;
    if (typeSet && connect && !lpte->connected) {
        ResetEngineState(lpte);
        InitKeyboard(lpte);
        lpte->connected = 1;
        return 1;
    }
    if (!connect && lpte->connected) {
        lpte->connected = 0;
        return 2;
    }
    return 0;
}

void ResetEngineState(BlockTE *lpte) {
    lpte->homeRow = 0;
    lpte->marginColumn = 0;
    memset(lpte->tabStops, 0, sizeof lpte->tabStops);
    for (int c = 0; c < BLOCK_BUFFER_COLUMNS; c += 8) lpte->tabStops[c] = 1;
    memset(lpte->yaleFlags, 0, sizeof lpte->yaleFlags);
    memset(lpte->PresentationSpace, 0, sizeof lpte->PresentationSpace);
    memset(lpte->FieldFlags, 0, sizeof lpte->FieldFlags);
    memset(lpte->ExtAttributes, 0, sizeof lpte->ExtAttributes);
    memset(lpte->orderTable, 0, sizeof lpte->orderTable);
    for (uint8_t order : {ORDER_SF, ORDER_SFE, ORDER_SBA, ORDER_SA, ORDER_MF, ORDER_IC, ORDER_PT, ORDER_RA, ORDER_EUA,
                          ORDER_GE, ORDER_YALE})
        lpte->orderTable[order] = 1;
    lpte->ChangedLow = lpte->screenSize;
    lpte->ChangedHigh = -1;
    memset(lpte->changedRows, 0, sizeof lpte->changedRows);
    lpte->bufferAddress = 0;
    lpte->CursorAddress = 0;
    lpte->KeyboardLocked = 0;
    lpte->recordCount = 1;
    lpte->expectingCommand = 1;
}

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

void RestoreKeyboard(BlockTE *lpte) {
    lpte->currentAid = 0;
    lpte->aidPending = 0;
    SetStatusIndicator(lpte, INDICATOR_LOCK, 0);
    SetStatusIndicator(lpte, INDICATOR_SYSTEM, 0);
    DrainKeyQueue(lpte);
}

// The operator's side (keys, AID and read replies) is not available yet;
// these entry points trace and drop what they are given.

int QueueKeyStroke(BlockTE *lpte, int key) {
    (void)lpte;
    TracePrintf(TRACE_KEYBOARD, "QueueKeyStroke: not available (key %d)\n", key);
    return 1;
}

int TranslateKey(BlockTE *lpte, int key) {
    (void)lpte;
    TracePrintf(TRACE_KEYBOARD, "TranslateKey: not available (key %d)\n", key);
    return 0;
}

int MatchKeymap(BlockTE *lpte, const uint8_t *bytes, int count) {
    (void)lpte;
    (void)bytes;
    TracePrintf(TRACE_KEYBOARD, "MatchKeymap: not available\n");
    return count;
}

int DrainKeyQueue(BlockTE *lpte) {
    if (lpte->keyQueueRead == lpte->keyQueueWrite) return 0;
    TracePrintf(TRACE_KEYBOARD, "DrainKeyQueue: not available\n");
    lpte->keyQueueRead = lpte->keyQueueWrite = lpte->keyQueue;
    return 0;
}

int AcceptKeyStroke(BlockTE *lpte, int keyPosition, int shiftState) {
    (void)lpte;
    TracePrintf(TRACE_KEYBOARD, "AcceptKeyStroke: not available (%d, %d)\n", keyPosition, shiftState);
    return 1;
}

void PutReplyByte(BlockTE *lpte, uint8_t byte) {
    (void)lpte;
    (void)byte;
    TracePrintf(TRACE_3270, "PutReplyByte: not available\n");
}

void EncodeBufferAddress(BlockTE *lpte, int position) {
    (void)lpte;
    TracePrintf(TRACE_3270, "EncodeBufferAddress: not available (%d)\n", position);
}

void ReadBuffer(BlockTE *lpte) {
    (void)lpte;
    TracePrintf(TRACE_3270, "ReadBuffer: not available\n");
}

void ReadModified(BlockTE *lpte, int command) {
    (void)lpte;
    TracePrintf(TRACE_3270, "ReadModified: not available (command %#x)\n", command);
}

void SendPendingAid(BlockTE *lpte) {
    (void)lpte;
    TracePrintf(TRACE_3270, "SendPendingAid: not available\n");
}

int DataToNetwork(BlockTE *lpte, const uint8_t *bytes, int count, int last) {
    (void)lpte;
    (void)bytes;
    (void)last;
    TracePrintf(TRACE_NETREC, "DataToNetwork: not available (%d bytes)\n", count);
    return 0;
}

void tx_send(BlockTE *lpte) {
    (void)lpte;
    TracePrintf(TRACE_NETREC, "tx_send: not available\n");
}
