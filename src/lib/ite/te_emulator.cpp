// Emulation table, the byte input path and the generic key strings of the
// character-cell engine.
#include "lib/ite/te_emulator.h"

#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/keycode.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "lib/ite/te_print.h"
#include "lib/ite/vt.h"

// Family descriptors (see te_emulator.h).
extern const TEEmulator vtEmulator;
extern const TEEmulator wy60Emulator;
extern const TEEmulator admEmulator;
extern const TEEmulator ibm31Emulator;
extern const TEEmulator ttyEmulator;
extern const TEEmulator pctEmulator;

// The position is the emulator type, so a new name must go at its type's number; VT420 stands at
// 31, for example.
const char *const TEEmulatorNames[TE_EMULATOR_NAMES] = {
    "",        "VT320",   "VT320-7", "VT220",  "VT220-7", "VT100",   "VT52",       "ANSI",  "AT386",
    "SCOANSI", "WYSE60",  "WYSE60-25", "PCTERM", "TVI950",  "WYSE50",  "TVI925",     "TVI912", "ADM1",
    "IBM3101", "IBM3151", "IBM3151-25", "TTY",  "VT102",   "IB3101",  "",           "",      "",
    "",        "",        "",          "",      "VT420",   "LINUX",   "WYCOL",      "ADDSVP", "MAC",
};

// FindEmulator stops at the row whose type is 0, so that row must stay last. Types 22 and 23 have
// no row and work only because TESetEmulation replaces them first.
const TEEmulatorTableRow TEEmulatorTable[TE_EMULATOR_ROWS + 1] = {
    {17, &admEmulator},  {7, &vtEmulator},    {8, &vtEmulator},    {18, &ibm31Emulator}, {19, &ibm31Emulator},
    {20, &ibm31Emulator}, {12, &pctEmulator}, {9, &vtEmulator},    {21, &ttyEmulator},   {16, &admEmulator},
    {15, &admEmulator},  {13, &admEmulator},  {14, &admEmulator},  {33, &admEmulator},   {34, &admEmulator},
    {10, &wy60Emulator}, {11, &wy60Emulator}, {5, &vtEmulator},    {3, &vtEmulator},     {4, &vtEmulator},
    {1, &vtEmulator},    {2, &vtEmulator},    {31, &vtEmulator},   {32, &vtEmulator},    {6, &vtEmulator},
    {35, &vtEmulator},   {0, nullptr},
};

// Several indexes may give the same type (16, 24 and 31 all give 31), so the table cannot be
// turned round to find a single index for a type.
const int TEEmulateIndexTable[TE_EMULATE_INDEXES] = {
    17, 7, 8, 18, 12, 9, 21, 16, 15, 13, 5, 32, 3, 4, 1, 2,
    31, 14, 10, 11, 19, 20, 0, 0, 31, 0, 0, 0, 34, 33, 35, 31,
};

int TEEmulateIndexToType(int index)
{
    if (index < 0 || index >= TE_EMULATE_INDEXES)
        return 0;
    return TEEmulateIndexTable[index];
}

static const TEEmulator *FindEmulator(int type)
{
    for (const TEEmulatorTableRow *row = TEEmulatorTable; row->type; row++) {
        if (row->type == type)
            return row->emulator;
    }
    return nullptr;
}

int TESetEmulation(CharTE *te, int type)
{
    // Both aliases are replaced before the range test, which would refuse 22 and 23, and before
    // the type is stored, so the settings never receive an alias from here.
    if (type == 23)
        type = 18;
    else if (type == 22)
        type = 5;
    if (type < 0 || (type > 21 && type < 31) || type > 35) {
        TracePrintf(TRACE_ERROR | TRACE_PATHS, "%s: emulator type %d out of range (2088)\n", "TESetEmulation", type);
        return OutError(ERR_EMULATOR_RANGE);
    }
    te->settings.emulatorType = type;
    // The second test binds a family when none is bound yet, even if the type numbers already
    // agree. The hard reset below runs in either case, so choosing the current type again still
    // resets the terminal.
    if (type != te->emulatorType || !te->emulator)
        TEBindEmulation(te);
    TEHardReset(te, type);
    return 0;
}

