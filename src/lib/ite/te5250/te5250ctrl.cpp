/*
 * Joins a 5250 session, its data stream parser and its input handler to a character-cell display
 * model. Host bytes are collected in the session's record and handed to the parser; output for the
 * screen comes back as runs, whose cells are stored at once while their colours wait in
 * m_pendingRuns until FlushRuns lays them over the display. Run addresses count from 1 with row 1
 * at the top, but display lines count from 0 at the bottom, so line = rows - row throughout. The
 * session, parser and input handler exist only between a successful OnCreate with a window and
 * OnDestroy. Colour and attribute setters change the tables first and then redraw from the session
 * buffer.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/codepage.h"
#include "base/trace.h"
#include "lib/ite/block_display.h"
#include "lib/ite/block_paint.h"
#include "lib/ite/te5250/datastream.h"
#include "lib/ite/te5250/input.h"
#include "lib/ite/te5250/session.h"
#include "lib/ite/te5250/zevctrl.h"

namespace {

// Each entry gives name, columns, rows and emulation id. em5250idx is an index into this table,
// and SetEmulation turns ids back into indexes by hand, so a change of order here must be made
// there too.
const Te5250Model kModels[TE5250_MODELS] = {
    {"IBM-5555-C01", 80, 24, 24},
    {"IBM-3477-FC", 132, 27, 23},
    {"IBM-3179-2", 80, 24, 22},
};

constexpr int kStatusAttribute = 103;

bool EndsWith(const char *text, const char *suffix) {
    const size_t n = strlen(text), m = strlen(suffix);
    // The length test comes first so that text + n - m cannot point before the start of text.
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

}  // namespace

// The index must already be valid, since it is checked only by an assert; OnConnected and
// SetOnline pass ModelIndex(), which falls back to the default for a bad value.
const Te5250Model &Te5250ModelAt(int index) {
    assert(index >= 0 && index < TE5250_MODELS);
    return kModels[index];
}

const char *TerminalTypeName(int index) {
    return index >= 0 && index < TE5250_MODELS ? kModels[index].name : "UNKNOWN";
}

CTe5250Ctrl::CTe5250Ctrl() {
    TracePrintf(TRACE_PATHS, "CTe5250Ctrl::CTe5250Ctrl()\n");
}

// Runs before the base destructor deletes m_pTE, which OnDestroy still needs. After an earlier
// OnDestroy the three pointers are null, so the parts are not torn down twice.
CTe5250Ctrl::~CTe5250Ctrl() {
    // A control that was created but never destroyed still frees its parts.
    if (m_pSession || m_pDataStream || m_pInput) CTe5250Ctrl::OnDestroy();
}

// Turns em5250idx into an index that is valid for kModels. The bad value itself is left in place,
// and m_badModelTraced remembers it so that repeated calls trace it once and not on every call.
int CTe5250Ctrl::ModelIndex() const {
    if (em5250idx >= 0 && em5250idx < TE5250_MODELS) return em5250idx;
    if (m_badModelTraced != em5250idx) {
        TracePrintf(TRACE_ERROR, "%s: model index %d unknown, model %d kept\n", "CTe5250Ctrl", em5250idx,
                    TE5250_DEFAULT_MODEL);
        m_badModelTraced = em5250idx;
    }
    return TE5250_DEFAULT_MODEL;
}

int CTe5250Ctrl::OnCreate() {
    TracePrintf(TRACE_PATHS, "CTe5250Ctrl::OnCreate(LPCREATESTRUCT lpCreateStruct)\n");
    if (CZevCtrl::OnCreate() == -1) return -1;
    // Creation without a window still counts as success, but no session is built. This is why so
    // many methods test m_pSession before they use it.
    if (!m_hWnd) return 0;
    m_recordComplete = 0;
    // The order is fixed by the constructors: the parser takes the session, and the input handler
    // takes both.
    m_pSession = new CSession(this);
    m_pDataStream = new CDataStream(m_pSession);
    m_pInput = new CInput(m_pSession, m_pDataStream);
    assert(m_pSession->GetEventTarget() == this && m_pDataStream->GetEventTarget() == this &&
           m_pInput->GetEventTarget() == this);
    m_pSession->Init();
    OnNewfont(m_font2);
    TN3270_SetForeground(m_pTE, 0xFFFFFF);
    TN3270_SetBackground(m_pTE, 0);
    TN3270_SetStatusColor(m_pTE, 0);
    TN3270_SetStatusAttribute(m_pTE, kStatusAttribute);
    TN3270_SetCaretInsert(m_pTE, 0);
    TN3270_CaretOn(m_pTE);
    m_pSession->m_name.clear();
    // The base class has set the display to 80 by 24; this brings it to the session's own size if
    // that differs.
    SyncDisplaySize();
    return 0;
}

void CTe5250Ctrl::OnDestroy() {
    TracePrintf(TRACE_PATHS, "CTe5250Ctrl::OnDestroy()\n");
    CZevCtrl::OnDestroy();
    // Teardown runs while the parser and the input handler still exist; the deletes follow.
    if (m_pSession) m_pSession->Teardown();
    delete m_pSession;
    m_pSession = nullptr;
    delete m_pDataStream;
    m_pDataStream = nullptr;
    delete m_pInput;
    m_pInput = nullptr;
    // The session borrows raw pointers into these two maps, so they are released only after it is
    // gone.
    m_unicodeMap.reset();
    m_reverseMap.reset();
}

void CTe5250Ctrl::OnSetFocus() { CZevCtrl::OnSetFocus(); }
void CTe5250Ctrl::OnKillFocus() { CZevCtrl::OnKillFocus(); }
void CTe5250Ctrl::OnSize(int type, int width, int height) { CZevCtrl::OnSize(type, width, height); }

void CTe5250Ctrl::OnNewfont(const CFontData &font) {
    TracePrintf(TRACE_PATHS, "CTe5250Ctrl::OnNewfont(CFontData *data)\n");
    // The font description is changed only on an initialised display; before that the call has no
    // effect and the font is not remembered.
    if (!m_pTE || !m_pTE->initialised) return;
    snprintf(m_pTE->fontDesc.face, sizeof m_pTE->fontDesc.face, "%s", font.faceName);
    m_pTE->fontDesc.height = font.height;
    m_pTE->fontDesc.width = font.width;
    m_pTE->fontDesc.weight = font.weight;
    m_pTE->fontDesc.charset = font.charSet;
    TN3270_SelectFont(m_pTE, font.height);
}

// The text is stored in the display model even when RedrawStatusLine paints nothing, so it appears
// with the next update of the status line.
void CTe5250Ctrl::SetInhibitStatus(bool system) {
    snprintf(m_pTE->StatusText, sizeof m_pTE->StatusText, "%s", system ? "X SYSTEM" : "X II");
    RedrawStatusLine();
}

void CTe5250Ctrl::ClearInhibitStatus() {
    m_pTE->StatusText[0] = 0;
    RedrawStatusLine();
}

void CTe5250Ctrl::SendKey(int key) {
    if (m_pInput) m_pInput->ProcessKey(key);
}

// Without an attached host the bytes are dropped, and the result is 0 in that case as well, so
// callers cannot tell from it whether anything was sent.
int CTe5250Ctrl::SendToHost(const uint8_t *data, size_t length, bool endOfRecord) {
    if (m_pTE && m_pTE->host) m_pTE->host->SendToHost(data, length, endOfRecord);
    return 0;
}

// Gives the file SetEmInCP reads when its caller names none. A host that answers null gets the
// same default as no host at all.
const char *CTe5250Ctrl::CodePageFileName() {
    if (m_pTE && m_pTE->host) {
        const char *name = m_pTE->host->CodePageFileName();
        if (name) return name;
    }
    return "ibmcodepage.dat";
}

void CTe5250Ctrl::OnHostData(const uint8_t *data, size_t length, bool endOfRecord) {
    if (!m_pSession) return;
    if (length && !m_pSession->RecordStarted()) LocalReset();
    if (length) m_pSession->AppendRecord(data, length);
    // A call with length 0 appends nothing but can still end the record, so the end mark may
    // arrive apart from the last bytes.
    m_recordComplete = endOfRecord ? 1 : 0;
    m_pDataStream->DoReadMessage(m_recordComplete);
}

void CTe5250Ctrl::OnConnected() {
    if (!m_pSession) return;
    const Te5250Model &m = Te5250ModelAt(ModelIndex());
    // The size is set before Init and SyncDisplaySize; the latter compares the display with
    // m_CurSize and would otherwise keep the former connection's size.
    m_pSession->m_CurSize = CSize{m.columns, m.rows};
    m_pSession->Init();
    m_pSession->EmptyRecord();
    ClearRuns();
    TN3270_ClearScreen(m_pTE);
    TN3270_SetAttribute(m_pTE, 0);
    // Colours still queued for the old screen would otherwise be laid over the new one by the next
    // FlushRuns.
    m_pendingRuns.clear();
    SyncDisplaySize();
}

void CTe5250Ctrl::SetCursorPosition(int column, int row) {
    if (m_pInput) m_pInput->SetCursorPosition(column, row);
}

void CTe5250Ctrl::ProcessLocalRecord(const uint8_t *record, size_t length) {
    // Processed from its own bytes: a host record being collected stays.
    m_pDataStream->ProcessRecord(record, length);
}

int CTe5250Ctrl::LocalReset() {
    if (!m_pSession) return 0;
    TN3270_ClearScreen(m_pTE);
    ClearDisplay();
    static const uint8_t kReset[16] = {0x00, 0x10, 0x12, 0xA0, 0x00, 0x00, 0x04, 0x00,
                                       0x00, 0x03, 0x04, 0x40, 0x04, 0x11, 0x00, 0x18};
    ProcessLocalRecord(kReset, sizeof kReset);
    return 0;
}

// Builds a complete record in memory and runs it through the parser, so the message takes the same
// path as host output. Row and column are each cut to one byte. A null text still sends the
// position and the attribute.
int CTe5250Ctrl::ShowLocalMessage(uint8_t attribute, int row, int column, const char *text) {
    if (!m_pSession) return 0;
    std::vector<uint8_t> rec = {0, 0, 0x12, 0xA0, 0, 0, 4, 0, 0, 3, 0x04, 0x11, 0x00, 0x18, 0x11,
                                static_cast<uint8_t>(row), static_cast<uint8_t>(column), attribute};
    for (const char *p = text ? text : ""; *p; ++p) rec.push_back(CSession::AsciiToEbcdic(static_cast<uint8_t>(*p)));
    // The first two bytes hold the total length, high byte first, and can be filled in only once
    // the text is added. Five characters after the 18 fixed bytes give 23, stored as 0 and 23.
    rec[0] = static_cast<uint8_t>(rec.size() >> 8);
    rec[1] = static_cast<uint8_t>(rec.size());
    ProcessLocalRecord(rec.data(), rec.size());
    return 0;
}

// Feeds a recorded file to the parser as if the host had sent it. The bytes join whatever record
// is already being collected, and the record is then marked complete. The result is -1 without a
// session or path or if the file won't open, and says nothing about how parsing went.
int CTe5250Ctrl::ReplayFile(const char *path) {
    if (!m_pSession || !path) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts the file to the room left below the cap, because appending past it would drop the whole
    // record. With 5535 bytes already collected, at most 60000 are taken.
    bytes.resize(std::min(bytes.size(), CSession::kRecordCap - m_pSession->Record().size()));
    m_pSession->AppendRecord(bytes.data(), bytes.size());
    m_recordComplete = 1;
    m_pDataStream->DoReadMessage(1);
    return 0;
}

// Identifies a screen by its layout and not its text: only the order and positions of attribute
// bytes enter the hash. The result is empty without a display, session or buffer. It points into
// m_hash, so the next call overwrites it.
const char *CTe5250Ctrl::ScreenHash() {
    m_hash[0] = 0;
    if (!m_pTE || !m_pSession || m_pSession->BufferSize() == 0) return m_hash;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx) return m_hash;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const uint8_t *buf = m_pSession->ScreenBuffer();
    int n = 0;
    for (int p = 0; p < m_pSession->BufferSize(); ++p) {
        if (!IsAttributeByte(buf[p])) continue;
        TracePrintf(TRACE_3270, "ScreenHash: Found field at %d\n", p);
        char text[32];
        // Attribute bytes at positions 0 and 85 feed "0 0" and then "1 85" to the digest, with
        // nothing between them.
        const int len = snprintf(text, sizeof text, "%d %d", n++, p);
        EVP_DigestUpdate(ctx, text, static_cast<size_t>(len));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    EVP_DigestFinal_ex(ctx, digest, &dlen);
    EVP_MD_CTX_free(ctx);
    // Each call writes two hex digits and a terminating null, and the next one overwrites that
    // null; 16 bytes end as 32 digits.
    for (unsigned i = 0; i < dlen && i < 16; ++i) snprintf(m_hash + 2 * i, 3, "%02x", digest[i]);
    TracePrintf(TRACE_HASH, "%s: Screen hash is %s\n", "ScreenHash", m_hash);
    return m_hash;
}

int CTe5250Ctrl::ResizeIfOnline(int rows, int columns) {
    return m_online ? SetScreenSize(rows, columns) : 0;
}

// Takes rows first, whereas CSize takes columns first. Columns may not exceed the width of the
// display's buffer; a refused size returns -1 before anything is changed.
int CTe5250Ctrl::SetScreenSize(int rows, int columns) {
    if (!m_pSession || rows <= 0 || columns <= 0 || columns > BLOCK_BUFFER_COLUMNS) return -1;
    m_pTE->rows3270 = rows;
    m_pTE->columns3270 = columns;
    m_pSession->m_CurSize = CSize{columns, rows};
    m_pSession->Init();
    SyncDisplaySize();
    return 0;
}

// Going offline only clears the flag and leaves the screen as it is. Going online starts with an
// empty screen in the model's size, but a repeated call returns early so that a live screen is not
// wiped.
void CTe5250Ctrl::SetOnline(bool online) {
    if (!online) {
        m_online = 0;
        return;
    }
    if (m_online || !m_pSession) return;
    const Te5250Model &m = Te5250ModelAt(ModelIndex());
    m_pSession->m_CurSize = CSize{m.columns, m.rows};
    m_pSession->Init();
    m_pSession->EmptyRecord();
    ClearDisplay();
    m_online = 1;
}

// Takes only the first byte of each string; a null or empty string leaves the present character in
// force.
void CTe5250Ctrl::SetDbcsChars(const char *start, const char *end, const char *blank) {
    if (start && *start) m_pTE->dbcsStartChar = static_cast<uint8_t>(*start);
    if (end && *end) m_pTE->dbcsEndChar = static_cast<uint8_t>(*end);
    if (blank && *blank) m_pTE->blankChar = static_cast<uint8_t>(*blank);
}

// Stores a face in one of three slots and then selects a font again. Whichever slot was changed,
// the face selected is the text face, or Lucida Console while that is empty.
int CTe5250Ctrl::SetFontFace(const char *name, int which) {
    char *slots[3] = {m_pTE->textFace, m_pTE->aplFace, m_pTE->fallbackFace};
    // The slots are plain pointers, so the size of textFace is used for all three, and the arrays
    // have to be equally long. An invalid slot or a null name stores nothing, yet the font is
    // still selected.
    if (which >= 0 && which <= 2 && name) snprintf(slots[which], sizeof m_pTE->textFace, "%s", name);
    CFontData font;
    static const uint8_t kCharsets[3] = {0, 4, 5};
    // SetFontKind stores any number, so it is brought into range here: kind 7 is treated as 2 and
    // gives character set 5.
    font.charSet = kCharsets[std::clamp(m_fontKind, 0, 2)];
    const char *face = m_pTE->textFace[0] ? m_pTE->textFace : "Lucida Console";
    snprintf(font.faceName, sizeof font.faceName, "%.31s", face);
    OnNewfont(font);
    return 0;
}

// Changes only the character set in the font description and does not select the font again. An
// unknown kind is remembered but leaves the character set alone.
void CTe5250Ctrl::SetFontKind(int kind) {
    m_fontKind = kind;
    static const uint8_t kCharsets[3] = {0, 4, 5};
    if (kind >= 0 && kind <= 2) m_pTE->fontDesc.charset = kCharsets[kind];
}

void CTe5250Ctrl::OnMouseUp(int, int x, int y) {
    if (m_pTE->initialised) TN3270_MouseUp(m_pTE, x, y);
}

// Selects the unbroken run of non-blank cells around the clicked one. A click outside the display
// or on a blank leaves the selection as it was.
void CTe5250Ctrl::SelectWord(int, int x, int y) {
    if (!m_pTE->initialised) return;
    const int col = TN3270_PixelToColumn(m_pTE, x), row = TN3270_PixelToRow(m_pTE, y);
    if (col < 0 || col >= m_pTE->columns || row < 0 || row >= m_pTE->rows) return;
    if (BlockCellChar(m_pTE, row, col) == 0x20) return;
    // Both ends start at the clicked cell and move outward until a blank or the edge. In "AB CDE"
    // from column 0, a click on column 4 gives 3 to 5.
    int first = col, last = col;
    while (first > 0 && BlockCellChar(m_pTE, row, first - 1) != 0x20) --first;
    while (last + 1 < std::min(m_pTE->columns, 80) && BlockCellChar(m_pTE, row, last + 1) != 0x20) ++last;
    // The selection calls take pixels, so the cells found are converted back before the start,
    // extend and end steps of a mouse drag are repeated.
    const int top = TN3270_RowToPixel(m_pTE, row);
    TN3270_StartSelection(m_pTE, TN3270_ColumnToPixel(m_pTE, first), top, 0);
    TN3270_ExtendSelection(m_pTE, TN3270_ColumnToPixel(m_pTE, last), top);
    TN3270_EndSelection(m_pTE, TN3270_ColumnToPixel(m_pTE, last), top);
}

// A position that belongs to no field is protected. Without a session or field table no position
// can be typed into, so the answer is true there too.
bool CTe5250Ctrl::IsProtected(int position) {
    return !m_pSession || !m_pSession->m_fieldTable || !m_pSession->m_fieldTable->FindField(position);
}

int CTe5250Ctrl::GetCursorAddress() const { return m_pSession ? m_pSession->m_cursor : -1; }

void CTe5250Ctrl::RedrawStatusLine() {
    if (m_pTE && m_pTE->initialised && !m_pTE->hold) TN3270_UpdateStatusLine(m_pTE);
}

void CTe5250Ctrl::UpdateCaret() {
    if (m_pTE && m_pTE->initialised) TN3270_ShowCaret(m_pTE);
}

void CTe5250Ctrl::ApplyBackspaceMode() { m_pTE->backspaceErases = m_backspaceMode; }

int CTe5250Ctrl::GetEmulation() const { return kModels[ModelIndex()].emulation; }

// Unknown ids are ignored, and choosing the present model again does not restart the session. The
// new model's size is not applied here; OnConnected and SetOnline copy it into m_CurSize.
void CTe5250Ctrl::SetEmulation(int id) {
    int model;
    switch (id) {
    case 22:
        model = 2;
        break;
    case 23:
        model = 1;
        break;
    case 24:
        model = 0;
        break;
    default:
        return;
    }
    if (model == em5250idx) return;
    em5250idx = model;
    if (m_pSession) m_pSession->Init();
    m_recordComplete = 0;
}

int CTe5250Ctrl::GetMessageLine() const { return m_pSession ? m_pSession->m_messageLine : 23; }

void CTe5250Ctrl::SetMessageLine(int row) {
    if (m_pSession) m_pSession->m_messageLine = row;
}

const char *CTe5250Ctrl::GetSessionName() const { return m_pSession ? m_pSession->m_name.c_str() : ""; }

void CTe5250Ctrl::SetSessionName(const char *text) {
    if (m_pSession) m_pSession->m_name = text ? text : "";
}

// Only 0, 4 and 8 are accepted, and any other type leaves the old one in force. The display's
// lampState[0] has to follow m_connectionType, so both are set together.
void CTe5250Ctrl::SetConnectionType(int type) {
    TracePrintf(TRACE_PATHS, "CTe5250Ctrl::SetConnectionType(int nNewValue) %d\n", type);
    if (type != 0 && type != 4 && type != 8) {
        TracePrintf(TRACE_ERROR, "%s: connection type %d refused\n", "CTe5250Ctrl::SetConnectionType", type);
        return;
    }
    m_connectionType = type;
    m_pTE->lampState[0] = type;
}

void CTe5250Ctrl::SetShowAttributes(int on) {
    if (on == m_showAttributes) return;
    m_showAttributes = on;
    RedrawAll();
}

int CTe5250Ctrl::Connect() {
    TracePrintf(TRACE_PATHS, "CTe5250Ctrl::Connect()\n");
    return -1;
}

void CTe5250Ctrl::SetRgb(int index, BlockRgb rgb) {
    if (!CColorModel::ValidIndex(index)) return;
    m_colors.SetRgb(index, rgb);
    // The browser gets colours as indexes into the record's map.
    m_pTE->RgbMap[index] = rgb;
}

int CTe5250Ctrl::SetAttributeForeground(int attr, int index) {
    // A refused attribute or index changes nothing at all.
    if (!CColorModel::ValidAttribute(attr) || !CColorModel::ValidIndex(index)) return -1;
    // Replaces the index RemapForeground may have put in this slot, even when the attribute
    // already has the colour and no redraw follows.
    m_pTE->fgTable[0] = 0xFFFFFFFFu;
    if (m_colors.Foreground(attr) != index) {
        m_colors.SetForeground(attr, index);
        RedrawAll();
    }
    return 0;
}

int CTe5250Ctrl::RemapForeground(int builtin, int index) {
    // The session passes a missing setting as -1: nothing changes then.
    if (!CColorModel::ValidIndex(index)) return 0;
    m_colors.RemapForeground(builtin, index);
    // Only built-in colour 10 is also passed on to the display's own table; the others take effect
    // through the redraw alone.
    if (builtin == 10) m_pTE->fgTable[0] = static_cast<BlockRgb>(index);
    RedrawAll();
    return 0;
}

int CTe5250Ctrl::SetBackground(int index) {
    if (!CColorModel::ValidIndex(index)) return 0;
    m_colors.SetBackground(index);
    // Must follow the change in m_colors, because the run looks up the default attribute there and
    // would otherwise carry the old background.
    WriteDefaultRun();
    m_pTE->bgTable[0] = static_cast<BlockRgb>(index);
    RedrawAll();
    return 0;
}

int CTe5250Ctrl::SetAttributeBackground(int attr, int index) {
    if (!CColorModel::ValidAttribute(attr) || !CColorModel::ValidIndex(index)) return -1;
    m_pTE->bgTable[0] = 0xFFFFFFFFu;
    if (m_colors.Background(attr) == index) return 0;
    m_colors.SetBackgroundOf(attr, index);
    WriteDefaultRun();
    RedrawAll();
    return 0;
}

int CTe5250Ctrl::SetAttributeFlags(int attr, int flags) {
    // The colour model does the checking; when it refuses, the screen is not redrawn.
    if (!m_colors.SetFlags(attr, flags)) return -1;
    RedrawAll();
    return 0;
}

// Writes at the display's caret and bypasses the session buffer, so a later RedrawAll knows
// nothing of this text.
void CTe5250Ctrl::WriteText(const char *text) {
    if (!text || !*text || !m_pTE->initialised) return;
    TN3270_WriteText(m_pTE, reinterpret_cast<const uint8_t *>(text), static_cast<int>(strlen(text)), BLOCK_WRITE_MOVE_CARET);
}

// A null or empty text still gives a line break, since WriteText skips only the first call.
void CTe5250Ctrl::WriteLine(const char *text) {
    WriteText(text);
    WriteText("\r\n");
}

// Loads a code page section into a forward map and derives the reverse map from it. On success the
// control owns both and the session borrows them. A name that asks for neither a load nor a merge
// returns -1 and leaves the present maps alone.
int CTe5250Ctrl::SetEmInCP(const char *path, const char *name) {
    if (!name) name = "";
    const bool unicodeName = EndsWith(name, ".unicode");
    // An empty path with "abc" asks for a merge, which is refused below. An empty path with
    // "x.unicode" loads from the default file, while a bare ".unicode", exactly 8 characters,
    // still counts as a merge.
    const bool merge = path && !*path && *name && (!unicodeName || strlen(name) <= 8);
    const char *file = path && *path ? path : CodePageFileName();
    if (!merge && !unicodeName) return -1;
    // The session must let go of the old maps before they are freed below.
    if (m_pSession) {
        m_pSession->m_unicodeMap = nullptr;
        m_pSession->m_reverseMap = nullptr;
    }
    if (merge) {
        TracePrintf(TRACE_ERROR, "%s: This platform cannot merge a codepage string\n", "CTe5250Ctrl::SetEmInCP");
        m_unicodeMap.reset();
        m_reverseMap.reset();
        return -1;
    }
    m_unicodeMap.reset();
    m_reverseMap.reset();
    void *table = LoadCodePageTable(CP_KIND_UNICODE, file, name);
    if (table) {
        const auto *loaded = static_cast<const uint16_t *>(table);
        // A missing file or section loads as all zeros; such a map would
        // show every character as a blank, so the built-in tables stay.
        if (std::any_of(loaded, loaded + CP_UNICODE_TABLE_ENTRIES, [](uint16_t v) { return v != 0; })) {
            // The loaded table is copied so that it can go back through FreeCodePageTable, while
            // the copy is freed by its unique_ptr.
            m_unicodeMap = std::make_unique<uint16_t[]>(CP_UNICODE_TABLE_ENTRIES);
            std::copy(loaded, loaded + CP_UNICODE_TABLE_ENTRIES, m_unicodeMap.get());
        }
        FreeCodePageTable(table);
    }
    if (!m_unicodeMap) return -1;
    m_reverseMap = std::make_unique<uint16_t[]>(CP_UNICODE_TABLE_ENTRIES);
    std::fill(m_reverseMap.get(), m_reverseMap.get() + CP_UNICODE_TABLE_ENTRIES, 0);
    for (size_t i = 0; i < CP_UNICODE_TABLE_ENTRIES; ++i) {
        // Indexed by the 16-bit character, so the array needs an entry for each such value. If
        // codes 5 and 9 both give 0x41, entry 0x41 keeps 5, the lowest. An entry of 0 means that
        // no code was found.
        uint16_t &slot = m_reverseMap[m_unicodeMap[i]];
        if (slot == 0) slot = static_cast<uint16_t>(i);
    }
    if (m_pSession) {
        m_pSession->m_unicodeMap = m_unicodeMap.get();
        m_pSession->m_reverseMap = m_reverseMap.get();
    }
    return 0;
}

void CTe5250Ctrl::RedrawAll() {
    // An empty buffer has a last position of -1, so there is no range to redraw.
    if (!m_pSession || m_pSession->BufferSize() == 0) return;
    m_pSession->Redraw(0, m_pSession->LastPosition());
    FlushRuns();
}

// Copies a rectangle of cells as text, one byte per cell. Width and height both -1 mean the whole
// display; both non-zero mean a rectangle at column and row, counted from 1; if either is 0, the
// mouse selection is used.
int CTe5250Ctrl::GetTextRect(std::string *out, int column, int row, int width, int height) {
    out->clear();
    if (!m_pTE || !m_pTE->initialised) return 0;
    const int cols = m_pTE->columns, rows = m_pTE->rows;
    int left, top;   // from 0, top row first
    if (width == -1 && height == -1) {
        left = 0;
        top = 0;
        width = cols;
        height = rows;
    } else if (width && height) {
        left = column - 1;
        top = row - 1;
    } else {
        const int c0 = TN3270_PixelToColumn(m_pTE, m_pTE->selLeft), c1 = TN3270_PixelToColumn(m_pTE, m_pTE->selRight);
        const int r0 = TN3270_PixelToRow(m_pTE, m_pTE->selTop), r1 = TN3270_PixelToRow(m_pTE, m_pTE->selBottom);
        left = std::clamp(std::min(c0, c1), 0, cols);
        width = std::clamp(std::max(c0, c1), 0, cols) - left;
        top = rows - 1 - std::clamp(std::max(r0, r1), 0, rows - 1);
        height = std::clamp(std::max(r0, r1), 0, rows - 1) - std::clamp(std::min(r0, r1), 0, rows - 1);
    }
    // A rectangle that starts left of the display loses the hidden part: column -1 with width 10
    // gives left -2, which becomes left 0 and width 8. Rows are treated the same way below.
    if (left < 0) {
        width += left;
        left = 0;
    }
    if (top < 0) {
        height += top;
        top = 0;
    }
    width = std::min(width, cols - left);
    height = std::min(height, rows - top);
    if (width <= 0 || height <= 0) return 0;
    for (int r = top; r < top + height; ++r) {
        if (r > top) out->append("\r\n");
        const int line = rows - 1 - r;
        for (int c = left; c < left + width; ++c) out->push_back(static_cast<char>(BlockCellChar(m_pTE, line, c) & 0xFF));
    }
    return static_cast<int>(out->size());
}

std::string CTe5250Ctrl::GetTextRectCopy(int column, int row, int width, int height) {
    std::string text;
    GetTextRect(&text, column, row, width, height);
    return text;
}

void CTe5250Ctrl::DebugPrintBuffer() { TracePrintf(TRACE_PATHS, "CTe5250Ctrl::DebugPrintBuffer()\n"); }

// The inverse of the bottom-up count: with 24 rows, cursorRow 23 is row 1. Row 0 means there is no
// display.
int CTe5250Ctrl::GetCursorRow() const { return m_pTE ? m_pTE->rows - m_pTE->cursorRow : 0; }

int CTe5250Ctrl::GetCursorColumn() const { return m_pTE ? m_pTE->cursorColumn + 1 : 1; }

// Screen writing.

void CTe5250Ctrl::SetDisplayCursor(int column, int line) {
    // The wanted cursor is kept apart from the display's own, because WriteRun moves that one
    // while it stores cells; FlushRuns puts it back from here.
    m_displayColumn = column;
    m_displayLine = line;
    m_pTE->cursorColumn = column;
    m_pTE->cursorRow = line;
}

static int DisplayAttributeBits(uint32_t flags, bool columnSeparator) {
    int bits = 0;
    if (flags & HL_REVERSE) bits |= DCA_REVERSE;
    if (flags & HL_UNDERLINE) bits |= DCA_UNDERLINE;
    if (flags & HL_BLINK) bits |= DCA_BLINK;
    // The column separator needs the caller's consent as well: WriteRun passes the m_fieldDots
    // setting, WriteChar always allows it.
    if ((flags & HL_COLSEP) && columnSeparator) bits |= 0x10;
    return bits;
}

void CTe5250Ctrl::WriteRun(const TextRun &run) {
    BlockTE *lpte = m_pTE;
    // Comes before the test for empty text, so a run without characters can still set the
    // background; WriteDefaultRun relies on this.
    if (run.flags & HL_DEFAULT) {
        TN3270_SetBackground(lpte, run.background);
        TN3270_SetStatusColor(lpte, run.background);
        TN3270_SetStatusAttribute(lpte, kStatusAttribute);
    }
    if (run.text.empty() || !lpte->initialised) return;
    const int rows = lpte->rows, cols = lpte->columns;
    if (run.m_StartAddress.y < 1 || run.m_StartAddress.y > rows || run.m_StartAddress.x < 1 || run.m_StartAddress.x > cols) {
        TracePrintf(TRACE_ERROR, "%s: run at %d %d outside the display\n", "CTe5250Ctrl::WriteRun", run.m_StartAddress.x,
                    run.m_StartAddress.y);
        return;
    }
    // The caret is taken off before the cursor fields move, since they are reused below as the
    // place to store cells.
    TN3270_CaretOff(lpte);
    TN3270_SetAttribute(lpte, DisplayAttributeBits(run.flags, m_fieldDots != 0));
    // One row at a time: cells are stored as they are, never read as
    // control characters and never scrolled.
    int col = run.m_StartAddress.x - 1, line = rows - run.m_StartAddress.y;
    size_t i = 0;
    // A long run goes on at column 0 of the next line down. With 80 columns, 25 units from column
    // 71 store 10 cells on the first line and 15 on the next; units past the bottom line are
    // dropped.
    while (i < run.text.size() && line >= 0) {
        const size_t n = std::min(run.text.size() - i, static_cast<size_t>(cols - col));
        lpte->cursorColumn = col;
        lpte->cursorRow = line;
        TN3270_PutCells(lpte, run.text.data() + i, static_cast<int>(n), 0);
        i += n;
        col = 0;
        --line;
    }
    // Records i, the number of cells stored, and not the length of the text, so that FlushRuns
    // colours no more than was written.
    m_pendingRuns.push_back(PendingRun{run.m_StartAddress.x, run.m_StartAddress.y, static_cast<int>(i), run.foreground,
                                       run.background, run.flags});
    TN3270_CaretOn(lpte);
}

// Stores one character. Two or more units are put between shift-out and shift-in, unless the
// caller is already inside such a stretch.
void CTe5250Ctrl::WriteChar(const TextRun &run, bool insideShiftOut) {
    BlockTE *lpte = m_pTE;
    if (run.text.empty() || !lpte->initialised) return;
    const int rows = lpte->rows;
    if (run.m_StartAddress.y < 1 || run.m_StartAddress.y > rows || run.m_StartAddress.x < 1 ||
        run.m_StartAddress.x > lpte->columns)
        return;
    TN3270_CaretOff(lpte);
    TN3270_SetAttribute(lpte, DisplayAttributeBits(run.flags, true));
    std::vector<uint16_t> units;
    if (run.text.size() >= 2 && !insideShiftOut) units.push_back(0x000E);
    units.insert(units.end(), run.text.begin(), run.text.end());
    if (run.text.size() >= 2 && !insideShiftOut) units.push_back(0x000F);
    const int col = run.m_StartAddress.x - 1, line = rows - run.m_StartAddress.y;
    lpte->cursorColumn = col;
    lpte->cursorRow = line;
    // Cut at the end of the row, not wrapped as in WriteRun: four units at column 79 of 80 store
    // only two cells.
    const int n = std::min(static_cast<int>(units.size()), lpte->columns - col);
    TN3270_PutCells(lpte, units.data(), n, 0);
    m_pendingRuns.push_back(PendingRun{run.m_StartAddress.x, run.m_StartAddress.y, n, run.foreground, run.background, run.flags});
    // Storing cells can move the display's cursor, so it is set back to the start of the
    // character, and FlushRuns will put it there again.
    SetDisplayCursor(col, line);
    TN3270_CaretOn(lpte);
}

// Ends a round of writing: restores the wanted cursor and turns the queued runs into colour runs
// of the display, wrapping them just as WriteRun wrapped the cells. An uninitialised display only
// empties the queue.
void CTe5250Ctrl::FlushRuns() {
    BlockTE *lpte = m_pTE;
    if (!lpte->initialised) {
        m_pendingRuns.clear();
        return;
    }
    lpte->cursorColumn = m_displayColumn;
    lpte->cursorRow = m_displayLine;
    TN3270_CaretOn(lpte);
    const int rows = lpte->rows, cols = lpte->columns;
    for (const PendingRun &r : m_pendingRuns) {
        int col = r.column - 1, line = rows - r.row, left = r.count;
        while (left > 0 && line >= 0 && line < rows) {
            const int n = std::min(left, cols - col);
            // The display may have become narrower since the run was queued; a start beyond its
            // edge would give a zero or negative count.
            if (n <= 0) break;
            TN3270_AddColorRun(lpte, line, col, n, r.foreground, r.background);
            left -= n;
            col = 0;
            --line;
        }
    }
    m_pendingRuns.clear();
}

void CTe5250Ctrl::WriteDefaultRun() {
    TextRun run;
    run.m_StartAddress = CPoint{1, 1};
    // A negative cursor counts as position 0, and without a buffer the address stays at column 1,
    // row 1. The run has no text, so the address stores nothing.
    if (m_pSession && m_pSession->BufferSize()) m_pSession->PositionToColRow(std::max(m_pSession->m_cursor, 0), &run.m_StartAddress.x, &run.m_StartAddress.y);
    m_colors.Lookup(ATTR_DEFAULT, &run.foreground, &run.background, &run.flags);
    WriteRun(run);
}

void CTe5250Ctrl::ClearRuns() {
    if (!m_pTE->initialised) return;
    for (int line = 0; line < m_pTE->rows; ++line) TN3270_ClearColorRuns(m_pTE, line, 0, m_pTE->columns);
}

void CTe5250Ctrl::ClearDisplay() {
    if (!m_pTE->initialised) return;
    ClearRuns();
    TN3270_ClearScreen(m_pTE);
    TN3270_SetAttribute(m_pTE, 0);
    // Runs queued before the clearing would bring old colours back at the next FlushRuns.
    m_pendingRuns.clear();
}

// Fits the display to the session's size. Equal sizes return at once, which keeps the present
// contents.
void CTe5250Ctrl::SyncDisplaySize() {
    BlockTE *lpte = m_pTE;
    if (!m_pSession || !lpte->initialised) return;
    const CSize size = m_pSession->m_CurSize;
    if (lpte->columns == size.cx && lpte->rows == size.cy) return;
    BlockSize base{80, 24};
    TN3270_Resize(lpte, &base);
    // Rows beyond 24 are set as history before the display grows: 27 rows give 3, and 24 or fewer
    // give 0.
    TN3270_SetHistory(lpte, std::max(size.cy - 24, 0));
    BlockSize want{size.cx, size.cy};
    TN3270_Resize(lpte, &want);
    const BlockRegion region{0, size.cy - 1, 0, size.cx - 1};
    TN3270_SetScrollRegion(lpte, &region);
}
