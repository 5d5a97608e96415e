// Reader of the 5250 records the host sends and writer of the records that
// go back (TN5250 framing: a 10-byte header, then ESC-introduced commands
// and their orders).
#pragma once
#include <cstddef>
#include <cstdint>

class CSession;
class CTe5250Ctrl;

enum : uint16_t {
    RECORD_TYPE_5250 = 0x12A0,
};

enum : size_t {
    HEADER_5250_SIZE = 10,
    READ_REPLY_SIZE = 4000,
    SAVE_DATA_SIZE = 8192,
};

// Header flags (byte 7).
enum : uint8_t {
    HDR_ERROR = 0x80,
    HDR_ATTENTION = 0x40,
    HDR_SYSREQ = 0x04,
    HDR_TEST_REQUEST = 0x02,
    HDR_HELP_IN_ERROR = 0x01,
};

enum Opcode5250 : uint8_t {
    OPCODE_NOP = 0,
    OPCODE_INVITE = 1,
    OPCODE_OUTPUT = 2,
    OPCODE_PUT_GET = 3,
    OPCODE_SAVE_SCREEN = 4,
    OPCODE_RESTORE_SCREEN = 5,
    OPCODE_READ_IMMEDIATE = 6,
    OPCODE_READ_SCREEN = 8,
    OPCODE_CANCEL_INVITE = 10,
    OPCODE_MESSAGE_ON = 11,
    OPCODE_MESSAGE_OFF = 12,
};

enum Command5250 : uint8_t {
    CMD_SAVE_SCREEN = 0x02,
    CMD_WRITE_TO_DISPLAY = 0x11,
    CMD_RESTORE_SCREEN = 0x12,
    CMD_CLEAR_UNIT_ALTERNATE = 0x20,
    CMD_WRITE_ERROR_CODE = 0x21,
    CMD_ROLL = 0x23,
    CMD_CLEAR_UNIT = 0x40,
    CMD_READ_INPUT_FIELDS = 0x42,
    CMD_CLEAR_FORMAT_TABLE = 0x50,
    CMD_READ_MDT_FIELDS = 0x52,
    CMD_READ_SCREEN = 0x62,
    CMD_READ_SCREEN_ALT = 0x66,
    CMD_READ_IMMEDIATE = 0x72,
    CMD_READ_MDT_ALTERNATE = 0x82,
    CMD_READ_IMMEDIATE_ALTERNATE = 0x83,
    CMD_WRITE_STRUCTURED_FIELD = 0xF3,
};

enum Order5250 : uint8_t {
    ORDER_SOH = 0x01,
    ORDER_RA = 0x02,
    ORDER_EA = 0x03,
    ORDER_ESC = 0x04,
    ORDER_TD = 0x10,
    ORDER_SBA = 0x11,
    ORDER_IC = 0x13,
    ORDER_MC = 0x14,
    ORDER_SF = 0x1D,
};

// Sense codes of negative responses.
enum : uint32_t {
    SENSE_SHORT = 0x10050121,
    SENSE_BAD_ADDRESS = 0x10050122,
    SENSE_ADDRESS_BEFORE_CURSOR = 0x10050123,
    SENSE_BAD_FIELD_LENGTH = 0x10050125,
    SENSE_FIELD_OVERLAP = 0x10050126,
    SENSE_FIELD_PAST_SCREEN = 0x10050128,
    SENSE_TOO_MANY_FIELDS = 0x10050129,
    SENSE_TD_PAST_SCREEN = 0x1005012A,
    SENSE_BAD_SOH_LENGTH = 0x1005012B,
    SENSE_BAD_ROLL = 0x1005012C,
    SENSE_BAD_ATTRIBUTE = 0x10050130,
    SENSE_BAD_STRUCTURED_FIELD = 0x10050111,
    SENSE_UNSUPPORTED = 0x10030101,
    SENSE_BAD_CUA_PARAMETER = 0x10030105,
};

class CDataStream {
public:
    explicit CDataStream(CSession *session);

    CTe5250Ctrl *GetEventTarget() const;

    // Parses the collected record once the end-of-record flag is given.
    void DoReadMessage(int endOfRecord);
    // Parses one complete record (header included) from its own bytes.
    void ProcessRecord(const uint8_t *record, size_t length);

    int SendRecord(uint8_t flags, uint8_t opcode, size_t length, const uint8_t *data);
    void SendNegativeResponse(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
    void SendNegativeResponse(uint32_t sense);
    void ApplyCC1(uint8_t cc1);
    void ApplyCC2(uint8_t cc2);

    // Replies and saved screens.
    void SendInputFields();
    void WriteStructuredField();
    void SaveScreen();
    bool RestoreScreen();
    static size_t EncodeRle(const uint8_t *read, int first, int last, uint8_t *write, size_t count);
    // The decoded length, or -1 for an escape cut short or data that would
    // pass the capacity (nothing is written past it).
    static long DecodeRle(const uint8_t *encoded, size_t count, uint8_t *buffer, size_t capacity);

private:
    bool ProcessData(bool inWrite);
    bool ProcessOrder(uint8_t order);
    bool ProcessCommand();
    bool ProcessSOH();
    bool ProcessRA();
    bool ProcessEA();
    bool ProcessTD();
    bool ProcessSBA();
    bool ProcessIC(bool insertCursor);
    bool ProcessStartOfField();
    bool ProcessWriteError();
    bool ProcessRoll();
    bool ReadAddress(int *position);
    void ClearUnit();
    void ClearFormatTable();
    void NullField(int start, int length);
    size_t Remaining() const;
    const uint8_t *At() const;

    CSession *m_pSession;
};
