// 3270 keyboard, AID, replies to the host, connect and status indicators.
#pragma once
#include <cstdint>

#include "lib/ite/blockte.h"

enum : int {
    INDICATOR_SYSTEM = 1,
    INDICATOR_WAIT = 2,
    INDICATOR_INSERT = 3,
    INDICATOR_LOCK = 4,
};

enum : int {
    AID_NONE = 0x60,
};

// 1 when the engine starts, 2 when a connected engine stops, 0 otherwise.
int SetConnected(BlockTE *lpte, int typeSet, int connect);
void ResetEngineState(BlockTE *lpte);
void InitKeyboard(BlockTE *lpte);
void SetStatusIndicator(BlockTE *lpte, int kind, int on);
// Keyboard restore of a host write: AID cleared, keyboard unlocked,
// system lock off, queued keys accepted.
void RestoreKeyboard(BlockTE *lpte);

int QueueKeyStroke(BlockTE *lpte, int key);
int TranslateKey(BlockTE *lpte, int key);
int MatchKeymap(BlockTE *lpte, const uint8_t *bytes, int count);
int DrainKeyQueue(BlockTE *lpte);
int AcceptKeyStroke(BlockTE *lpte, int keyPosition, int shiftState);
// A reply is built with PutReplyByte between BeginReply and FinishReply,
// which passes it on whole (1), or drops it whole when it could not be
// kept or taken (0).
void BeginReply(BlockTE *lpte);
int FinishReply(BlockTE *lpte);
void PutReplyByte(BlockTE *lpte, uint8_t byte);
void EncodeBufferAddress(BlockTE *lpte, int position);
void ReadBuffer(BlockTE *lpte);
void ReadModified(BlockTE *lpte, int command);
void SendPendingAid(BlockTE *lpte);
int DataToNetwork(BlockTE *lpte, const uint8_t *bytes, int count, int last);
void tx_send(BlockTE *lpte);