void TEBindEmulation(CharTE *te)
{
    int type = te->settings.emulatorType;
    const TEEmulator *e = FindEmulator(type);
    // A type without a table row leaves the family bound before, and its type, in force.
    if (!e)
        return;
    te->emulator = e;
    te->emulatorType = type;
}

int TEStartEmulation(CharTE *te)
{
    int type = te->settings.emulatorType;
    // The result 0 means the type has no family and nothing was started; 1 means the family was
    // bound and begun.
    if (!FindEmulator(type))
        return 0;
    TEBindEmulation(te);
    TEBeginEmulation(te, type);
    return 1;
}

int TESelectVariant(CharTE *te, const char *name)
{
    // The caller gets the same -1 for an unbound family as for a name the family does not know.
    if (!te->emulator || !te->emulator->Select)
        return -1;
    return te->emulator->Select(te, name);
}

void TEInput(CharTE *te, int byte)
{
    if (te->emulator && te->emulator->Input)
        te->emulator->Input(te, byte);
}

const char *TEKeyString(CharTE *te, int key)
{
    // A null from the family's own function is final here; the generic strings are used only when
    // no family is bound or its descriptor has no KeyString.
    if (te->emulator && te->emulator->KeyString)
        return te->emulator->KeyString(te, key);
    return TEGenericKeyString(te, key);
}

static void ProcessOne(CharTE *te, int byte)
{
    const TEPrintDest &d = te->printDest[te->curPrintDest];
    // Capture comes before the family sees the byte, so a byte that makes the family stop the
    // capture is still recorded.
    if (te->settings.castat == 2 && !(d.state & 0x4))
        captbyte(te, byte);
    // An auxiliary port has no output here. The byte still reaches the
    // family, which must see the sequence that ends the auxiliary mode.
    TEInput(te, byte);
}

void TEProcessByte(CharTE *te, int byte)
{
    if (te->inInput) {
        // A byte echoed while a byte is being parsed (a reply sent from the
        // middle of a sequence) waits until that byte is done.
        if (te->echoHead + te->echoCount >= te->echoCap) {
            // Waiting bytes slide to the front before the queue is allowed to grow. With a
            // capacity of 256, head 100 and count 156, the bytes move to 0..155 and the new one
            // goes to 156 without a realloc.
            if (te->echoHead > 0) {
                memmove(te->echoQueue, te->echoQueue + te->echoHead, (size_t)te->echoCount);
                te->echoHead = 0;
            }
            if (te->echoCount >= te->echoCap) {
                int cap = te->echoCap ? te->echoCap * 2 : 256;
                void *q = realloc(te->echoQueue, (size_t)cap);
                // On failure the old queue and its bytes stay valid, and only the new byte is
                // lost.
                if (!q)
                    return;
                te->echoQueue = static_cast<uint8_t *>(q);
                te->echoCap = cap;
            }
        }
        te->echoQueue[te->echoHead + te->echoCount++] = (uint8_t)byte;
        return;
    }
    te->inInput = 1;
    ProcessOne(te, byte & 0xff);
    // inInput stays set while the queue drains, so bytes echoed by these calls join the end and
    // are handled by this same loop, in order and without recursion. Head and count are updated
    // before ProcessOne because it may move or grow the queue.
    while (te->echoCount > 0) {
        int next = te->echoQueue[te->echoHead++];
        te->echoCount--;
        ProcessOne(te, next);
    }
    te->echoHead = 0;
    te->inInput = 0;
}

