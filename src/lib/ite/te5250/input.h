// The 5250 keyboard: one KeyCode at a time, acting on the session by its
// keyboard state with the 5250 field rules.
#pragma once
#include <cstdint>

class CSession;
class CDataStream;
class CTe5250Ctrl;
struct FieldRecord;

class CInput {
public:
    CInput(CSession *session, CDataStream *dataStream);

    CTe5250Ctrl *GetEventTarget() const { return m_pEventTarget; }

    int ProcessKey(int key);
    void SetCursorPosition(int column, int row);
    void RedrawField(const FieldRecord *field);
    int DbcsStart(int position);
    static uint8_t TnKeyToAID(int key);
    static bool IsAidKey(int key);

private:
    CSession *m_pSession;
    CDataStream *m_pDataStream;
    CTe5250Ctrl *m_pEventTarget;
};
