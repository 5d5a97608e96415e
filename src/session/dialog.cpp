// The login dialog engine: a program of text and control bytes, stepped by
// each byte the host sends.
#include <openssl/crypto.h>

#include <cstring>

#include "base/error.h"
#include "base/escape.h"
#include "base/trace.h"
#include "lib/ite/charte.h"
#include "session/app.h"
#include "session/connection/vel_connection.h"
#include "session/macro.h"
#include "session/view.h"

namespace {

// Opcodes share the byte range with the text to send. The gaps matter: 9, 10 and 13 are not
// opcodes, so tab, line feed and carriage return can stand in a program as plain text.
enum DialogOp : uint8_t {
    OP_END = 0,
    OP_FLUSH = 2,
    OP_SESSION = 3,
    OP_PASSWORD = 5,
    OP_FLUSH2 = 6,
    OP_STORED = 8,
    OP_LITERAL = 11,
    OP_LABEL = 12,
    OP_NOP = 14,
    OP_ASK_PASSWORD = 16,
    OP_RETURN = 18,
    OP_WAIT = 19,
    OP_TIMEOUT = 20,
    OP_ASK_USER = 21,
    OP_WAIT_EVENT = 23,
    OP_ZERO = 26,
};

bool is_op(uint8_t b)
{
    switch (b) {
    case OP_END: case OP_FLUSH: case OP_SESSION: case OP_PASSWORD: case OP_FLUSH2: case OP_STORED:
    case OP_LITERAL: case OP_LABEL: case OP_NOP: case OP_ASK_PASSWORD: case OP_RETURN: case OP_WAIT:
    case OP_TIMEOUT: case OP_ASK_USER: case OP_WAIT_EVENT: case OP_ZERO:
        return true;
    default:
        return false;
    }
}

// Reading past the end yields 0, which equals OP_END, so a program without a final zero byte still
// stops, and look-ahead needs no bounds check.
uint8_t at(const MacroState &m, size_t p)
{
    return p < m.program.size() ? static_cast<uint8_t>(m.program[p]) : 0;
}

bool is_digit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Where the pending text can be cut without splitting an escape.
size_t escape_boundary(const std::string &text)
{
    // last trails cursor by one item, so it marks where the item just parsed began. For the text
    // ab\x4 the result is 2, keeping the unfinished escape back for the next chunk. A complete
    // escape at the very end is held back as well.
    const char *start = text.c_str();
    const char *cursor = start;
    const char *last = start;
    while (*cursor) {
        last = cursor;
        if (ParseEscapeChar(&cursor) < 0)
            return static_cast<size_t>(last - start);
    }
    // The last item may be an escape cut short ("\x4" of "\x41").
    if (*last == '\\' || *last == '^')
        return static_cast<size_t>(last - start);
    return text.size();
}

void send_pending(App *app, const std::string &text)
{
    if (text.empty())
        return;
    TraceHexDump(TRACE_MACRO, "app_dialog_chkout", text.data(), text.size());
    // Decoding goes into a separate buffer so that nothing is sent until the whole chunk has
    // parsed.
    std::string out;
    const char *cursor = text.c_str();
    const char *end = cursor + text.size();
    while (cursor < end) {
        // A raw zero byte (opcode 26) is text too.
        if (*cursor == 0) {
            out += '\0';
            cursor++;
            continue;
        }
        int c = ParseEscapeChar(&cursor);
        if (c < 0) {
            out.clear();  // a broken escape drops the chunk
            break;
        }
        out += static_cast<char>(c);
    }
    app_send_data(app, reinterpret_cast<const uint8_t *>(out.data()), out.size());
}

// When the buffer is full, the part before the last escape is sent and the rest stays, so an
// escape that straddles the limit is still decoded whole.
void append_pending(App *app, char c)
{
    MacroState &m = *app->macro;
    if (m.pending.size() >= DIALOG_PENDING_MAX) {
        size_t cut = escape_boundary(m.pending);
        // A cut of 0 would send nothing and let the buffer grow past its limit, so the whole text
        // goes out instead.
        if (cut == 0)
            cut = m.pending.size();
        send_pending(app, m.pending.substr(0, cut));
        m.pending.erase(0, cut);
    }
    m.pending += c;
}

// Up to two digits after the opcode at pos; pos ends on the last one read.
int read_digits(const MacroState &m, size_t &pos, bool *any)
{
    int value = 0;
    *any = false;
    // At most two digits are taken: for opcode 20 followed by "120" the value is 12, pos rests on
    // the "2", and the "0" is later treated as text. With no digit, pos does not move.
    for (int i = 0; i < 2 && is_digit(at(m, pos + 1)); i++) {
        pos++;
        value = value * 10 + (at(m, pos) - '0');
        *any = true;
    }
    return value;
}

// Writes straight to the connection instead of through send_pending, which would dump the bytes to
// the trace. The raised secretOutput makes the trace record only a length; being a counter, it can
// nest. Without a connection the secret is dropped.
void write_secret(App *app, const char *text, size_t length)
{
    if (!app_is_connected(app) || length == 0)
        return;
    VelConnection *conn = app->connection;
    conn->secretOutput++;
    conn->Write(reinterpret_cast<const uint8_t *>(text), static_cast<int>(length));
    conn->secretOutput--;
}

// Opcode 5: the stored password between two 5 bytes. False when the
// closing 5 is missing.
bool send_password(App *app)
{
    MacroState &m = *app->macro;
    // The search starts after the opening 5, on which pos still stands.
    size_t close = m.program.find(static_cast<char>(OP_PASSWORD), m.pos + 1);
    if (close == std::string::npos) {
        OutError(ERR_DIALOG_STRING);
        return false;
    }
    std::string stored = m.program.substr(m.pos + 1, close - m.pos - 1);
    char clear[388];
    int n = -1;
    // Longer text never reaches the unscrambler; n stays -1 and is reported like a failed
    // unscramble. Either error still lets the program go on after the closing 5.
    if (stored.size() <= 387)
        n = MacroPasswordUnscramble(stored.c_str(), clear, static_cast<int>(stored.size()));
    if (n < 0)
        OutError(ERR_MACRO_PASSWORD);
    else
        write_secret(app, clear, static_cast<size_t>(n));
    OPENSSL_cleanse(clear, sizeof clear);
    vel_wipe(stored);
    m.pending.clear();
    m.pos = close + 1;
    return true;
}

} // namespace

