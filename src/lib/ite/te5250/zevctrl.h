// The 5250 engine: one control per session object, shaped after a desktop
// control (creation, focus, size, paint) whose window operations act only
// on the display model of its BlockTE. The control owns the 5250 session
// buffers, the data stream, the keyboard, the colour model and the
// code-page maps.
//
// The session object installs a BlockHostCallbacks in m_pTE->host; the
// engine sends its records through SendToHost (bytes, then the telnet
// end-of-record mark) and learns the code-page file's name from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/ite/blockte.h"
#include "lib/ite/te5250/colormodel.h"

class CSession;
class CDataStream;
class CInput;
struct TextRun;

// A font description as the desktop control kept it.
struct CFontData {
    CFontData();
    int kind = 1;
    int height = 15;
    int width = 7;
    int escapement = 0;
    int orientation = 0;
    int weight = 400;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 128;
    uint8_t outPrecision = 1;
    uint8_t clipPrecision = 2;
    uint8_t quality = 4;
    uint8_t pitchAndFamily = 0x31;
    char faceName[32] = "Lucida Console";
};

// Terminal models by em5250idx.
struct Te5250Model {
    const char *name;
    int columns;
    int rows;
    int emulation;
};

enum : int {
    TE5250_MODELS = 3,
    TE5250_DEFAULT_MODEL = 2,
    TE5250_NORMAL_COLUMNS = 80,   // model 0 plus the message row
    TE5250_NORMAL_ROWS = 25,
    TE5250_ALT_COLUMNS = 132,     // model 1 plus the message row
    TE5250_ALT_ROWS = 28,
};

const Te5250Model &Te5250ModelAt(int index);   // index must be 0..2
const char *TerminalTypeName(int index);

class CWnd {
public:
    virtual ~CWnd() = default;
    virtual void OnDestroy() {}
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}
    virtual void OnSize(int, int, int) {}
    virtual int OnCreate() { return 0; }
    virtual void OnSysColorChange() {}
};

class CIroDazaduv : public CWnd {
public:
    CIroDazaduv();
    ~CIroDazaduv() override = default;

    virtual void SetInhibitStatus(bool) {}
    virtual void ClearInhibitStatus() {}
    virtual void OnSendIncomplete() {}
    virtual void MessageLightOn() {}
    virtual void MessageLightOff() {}
    virtual void InsertModeOn() {}
    virtual void InsertModeOff() {}
    virtual void SendKey(int key) = 0;

    void *m_hWnd = nullptr;       // the view's placeholder handle
    int m_backspaceMode = 0;
    BlockTE *m_pTE;               // owned; freed by ~CZevCtrl
    int m_fieldDots = 1;
};

// A colour run waiting for FlushRuns.
struct PendingRun {
    int column;   // from 1
    int row;      // from 1
    int count;
    BlockRgb foreground;
    BlockRgb background;
    uint32_t flags;
};

class CZevCtrl : public CIroDazaduv {
public:
    CZevCtrl();
    ~CZevCtrl() override;

    void OnDestroy() override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    void OnSize(int type, int width, int height) override;
    int OnCreate() override;
    void OnSysColorChange() override;

    virtual void GetCellSize(int *width, int *height) const;
    virtual void OnPaint() {}
    virtual int GetColumns() const;
    virtual int GetRows() const;

    const std::vector<PendingRun> &PendingRuns() const { return m_pendingRuns; }

protected:
    int m_displayColumn = 0;   // pending display cursor, from 0
    int m_displayLine = 0;     // counted from the bottom line
    std::vector<PendingRun> m_pendingRuns;
};

class CTe5250Ctrl : public CZevCtrl {
public:
    CTe5250Ctrl();
    ~CTe5250Ctrl() override;

    void OnDestroy() override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    void OnSize(int type, int width, int height) override;
    int OnCreate() override;

    void SetInhibitStatus(bool system) override;
    void ClearInhibitStatus() override;
    void SendKey(int key) override;