void TEProcessBytes(CharTE *te, const uint8_t *bytes, size_t length)
{
    size_t i = 0;
    while (i < length) {
        // Runs of plain text and sequence parameters skip the per-byte path;
        // a byte being parsed (echo) or capture keeps every byte on it.
        if (!te->inInput && te->emulator == &vtEmulator && te->settings.castat != 2) {
            // A result of 0 sends one byte down the slow path, so the loop always advances. The
            // conditions are tested again on each turn because a byte just processed may change
            // the family or start the capture.
            size_t taken = vtInputRun(te, bytes + i, length - i);
            if (taken) {
                i += taken;
                continue;
            }
        }
        TEProcessByte(te, bytes[i++]);
    }
}

void TEReceiveByte(CharTE *te, int byte)
{
    const TESettings &s = te->settings;
    // The comparison uses the whole byte, before maskpar strips the top bit. A match is answered
    // and goes no further: neither the family nor the capture sees it.
    if (byte == s.wruChar && s.answerback && s.answerbackLen > 0) {
        for (int i = 0; i < s.answerbackLen; i++)
            TESendByte(te, (uint8_t)s.answerback[i]);
        return;
    }
    if (s.maskpar)
        byte &= 0x7f;
    TEProcessByte(te, byte);
}

void TESendByte(CharTE *te, int byte)
{
    if (te->ops.sendChar)
        te->ops.sendChar(te, (uint8_t)byte);
}

int TESendString(CharTE *te, const char *text)
{
    if (!text)
        return 0;
    // Strings leave through sendData in one call, while TESendByte and vtSendRaw use sendChar, so
    // a session must supply both to get all output.
    if (!te->ops.sendData)
        return 0;
    return te->ops.sendData(te, text, strlen(text));
}

int TESendKey(CharTE *te, int key)
{
    const char *s = TEKeyString(te, key);
    if (!s)
        return 0;
    return TESendString(te, s);
}

void vtSendRaw(CharTE *te, const char *text)
{
    if (!text)
        return;
    for (const char *p = text; *p; p++)
        TESendByte(te, (uint8_t)*p);
}

static const char *Esc3(CharTE *te, char c)
{
    // The string lives in the terminal record and is overwritten by the next key of this kind, so
    // callers must send or copy it first.
    te->keyBuf3[0] = 0x1b;
    te->keyBuf3[1] = ']';
    te->keyBuf3[2] = c;
    te->keyBuf3[3] = 0;
    return te->keyBuf3;
}

static const char *One(CharTE *te, char c)
{
    te->keyBuf1[0] = c;
    te->keyBuf1[1] = 0;
    return te->keyBuf1;
}

const char *TEGenericKeyString(CharTE *te, int key)
{
    // Twelve consecutive key codes map to 'M' through 'X'; KEY_F1 + 2 gives 'O'.
    if (key >= KEY_F1 && key <= KEY_F1 + 11)
        return Esc3(te, (char)('M' + (key - KEY_F1)));
    // The key codes from KEY_UP to KEY_LEFT must be consecutive and at most four, since their
    // offset indexes the letters directly.
    if (key >= KEY_UP && key <= KEY_LEFT)
        return Esc3(te, "ABCD"[key - KEY_UP]);
    if (key >= KEY_KP0 && key <= KEY_KP9)
        return One(te, (char)('0' + (key - KEY_KP0)));
    switch (key) {
    case KEY_HOME:
        return Esc3(te, 'H');
    case KEY_KP_MINUS:
        return One(te, '-');
    case KEY_KP_COMMA:
        return One(te, ',');
    case KEY_KP_PERIOD:
        return One(te, '.');
    case KEY_KP_ENTER:
        return One(te, '\r');
    case KEY_DEL:
    case KEY_C_BACKSPACE:
        return One(te, 0x7f);
    case KEY_KP_STAR:
        return One(te, '*');
    case KEY_KP_PLUS:
        return One(te, '+');
    case KEY_KP_SLASH:
        return One(te, '/');
    case KEY_BACKSPACE:
        return One(te, 0x08);
    default:
        return nullptr;
    }
}