// Resets all run state and drops unsent pending text; app_dialog_step then does the work. The
// program argument must not refer to m.program itself, since that is wiped before the copy is
// made. The wipe is there because a program can carry a stored password.
void app_dialog_start(App *app, const std::string &program)
{
    MacroState &m = *app->macro;
    vel_wipe(m.program);
    m.program = program;
    m.pos = 0;
    m.wait_timeout = 60;
    m.label = -1;
    m.matched = 0;
    m.state = DIALOG_RUN;
    m.timed_out = false;
    m.pending.clear();
    m.match.clear();
    m.wait_deadline_set = false;
    // This 60-second limit for the whole program is separate from wait_timeout and is tested only
    // after a wait has matched.
    m.program_deadline = view_get_tick() + 60000;
    m.engine_dialog = true;
}

void app_dialog_chkout(App *app)
{
    MacroState &m = *app->macro;
    if (m.pending.empty())
        return;
    send_pending(app, m.pending);
    m.pending.clear();
}

// Matches host bytes as a stream: m.match holds the tail that could still begin an alternative.
// Null alternatives or a count of 0 just reset that tail. On success m.matched is the index of the
// alternative found, the lowest one if two are equal.
bool app_dialog_match(App *app, int byte, const std::string *alternatives, int count)
{
    MacroState &m = *app->macro;
    if (!alternatives || count <= 0) {
        m.match.clear();
        m.matched = 0;
        return false;
    }
    // With seven-bit reception the top bit is dropped, so 0xC1 compares as "A".
    if (app->char_te && app->char_te->sevenBitReceive)
        byte &= 0x7F;
    byte &= 0xFF;
    if (byte == 0)
        return false;
    char in[2] = {static_cast<char>(byte), 0};
    char escaped[ESCAPE_OUT_SIZE];
    // Comparison is done on escaped text, so an alternative must spell a control byte the way
    // EscapeText writes it.
    EscapeText(escaped, in, ESCAPE_ENCODE_QUOTED);
    m.match += escaped;
    // Drops leading characters until the tail is again a prefix. For "aab" and the input "aaab",
    // the third "a" makes "aaa", which shrinks to "aa", and the "b" then completes the match. An
    // empty alternative never matches.
    while (!m.match.empty()) {
        bool prefix = false;
        for (int i = 0; i < count; i++) {
            const std::string &alt = alternatives[i];
            TracePrintf(TRACE_DIALOG, "Comparing [%s] with [%s]\n", alt.c_str(), m.match.c_str());
            if (alt == m.match) {
                m.matched = i;
                m.match.clear();
                TracePrintf(TRACE_DIALOG, "** Found %s\n", alt.c_str());
                return true;
            }
            if (alt.compare(0, m.match.size(), m.match) == 0)
                prefix = true;
        }
        if (prefix)
            return false;
        m.match.erase(0, 1);
    }
    return false;
}

