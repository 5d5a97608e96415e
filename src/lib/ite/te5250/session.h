// The 5250 screen as the host sees it: EBCDIC buffer with attribute bytes,
// cursor, keyboard state, field table, message line and the record being
// collected; turns buffer ranges into coloured runs of the display model.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/ite/blockte.h"
#include "lib/ite/te5250/fieldtable.h"

class CTe5250Ctrl;

struct CSize {
    int cx;
    int cy;
    bool operator==(const CSize &o) const { return cx == o.cx && cy == o.cy; }
    bool operator!=(const CSize &o) const { return !(*this == o); }
};

struct CPoint {
    int x;
    int y;
};

// Keyboard states.
enum : int {
    KBD_LOCKED = 0,
    KBD_UNLOCKED = 1,
    KBD_OPERATOR_ERROR = 2,
    KBD_HELP = 3,
    KBD_SYSREQ = 4,
};

// Highlight flags of an attribute.
enum : uint32_t {
    HL_REVERSE = 0x01,
    HL_UNDERLINE = 0x02,
    HL_BLINK = 0x04,
    HL_COLSEP = 0x08,
    HL_DEFAULT = 0x10,
};

enum : uint8_t {
    EBCDIC_SO = 0x0E,
    EBCDIC_SI = 0x0F,
    ATTR_NORMAL = 0x20,
    ATTR_DEFAULT = 0x1F,
};

inline bool IsAttributeByte(uint8_t c) { return c >= 0x20 && c <= 0x3F; }
inline bool IsNonDisplay(uint8_t attr) { return (attr & 0x07) == 0x07 && IsAttributeByte(attr); }

// A run handed to WriteRun: text as 16-bit units.
struct TextRun {
    CPoint m_StartAddress;   // column and row, both from 1
    BlockRgb foreground;
    BlockRgb background;
    uint32_t flags;
    std::vector<uint16_t> text;
};

class CSession {
public:
    explicit CSession(CTe5250Ctrl *control);
    ~CSession();
    CSession(const CSession &) = delete;
    CSession &operator=(const CSession &) = delete;

    void Reset();
    void Init();
    void Teardown();

    CTe5250Ctrl *GetEventTarget() const { return m_pEventTarget; }

    FieldRecord *FindField(int pos);
    void ClearBuffer();
    uint8_t AttributeAt(int pos) const;
    void SetAttributeColours(uint8_t attr, BlockRgb *fg, BlockRgb *bg, uint32_t *flags) const;
    void LockKeyboard(bool status);
    void UnlockKeyboard();
    void SaveErrorLine();
    void RestoreErrorLine();
    void SetErrorLineText(const uint8_t *text, int length);
    void Redraw(int first, int last);

    int Position(int column, int row) const { return (row - 1) * m_CurSize.cx + (column - 1); }
    void PositionToColRow(int pos, int *column, int *row) const;
    int LastPosition() const { return m_CurSize.cx * m_CurSize.cy - 1; }
    int BufferSize() const { return m_CurSize.cx * m_CurSize.cy; }
    uint8_t *ScreenBuffer() { return m_screen.data(); }
    const uint8_t *ScreenBuffer() const { return m_screen.data(); }
    int ErrorLineStart() const;   // buffer position of the message line's first column

    // The record being collected. Appending past the cap drops the record:
    // it is refused whole when its end arrives.
    bool AppendRecord(const uint8_t *data, size_t length);
    void EmptyRecord();
    const std::vector<uint8_t> &Record() const { return m_record; }
    bool RecordOverflowed() const { return m_recordOverflow; }
    bool RecordStarted() const { return m_recordStarted; }

    // Built-in code page 037 tables.
    static uint8_t EbcdicToAscii(uint8_t c);
    static uint8_t AsciiToEbcdic(uint8_t c);
    static uint16_t EbcdicToDisplay(const uint16_t *map, unsigned code);
    static uint16_t DisplayToEbcdic(const uint16_t *reverse, unsigned character);

    CSize m_CurSize{0, 0};
    uint8_t m_lastOrder = 0;
    int m_cursor = 0;
    int m_homePosition = -1;
    int m_pendingCursor = -1;
    int m_pendingAid = 0;
    uint8_t m_pendingRead = 0;
    uint8_t m_cc1 = 0, m_cc2 = 0;
    int m_invited = 1;
    int m_keyboardState = KBD_LOCKED;
    int m_savedKeyboardState = KBD_LOCKED;
    int m_insertMode = 0;
    int m_redraw = 0;
    std::unique_ptr<uint8_t[]> m_savedErrorLine;
    std::unique_ptr<CFieldTable> m_fieldTable;
    FieldRecord *m_currentField = nullptr;
    int m_messageLine = 23;
    std::string m_name;
    const uint16_t *m_unicodeMap = nullptr;
    const uint16_t *m_reverseMap = nullptr;

    // Parse state while a record is read.
    const uint8_t *m_parseData = nullptr;
    size_t m_parsePos = 0;
    size_t m_recordEnd = 0;

    static constexpr size_t kRecordInitial = 8192;
    static constexpr size_t kRecordCap = 65535;   // the largest length a header can state

private:
    void RedrawRange(int first, int last, bool stopAtAttribute);

public:
    // From a field's first position through its ending attribute.
    void RedrawUntilAttribute(int first);

private:

    CTe5250Ctrl *m_pEventTarget;
    std::vector<uint8_t> m_screen;
    std::vector<uint8_t> m_record;
    bool m_recordOverflow = false;
    bool m_recordStarted = false;
};
