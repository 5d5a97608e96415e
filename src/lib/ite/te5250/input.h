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

    // 1 when the key was taken; 0 without a screen or in an unknown state.
    int ProcessKey(int key);
    void SetCursorPosition(int column, int row);
    void RedrawField(const FieldRecord *field);
    int DbcsStart(int position);
    void OperatorError(char d1, char d2, char d3, char d4);
    void DoAidKey(int key);
    void DoDataKey(int key);
    void DoFieldExits(int key);
    void DoDelete();
    void DoErrorReset();
    static void RightAdjust(uint8_t *buffer, uint16_t ffw, int first, int last, uint8_t fill);

    static uint8_t TnKeyToAID(int key);
    static bool IsAidKey(int key);

private:
    int KeyUnlocked(int key);
    int KeySysReq(int key);
    int KeyOperatorError(int key);
    void StartSysReq();
    void EndSysReq();
    bool MandatoryFillRefused(int newPos);
    void MoveTo(int pos, int direction);
    void AfterMove();
    void FieldExitAdvance(FieldRecord *field);
    void NextField(int from);
    FieldRecord *CurrentField();
    void Error(int code);

    CSession *m_pSession;
    CDataStream *m_pDataStream;
    CTe5250Ctrl *m_pEventTarget;
    // The last data key filled a field that keeps the cursor on its last position.
    bool m_atFieldEnd = false;
};