// For the bytes 19, "o", "k", 19 at pos 0, the alternative is "ok", alternative_end is 3 and the
// result is 4. Without a closing 19 the rest of the program is the alternative, and both positions
// equal the program size.
size_t app_dialog_parse_alternative(App *app, size_t pos, int index)
{
    MacroState &m = *app->macro;
    size_t from = pos + 1;
    size_t close = m.program.find(static_cast<char>(OP_WAIT), from);
    if (close == std::string::npos)
        close = m.program.size();
    m.alternative = m.program.substr(from, close - from);
    m.matched = index;
    m.alternative_end = close;
    return close < m.program.size() ? close + 1 : close;
}

// Runs the program until it must wait or ends. A byte of -1 stands for a timer call, 0 for no
// input. The result is 1 while waiting, 0 at the end or when a stored password has no closing 5,
// and 2 for an expired deadline, an empty program or no char_te; OP_RETURN can supply its own
// value.
int app_dialog_step(App *app, int byte)
{
    if (!app || !app->char_te)
        return 2;
    MacroState &m = *app->macro;
    for (;;) {
        switch (m.state) {
        case DIALOG_RUN: {
            if (m.program.empty())
                return 2;
            uint8_t op = at(m, m.pos);
            if (!is_op(op)) {
                append_pending(app, static_cast<char>(op));
                m.pos++;
                continue;
            }
            switch (op) {
            case OP_END:
                app_dialog_chkout(app);
                return 0;
            case OP_FLUSH:
            case OP_FLUSH2:
            case OP_STORED:
                app_dialog_chkout(app);
                m.pos++;
                break;
            case OP_SESSION:
                app_dialog_chkout(app);
                app_send_data(app, reinterpret_cast<const uint8_t *>("0"), 1);
                m.pos++;
                break;
            case OP_PASSWORD:
                // Earlier text has to leave first, both to keep the order on the line and because
                // send_password clears the pending buffer.
                app_dialog_chkout(app);
                if (!send_password(app))
                    return 0;
                break;
            case OP_LITERAL:
                if (m.pos + 1 < m.program.size()) {
                    // Takes the next byte without the opcode test, so 11 followed by 5 queues a
                    // byte 5. Escapes are still decoded on sending, so a backslash keeps its
                    // meaning there.
                    append_pending(app, m.program[m.pos + 1]);
                    m.pos += 2;
                } else {
                    m.pos++;
                }
                break;
            case OP_LABEL: {
                bool any = false;
                // The digits are only stepped over; their value is not kept. A later label
                // replaces an earlier one, and -1 means none was passed.
                read_digits(m, m.pos, &any);
                m.label = static_cast<long>(m.pos);
                m.pos++;
                break;
            }
            case OP_NOP:
                m.pos++;
                break;
            case OP_ASK_PASSWORD:
            case OP_ASK_USER:
                app_dialog_chkout(app);
                // The asking state makes a step call that arrives while the prompt is open return
                // 1 without touching the program.
                m.state = DIALOG_ASKING;
                if (op == OP_ASK_PASSWORD)
                    app_macro_get_password(app);
                else
                    app_macro_get_username(app);
                m.state = DIALOG_RUN;
                app_send_data(app, reinterpret_cast<const uint8_t *>("\r"), 1);
                m.pos++;
                break;
            case OP_RETURN: {
                app_dialog_chkout(app);
                int result = 1;
                // Two optional characters follow: the first sets m.matched, the second the result.
                // So 18, "2", "0" gives matched 2 and returns 0, while a bare 18 returns 1.
                if (at(m, m.pos + 1)) {
                    m.pos++;
                    m.matched = at(m, m.pos) - '0';
                    if (at(m, m.pos + 1)) {
                        m.pos++;
                        result = at(m, m.pos) - '0';
                    }
                }
                return result;
            }
            case OP_WAIT:
                // Pending text must go out before the wait, or the host would never see the input
                // it is expected to answer.
                app_dialog_chkout(app);
                app_dialog_parse_alternative(app, m.pos, 0);
                // Called only for its reset, so leftovers from an earlier wait cannot take part in
                // this match.
                app_dialog_match(app, 0, nullptr, 0);
                app_dialog_schedule_timeout(app);
                // A wait_timeout of 0 means no deadline. The loop goes on into the wait state at
                // once with the byte of this same call.
                m.wait_deadline_set = m.wait_timeout != 0;
                m.wait_deadline = view_get_tick() + static_cast<uint32_t>(m.wait_timeout) * 1000u;
                m.state = DIALOG_WAIT_TEXT;
                break;
            case OP_TIMEOUT: {
                bool any = false;
                int t = read_digits(m, m.pos, &any);
                // Without digits the current timeout stays; an explicit 0 switches the deadline
                // off.
                if (any)
                    m.wait_timeout = t;
                m.pos++;
                break;
            }
            case OP_WAIT_EVENT:
                app_dialog_chkout(app);
                m.state = DIALOG_WAIT_TIMEOUT;
                app_dialog_schedule_timeout(app);
                // pos moves on before returning, so that the timer call that ends the wait resumes
                // at the next opcode.
                m.pos++;
                return 1;
            case OP_ZERO:
                // A zero byte in the program itself would read as OP_END, so this opcode is the
                // way to queue one.
                append_pending(app, '\0');
                m.pos++;
                break;
            }
            continue;
        }
        case DIALOG_WAIT_TEXT:
            if (byte <= 0 && byte != -1)
                return 1;
            // Checked before matching, so a byte arriving after the deadline ends the wait even if
            // it would complete the text. The signed difference stays right when the tick count
            // wraps: a tick of 0xFFFFFFF0 against a deadline of 0x10 gives -32, not yet expired.
            if (m.wait_deadline_set && static_cast<int32_t>(view_get_tick() - m.wait_deadline) > 0) {
                if (m.label >= 0)
                    m.pos = static_cast<size_t>(m.label);
                return 2;
            }
            if (byte == -1) {
                // The timer fired before the deadline, so it is armed again to keep the wait from
                // hanging on a silent host.
                app_dialog_schedule_timeout(app);
                return 1;
            }
            if (!app_dialog_match(app, byte, &m.alternative, 1))
                return 1;
            m.state = DIALOG_MATCHED;
            continue;
        case DIALOG_WAIT_TIMEOUT:
            // Host bytes are ignored here; only a timer call resumes the program.
            if (byte != -1)
                return 1;
            m.state = DIALOG_RUN;
            continue;
        case DIALOG_MATCHED:
            // Steps over the closing 19, which would otherwise be run as the start of a new wait;
            // if it was missing, pos stays at the program end.
            m.pos = m.alternative_end < m.program.size() ? m.alternative_end + 1 : m.alternative_end;
            if (static_cast<int32_t>(view_get_tick() - m.program_deadline) > 0) {
                m.timed_out = true;
                return 2;
            }
            m.state = DIALOG_RUN;
            continue;
        default:
            return 1;
        }
    }
}
