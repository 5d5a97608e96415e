/*
 * Drives a CTe5250Ctrl without a real window: host records go in through OnHostData, and what the
 * control sends collects in m_host until a test takes it. Screen contents can be read from the
 * display or from the session's buffer. The free functions build records and print bytes.
 */
#include "lib/ite/te5250/te5250_fixture.h"

#include <cstdio>

#include "lib/ite/block_display.h"

namespace {
// Any non-null value: the placeholder names no window.
void *const kPlaceholder = reinterpret_cast<void *>(uintptr_t(0x5250));
}  // namespace

Te5250Harness::Te5250Harness() : m_ctrl(std::make_unique<CTe5250Ctrl>()) {
    // The handle and host must be in place before OnCreate runs.
    m_ctrl->m_hWnd = kPlaceholder;
    m_ctrl->m_pTE->host = &m_host;
    m_ctrl->OnCreate();
}

Te5250Harness::~Te5250Harness() {
    m_ctrl->OnDestroy();
}

void Te5250Harness::Record(const Bytes &record) { m_ctrl->OnHostData(record.data(), record.size(), true); }

void Te5250Harness::PutGet(const Bytes &data, uint8_t opcode) { Record(WithHeader(data, opcode)); }

std::vector<Bytes> Te5250Harness::TakeSent() {
    std::vector<Bytes> out;
    for (auto &s : m_host.sends) out.push_back(s.bytes);
    // Clearing makes each call return only what was sent since the previous one.
    m_host.sends.clear();
    return out;
}

std::string Te5250Harness::DisplayText(int row, int column, int count) {
    std::string s;
    BlockTE *lpte = te();
    const int line = lpte->rows - row;
    for (int c = column - 1; c < column - 1 + count; ++c) s.push_back(static_cast<char>(BlockCellChar(lpte, line, c)));
    return s;
}

uint8_t Te5250Harness::Byte(int row, int column) {
    return session().ScreenBuffer()[session().Position(column, row)];
}

Bytes WithHeader(const Bytes &data, uint8_t opcode, uint8_t flags) {
    // The length counts the ten header bytes too, high byte first: 3 data bytes give 00 0D.
    const size_t n = data.size() + 10;
    Bytes r = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x12, 0xA0, 0, 0, 4, flags, 0, opcode};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

std::string Hex(const Bytes &bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}