    virtual const char *ScreenHash();
    virtual int ReplayFile(const char *path);
    virtual int ResizeIfOnline(int rows, int columns);
    virtual int SetScreenSize(int rows, int columns);
    virtual void SetOnline(bool online);
    virtual void SetDbcsChars(const char *start, const char *end, const char *blank);
    virtual int IsOnline() const { return m_online; }
    virtual int SetFontFace(const char *name, int which);
    virtual int GetFontKind() const { return m_fontKind; }
    virtual void SetFontKind(int kind);
    virtual void OnMouseUp(int flags, int x, int y);
    virtual void SelectWord(int flags, int x, int y);
    virtual int IsRecordComplete() const { return m_recordComplete; }
    virtual bool IsProtected(int position);
    virtual int GetCursorAddress() const;
    virtual void RedrawStatusLine();
    virtual void UpdateCaret();
    virtual void ApplyBackspaceMode();
    virtual int GetEmulation() const;
    virtual void SetEmulation(int id);
    virtual int GetMessageLine() const;
    virtual void SetMessageLine(int row);
    virtual const char *GetSessionName() const;
    virtual void SetSessionName(const char *text);
    virtual int GetConnectionType() const { return m_connectionType; }
    virtual void SetConnectionType(int type);
    virtual int GetUserValue() const { return m_userValue; }
    virtual void SetUserValue(int value) { m_userValue = value; }
    virtual int GetShowAttributes() const { return m_showAttributes; }
    virtual void SetShowAttributes(int on);
    virtual int Connect();
    virtual int SetAttributeForeground(int attr, int index);
    virtual int RemapForeground(int builtin, int index);
    virtual int SetBackground(int index);
    virtual int SetAttributeBackground(int attr, int index);
    virtual int SetAttributeFlags(int attr, int flags);
    virtual int GetAttributeFlags(int attr) const { return m_colors.Flags(attr); }
    virtual int LocalReset();
    virtual void WriteText(const char *text);
    virtual int SetEmInCP(const char *path, const char *name);
    virtual void WriteLine(const char *text);
    virtual void RedrawAll();
    virtual std::string GetTextRectCopy(int column, int row, int width, int height);
    virtual int GetTextRect(std::string *out, int column, int row, int width, int height);
    virtual int ShowLocalMessage(uint8_t attribute, int row, int column, const char *text);
    virtual BlockRgb GetRgb(int index) const { return m_colors.GetRgb(index); }
    virtual void SetRgb(int index, BlockRgb rgb);
    virtual int GetAttributeForeground(int attr) const { return m_colors.Foreground(attr); }
    virtual int GetAttributeBackground(int attr) const { return m_colors.Background(attr); }
    virtual void DebugPrintBuffer();
    virtual int GetCursorRow() const;
    virtual int GetCursorColumn() const;

    // What the session object calls.
    void OnHostData(const uint8_t *data, size_t length, bool endOfRecord);
    void OnConnected();
    void SetCursorPosition(int column, int row);
    int SendToHost(const uint8_t *data, size_t length, bool endOfRecord);
    const char *CodePageFileName();

    // Screen writing (the display side of the session buffer).
    void WriteRun(const TextRun &run);
    void WriteChar(const TextRun &run, bool insideShiftOut);
    void SetDisplayCursor(int column, int line);
    void FlushRuns();
    void WriteDefaultRun();
    void ClearRuns();
    void ClearDisplay();
    void SyncDisplaySize();
    void OnNewfont(const CFontData &font);

    // The model in force: em5250idx when it names one, else the default.
    int ModelIndex() const;
    const CColorModel &Colors() const { return m_colors; }
    CSession *Session() const { return m_pSession; }
    CDataStream *DataStream() const { return m_pDataStream; }
    CInput *Input() const { return m_pInput; }

    CSession *m_pSession = nullptr;
    CDataStream *m_pDataStream = nullptr;
    CInput *m_pInput = nullptr;
    int em5250idx = TE5250_DEFAULT_MODEL;

private:
    void ProcessLocalRecord(const uint8_t *record, size_t length);

    int m_userValue = 0;
    int m_connectionType = 0;
    CColorModel m_colors;
    CFontData m_font1;
    CFontData m_font2;
    int m_fontKind = 0;
    int m_showAttributes = 0;
    std::unique_ptr<uint16_t[]> m_unicodeMap;
    std::unique_ptr<uint16_t[]> m_reverseMap;
    int m_online = 0;
    int m_recordComplete = 0;
    mutable int m_badModelTraced = -1;
    std::string m_sessionName;
    char m_hash[33] = {};
};
