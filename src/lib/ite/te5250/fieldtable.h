// Format table of one 5250 screen: the input fields in screen order with
// their format words, control-word properties, modified-data tags, the
// resequencing chain, the command-key mask and the message line.
#pragma once
#include <cstdint>
#include <vector>

class CSession;

// FFW bits.
enum : uint16_t {
    FFW_BYPASS = 0x2000,
    FFW_DUP = 0x1000,
    FFW_MDT = 0x0800,
    FFW_SHIFT_MASK = 0x0700,
    FFW_ALPHA_SHIFT = 0x0000,
    FFW_ALPHA_ONLY = 0x0100,
    FFW_NUMERIC_SHIFT = 0x0200,
    FFW_NUMERIC_ONLY = 0x0300,
    FFW_KATAKANA = 0x0400,
    FFW_DIGITS_ONLY = 0x0500,
    FFW_IO = 0x0600,
    FFW_SIGNED_NUMERIC = 0x0700,
    FFW_AUTO_ENTER = 0x0080,
    FFW_EXIT_REQUIRED = 0x0040,
    FFW_MONOCASE = 0x0020,
    FFW_MANDATORY_ENTER = 0x0008,
    FFW_ADJUST_MASK = 0x0007,
    FFW_RIGHT_ZERO = 0x0005,
    FFW_RIGHT_BLANK = 0x0006,
    FFW_MANDATORY_FILL = 0x0007,
};

// Placement answers of AddField; anything else is a sense code.
enum : uint32_t {
    FIELD_PLACED = 0,          // attribute at the cursor, ending attribute after the field
    FIELD_AT_ORIGIN = 1,       // first data position 0: no leading attribute
    FIELD_NO_END_ATTR = 2,     // ends on the last position, or redefined
};

enum : int {
    FIELD_MAX_INPUT = 256,
    FIELD_CAPACITY_STEP = 32,
    FIELD_NO_SEQUENCE = 129,
};

struct FieldRecord {
    int32_t start;       // first data position; attribute at start - 1
    int32_t length;
    uint16_t ffw;
    int32_t nextIndex;   // resequencing chain
    int32_t transparency;
    int32_t edgeTrigger;
    int32_t selector;
    int32_t row;         // -1 for input fields, else the error line's row

    bool Contains(int pos) const { return pos >= start && pos < start + length; }
    bool IsBypass() const { return (ffw & FFW_BYPASS) != 0; }
    bool IsModified() const { return (ffw & FFW_MDT) != 0; }
    int End() const { return start + length - 1; }
};

class CFieldTable {
public:
    CFieldTable(CSession *pSession, int rows, int columns);

    // Sense code (0x100501xx) or a FIELD_* placement answer. ffw 0 with
    // hasFfw false is an output-only field.
    uint32_t AddField(bool hasFfw, uint16_t ffw, int length, int sequence, int transparency,
                      int edgeTrigger, int selector);
    FieldRecord *FindField(int pos);
    void SetMDT(FieldRecord *field, bool on);
    void SetErrorLine(int row, int columns);
    void Clear(int rows);

    void StartIteration();
    FieldRecord *NextField(bool resetMdt, bool skipBypass);
    FieldRecord *NextModified(bool resetMdt, bool skipBypass);
    FieldRecord *NextInputField(int pos, bool resetMdt, bool skipBypass);
    FieldRecord *PrevInputField(int pos, bool skipBypass);

    int Count() const { return m_count; }
    FieldRecord *At(int index) { return index >= 0 && index < m_count ? &m_fields[index] : nullptr; }
    int IndexOf(const FieldRecord *field) const;
    int Capacity() const { return m_capacity; }
    int ModifiedCount() const { return m_mdtCount; }

    int m_errorRow;             // 1-based
    FieldRecord m_errorLine;
    int m_resequenceStart;      // 0 = none
    int32_t m_commandKeyMask;   // bit n - 1 for PFn
    int m_fieldNavigation;

private:
    FieldRecord *StepIteration();

    std::vector<FieldRecord> m_fields;
    int m_count = 0;
    int m_searchPos = 0;
    int m_iterPos = 0;
    int m_capacity = 0;
    int m_mdtCount = 0;
    CSession *m_pSession;
    // Indexes already handed out in this iteration: a resequencing chain
    // that comes back to a field ends there.
    std::vector<bool> m_visited;
};
