/*
 * Plays macros, scripts of one-letter command lines read from a file or from text in memory, and
 * records them. app_macro_playback chooses the source and app_macro_continue runs lines until one
 * waits for a screen or the source ends; app_macro_on_record_end then brings the hash of a new
 * screen, which can resume it. Dialog lines are collected into one program, which app_dialog_step
 * runs as app_macro_on_char_bytes feeds it host bytes. The recorder buffers typed and host data
 * separately and writes out one before adding to the other, which keeps the lines in order. All of
 * this shares the App's MacroState.
 */
#include "session/macro.h"

#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "base/escape.h"
#include "base/trace.h"
#include "server/child_endpoints.h"
#include "session/app.h"
#include "session/app_keys.h"
#include "session/app_settings.h"
#include "session/connection/vel_connection.h"

namespace {

const char kContinue[] = "app_macro_continue";

// A blank line is LINE_OK with an empty string, distinct from LINE_END. Both other results end the
// reading loop, so an overlong line is not skipped but ends the reading of the macro.
enum LineStatus { LINE_END, LINE_OK, LINE_TOO_LONG };

// One line of the file or text, without its end (CR, LF, CR LF or LF CR).
LineStatus read_line(MacroState &m, std::string &line)
{
    line.clear();
    auto next = [&m]() -> int {
        if (m.file)
            return fgetc(m.file);
        if (m.text_pos < m.text.size())
            return static_cast<unsigned char>(m.text[m.text_pos++]);
        return EOF;
    };
    // Call this only right after next has returned a character. At EOF nothing was consumed, and
    // stepping text_pos back would repeat the last character.
    auto unget = [&m](int c) {
        if (m.file)
            ungetc(c, m.file);
        else
            m.text_pos--;
    };
    int c = next();
    if (c == EOF)
        return LINE_END;
    size_t length = 0;
    while (c != EOF && c != '\r' && c != '\n') {
        // Characters beyond the limit are counted but not kept, so the trace can give the full
        // length. 1023 characters still pass, 1024 do not.
        if (length < MACRO_LINE_MAX)
            line += static_cast<char>(c);
        length++;
        c = next();
    }
    if (c == '\r' || c == '\n') {
        int d = next();
        // Only two different end characters form one line end. In "\n\n" the second goes back and
        // yields a blank line.
        if (d != EOF && !((c == '\r' && d == '\n') || (c == '\n' && d == '\r')))
            unget(d);
    }
    if (length > MACRO_LINE_MAX) {
        TracePrintf(TRACE_MACRO | TRACE_ERROR, "%s: Line size (%d) too small to hold line of size (%d)\n",
                    "app_macro_fgets", 1024, static_cast<int>(length));
        return LINE_TOO_LONG;
    }
    return LINE_OK;
}

// Routes a secure key's clear text as typed keys, one per character, with
// nothing of it in any trace.
void route_secret(App *app, const std::string &clear)
{
    VelConnection *conn = app->connection;
    // The marks are counters, not flags, so nested routing does not clear them too early.
    if (conn)
        conn->secretOutput++;
    app->secret_keys++;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(clear.data());
    int length = static_cast<int>(clear.size());
    for (int at = 0; at < length;) {
        int32_t cp = 0;
        int used = Utf8DecodeChar(p + at, length - at, &cp);
        if (used <= 0)
            break;
        // Text that is not UTF-8 goes byte by byte.
        if (cp == UNICODE_REPLACEMENT && !(used == 3 && p[at] == 0xEF && p[at + 1] == 0xBF && p[at + 2] == 0xBD)) {
            // A lone byte 0xE9 that decodes to the replacement character is routed as code 0xE9. A
            // real U+FFFD is recognised by its three bytes EF BF BD and kept.
            cp = p[at];
            used = 1;
        }
        _app_onkey(app, cp, false);
        at += used;
    }
    app->secret_keys--;
    // Routing a key may change the App's connection. The count is taken back only if it is still
    // the one that was raised.
    if (conn && app->connection == conn)
        conn->secretOutput--;
}

// Closes the playback source, m.file; record_file is not touched.
void close_record(MacroState &m)
{
    if (m.file) {
        fclose(m.file);
        m.file = nullptr;
    }
}

// Text after the number is ignored, so the recorder's "13 (?)" reads as 13. No number at all gives
// 0.
int arg_int(const std::string &arg)
{
    return static_cast<int>(strtol(arg.c_str(), nullptr, 10));
}

} // namespace

const char *app_macro_find_file(const char *name)
{
    static char path[MACRO_PATH_MAX + 1];
    // The buffer is emptied even when the call then fails, so an earlier result does not survive
    // any further call.
    path[0] = 0;
    if (!name || !app_plain_file_name(name))
        return nullptr;
    std::string full = app_macros_path();
    if (full.empty())
        return nullptr;
    full += "/";
    full += name;
    // A path that is too long is refused rather than cut, since a cut path could name another
    // file.
    if (full.size() > MACRO_PATH_MAX)
        return nullptr;
    FILE *f = fopen(full.c_str(), "rb");
    if (!f)
        return nullptr;
    fclose(f);
    snprintf(path, sizeof path, "%s", full.c_str());
    return path;
}

// The string is tried as a file name first and taken as macro text only when no such file is
// found.
void app_macro_playback(App *app, const char *s)
{
    if (!app || !s) {
        TracePrintf(TRACE_MACRO | TRACE_ERROR, "%s: Invalid args passed, app = %p string = %p\n",
                    "app_macro_playback", static_cast<void *>(app), static_cast<const void *>(s));
        return;
    }
    MacroState &m = *app->macro;
    if (const char *path = app_macro_find_file(s)) {
        app_macro_stop_playback(app);
        m.file = fopen(path, "rb");
        if (!m.file)
            return;
        m.file_name = path;
        app_macro_will_start_playback(app);
        m.hash.clear();
    } else if (!*s) {
        // With no source set, app_macro_continue below finds nothing to run and clears
        // macro_playing again.
        app_macro_stop_playback(app);
    } else {
        app_macro_stop_playback(app);
        // The text is set after the stop, because stopping wipes m.text.
        m.text = s;
        m.text_pos = 0;
        m.have_text = true;
        app_macro_will_start_playback(app);
        m.hash.clear();
    }
    app->macro_playing = true;
    m.waiting = false;
    m.key_line = true;
    m.have_match = false;
    app_macro_continue(app);
}

// Runs from the current place in the source, at the start and again after each wait. The source
// stays open while waiting, so the next call goes on with the following line.
void app_macro_continue(App *app)
{
    MacroState &m = *app->macro;
    if (!m.file && !m.have_text) {
        TracePrintf(TRACE_MACRO, "%s: Called with no valid macro running\n", "app_macro_fgets");
        app->macro_playing = false;
        m.waiting = false;
        return;
    }
    std::string dialog;
    dialog.reserve(1025);
    bool is_dialog = false;
    std::string line;
    while (!m.waiting) {
        LineStatus status = read_line(m, line);
        if (status != LINE_OK)
            break;
        if (line.empty())
            continue;
        char kind = line[0];
        size_t at = 1;
        // The space after the command letter is optional: "k13" and "k 13" are the same.
        while (at < line.size() && line[at] == ' ')
            at++;
        std::string arg = line.substr(at);
        switch (kind) {
        case 'E':
            // Makes the macro a dialog even if no line adds text to it.
            if (arg_int(arg) != 0)
                is_dialog = true;
            break;
        case 'a': {
            int x = 0, y = 0, used = 0;
            // %n gives the characters read so far, so "5 10 Login:" sets 5 and 10, and used is 5,
            // which leaves "Login:" as the text to match. Without two numbers used stays 0 and the
            // whole argument is the text.
            sscanf(arg.c_str(), "%d %d %n", &x, &y, &used);
            TracePrintf(TRACE_MACRO, "%s: waiting for hash %d\n", kContinue, x);
            m.have_match = true;
            m.match_x = x;
            m.match_y = y;
            m.match_text = arg.substr(static_cast<size_t>(used));
            m.waiting = true;
            break;
        }
        case 'c': {
            int x = 0, y = 0;
            sscanf(arg.c_str(), "%d %d", &x, &y);
            TracePrintf(TRACE_MACRO, "%s: cursor to %d %d\n", kContinue, x, y);
            m.key_line = false;
            app_set_cursor(app, -1, x, y);
            break;
        }
        case 'h':
            m.hash = arg.substr(0, MACRO_HASH_MAX);
            TracePrintf(TRACE_MACRO, "%s: waiting for hash %s\n", kContinue, m.hash.c_str());
            // A hash wait replaces an earlier text match.
            m.have_match = false;
            m.waiting = true;
            break;
        case 'k': {
            int code = arg_int(arg);
            TracePrintf(TRACE_MACRO, "%s: sending key %04x\n", kContinue, static_cast<unsigned>(code));
            m.key_line = false;
            _app_onkey(app, code, false);
            break;
        }
        case 'n': {
            is_dialog = true;
            int count = arg_int(arg);
            // A count of zero or less adds nothing, and a large one stops once the dialog holds
            // MACRO_LINE_MAX characters.
            for (int i = 0; i < count && dialog.size() < MACRO_LINE_MAX; i++)
                dialog += '\x17';
            break;
        }
        case 'p':
        case 'u':
            m.key_line = false;
            // The order of lines matters: after an E, n, t or w line has made this a dialog, only
            // a control byte goes into the program. Before that, the name or password is requested
            // at once.
            if (is_dialog) {
                dialog += kind == 'p' ? '\x10' : '\x15';
            } else if (kind == 'p') {
                TracePrintf(TRACE_MACRO, "%s: sending password\n", kContinue);
                app_macro_get_password(app);
            } else {
                TracePrintf(TRACE_MACRO, "%s: sending username\n", kContinue);
                app_macro_get_username(app);
            }
            break;
        case 's': {
            m.key_line = false;
            TracePrintf(TRACE_MACRO, "%s: sending secure key\n", kContinue);
            // Secure text is routed at once as keys, even within a dialog, and never becomes part
            // of the program. The local copy is wiped whether or not the lookup succeeds.
            std::string clear;
            if (secure_key_lookup(arg, &clear))
                route_secret(app, clear);
            vel_wipe(clear);
            break;
        }
        case 't':
            is_dialog = true;
            dialog += arg;
            break;
        case 'w':
            is_dialog = true;
            // The awaited text is enclosed in two 0x13 bytes: "w login:" followed by "t bob" gives
            // 0x13, "login:", 0x13, "bob".
            dialog += '\x13';
            dialog += arg;
            dialog += '\x13';
            break;
        default:
            break;
        }
        // A key may have stopped the macro (a procedure, a new macro).
        if (!m.file && !m.have_text)
            break;
    }
    // The dialog starts only now, when its lines have been gathered. This first step passes byte 0
    // in place of host output; a result other than 0 leaves playback on, and later host bytes
    // carry the dialog further.
    if (is_dialog) {
        app_dialog_start(app, dialog);
        vel_wipe(dialog);
        m.host_data.clear();
        if (app_dialog_step(app, 0) == 0)
            app_macro_stop_playback(app);
    } else if (!m.waiting) {
        TracePrintf(TRACE_MACRO, "%s: macro playback done\n", kContinue);
        app_macro_stop_playback(app);
    }
}

// A hash that differs changes nothing, so the macro goes on waiting for a later screen.
void app_macro_playback_continue_with_hash(App *app, const char *hash)
{
    MacroState &m = *app->macro;
    if (!m.file && !m.have_text) {
        app->macro_playing = false;
        m.waiting = false;
        return;
    }
    if (!hash)
        return;
    if (!m.hash.empty()) {
        TracePrintf(TRACE_MACRO, "%s: Received screenhash of %s (looking for %s)\n",
                    "app_macro_playback_continue_with_hash", hash, m.hash.c_str());
        if (m.hash == hash) {
            // waiting has to be cleared before the call, or the loop in app_macro_continue would
            // not read a line. Clearing the hash lets a later "a" line reach the text match below.
            m.waiting = false;
            m.hash.clear();
            app_macro_continue(app);
        }
    } else if (m.have_match) {
        app_macro_match_string(app);
    }
}

// May be called when nothing plays: it then only resets state and reports no finish. A source is
// marked as gone before its finish hook runs.
void app_macro_stop_playback(App *app)
{
    MacroState &m = *app->macro;
    if (m.file) {
        close_record(m);
        app_macro_did_finish_playback(app);
    }
    m.file_name.clear();
    if (m.have_text) {
        // clear alone would leave the characters in the string's memory, so the text is wiped
        // first. The same goes for program and pending.
        vel_wipe(m.text);
        m.text.clear();
        m.have_text = false;
        app_macro_did_finish_playback(app);
    }
    m.text_pos = 0;
    vel_wipe(m.program);
    m.program.clear();
    vel_wipe(m.pending);
    m.pending.clear();
    m.state = DIALOG_RUN;
    m.engine_dialog = false;
    app->macro_playing = false;
    m.waiting = false;
}

// ---- pump hooks ----

void app_macro_on_record_end(App *app)
{
    if (app->macro_recording) {
        // The hash is not written yet; the next recorded key writes it ahead of itself.
        app->macro->screen_arrived = true;
        return;
    }
    if (!app->macro_playing && !app->autologin)
        return;
    if (app->autologin) {
        // Cleared before playback starts, so that the login macro starts once.
        app->autologin = false;
        app_macro_playback(app, app->autologin_macro.c_str());
    }
    // A macro just started gets the hash of the current screen at once, so one that begins by
    // waiting for this very screen goes straight on.
    app_macro_playback_continue_with_hash(app, app_get_screen_hash(app));
}

void app_macro_on_char_bytes(App *app, const uint8_t *bytes, int n)
{
    if (app->macro_recording) {
        app_macro_add_data(app, bytes, static_cast<size_t>(n));
    } else if (app->autologin) {
        app->autologin = false;
        app_macro_playback(app, app->autologin_macro.c_str());
    }
    // The bytes that set off the login macro are also stepped through, so its dialog sees the
    // first prompt. macro_playing is checked for each byte because a step may end the macro. A
    // result other than 0 or 1 leaves the rest of the bytes unstepped but playback on.
    for (int i = 0; i < n && app->macro_playing; i++) {
        int r = app_dialog_step(app, bytes[i]);
        if (r == 1)
            continue;
        if (r == 0)
            app_macro_stop_playback(app);
        break;
    }
}

// ---- recorder ----

namespace {
void grow_and_append(std::string &buffer, const uint8_t *bytes, size_t length, const char *fn)
{
    TracePrintf(TRACE_MACRO, "%s: Adding %d bytes\n", fn, static_cast<int>(length));
    if (buffer.size() + length > buffer.capacity()) {
        size_t from = buffer.capacity();
        // Grows by at least 8192 bytes: a full buffer of 8192 that gets 10 more is enlarged to
        // 16384.
        size_t to = buffer.capacity() + std::max<size_t>(8192, length);
        TracePrintf(TRACE_MACRO, "  (realloc from %d to %d)\n", static_cast<int>(from), static_cast<int>(to));
        buffer.reserve(to);
    }
    buffer.append(reinterpret_cast<const char *>(bytes), length);
}

// The flag alone is not enough: without an open record_file the recorder functions do nothing.
bool recording(App *app)
{
    return app && app->macro_recording && app->macro->record_file;
}

void write_escaped_line(App *app, char kind, const std::string &text, const char *fn, const char *label)
{
    // A text of 251 bytes is still written; a longer one gives no line.
    if (text.size() > 251)
        return;
    char escaped[ESCAPE_OUT_SIZE];
    EscapeText(escaped, text.c_str(), ESCAPE_ENCODE_QUOTED);
    TracePrintf(TRACE_MACRO, "%s: %s [%s]\n", fn, label, escaped);
    fprintf(app->macro->record_file, "%c %s\n", kind, escaped);
}
} // namespace

void app_macro_add_send_data(App *app, const uint8_t *bytes, size_t length)
{
    if (!recording(app))
        return;
    // Host output collected so far is written as a wait line first, so that on playback the prompt
    // comes before its answer.
    app_macro_add_dialog_from_data(app);
    grow_and_append(app->macro->typed, bytes, length, "app_macro_add_send_data");
}

// Echo is recognised by comparing the bytes with the end of what was typed: after "bob", a "b" or
// "bob" from the host is dropped. Other output first writes the typed text as a send line.
void app_macro_add_data(App *app, const uint8_t *bytes, size_t length)
{
    if (!recording(app))
        return;
    MacroState &m = *app->macro;
    // The host's echo of what was typed is not host output.
    if (length <= m.typed.size() && m.typed.compare(m.typed.size() - length, length,
                                                    reinterpret_cast<const char *>(bytes), length) == 0)
        return;
    app_macro_add_dialog_send_from_data(app);
    grow_and_append(m.host_data, bytes, length, "app_macro_add_data");
}

void app_macro_add_screenhash(App *app)
{
    if (!recording(app))
        return;
    const char *hash = app_get_screen_hash(app);
    TracePrintf(TRACE_MACRO, "%s: adding screenhash %s\n", "app_macro_add_screenhash", hash);
    fprintf(app->macro->record_file, "h %s\n", hash);
    app->macro->screen_arrived = false;
}

void app_macro_add_key(App *app, int code)
{
    if (!recording(app))
        return;
    // The hash line goes before the key, so playback waits for the screen on which the key was
    // pressed. In character mode it is still written, but the key is not.
    if (app->macro->screen_arrived)
        app_macro_add_screenhash(app);
    if (app->mode == APP_MODE_CHAR)
        return;
    TracePrintf(TRACE_MACRO, "%s: adding key %04x\n", "app_macro_add_key", static_cast<unsigned>(code));
    // The character in brackets is for readers only: code 65 gives "k 65 (A)", code 13 gives "k 13
    // (?)", and playback uses the number.
    int c = code < 256 && code >= 32 && code < 127 ? code : '?';
    fprintf(app->macro->record_file, "k %d (%c)\n", code, c);
}

void app_macro_add_cursor(App *app, int col, int row)
{
    if (recording(app))
        fprintf(app->macro->record_file, "c %d %d\n", col, row);
}

void app_macro_add_dialog_waitstr(App *app, const std::string &text)
{
    if (recording(app))
        write_escaped_line(app, 'w', text, "app_macro_add_dialog_waitstr", "WAIT");
}

void app_macro_add_dialog_send_data(App *app, const std::string &text)
{
    if (recording(app))
        write_escaped_line(app, 't', text, "app_macro_add_dialog_send_data", "SEND");
}

void app_macro_add_dialog_send_from_data(App *app)
{
    if (!recording(app))
        return;
    MacroState &m = *app->macro;
    TracePrintf(TRACE_MACRO, "%s: length = %d\n", "app_macro_add_dialog_send_from_data",
                static_cast<int>(m.typed.size()));
    if (m.typed.empty())
        return;
    app_macro_add_dialog_send_data(app, m.typed);
    // From here on, the echo test in app_macro_add_data compares only with what is typed next.
    m.typed.clear();
}

// Turns the collected host output into one wait line and empties the buffer. Up to 9 bytes are
// used whole; of longer output only a tail is kept.
void app_macro_add_dialog_from_data(App *app)
{
    if (!recording(app))
        return;
    MacroState &m = *app->macro;
    const std::string &d = m.host_data;
    TracePrintf(TRACE_MACRO, "%s: length = %d\n", "app_macro_add_dialog_from_data", static_cast<int>(d.size()));
    if (d.empty())
        return;
    std::string wait;
    if (d.size() <= 9) {
        wait = d;
    } else {
        // The shortest tail that occurs nowhere earlier identifies the prompt.
        for (size_t len = 5; len <= d.size() && wait.empty(); len++) {
            std::string tail = d.substr(d.size() - len);
            TraceHexDump(TRACE_MACRO, "Now comparing ", tail.data(), tail.size());
            // find returns the first occurrence, so equality means the tail appears nowhere
            // earlier. In "login: x login: " the tails of 5 to 7 bytes also occur near the start,
            // so the 8 bytes " login: " are chosen.
            if (d.find(tail) == d.size() - len)
                wait = tail;
        }
        if (wait.empty())
            wait = d.substr(d.size() - 5);
    }
    app_macro_add_dialog_waitstr(app, wait);
    m.host_data.clear();
}

// Drops both buffers without writing them to the record.
void app_macro_clear_data(App *app)
{
    if (!app)
        return;
    app->macro->typed.clear();
    app->macro->host_data.clear();
}

void app_macro_append_text(std::string &text, const std::string &addition)
{
    // The extra 1024 bytes let many small additions follow without another reallocation.
    if (text.size() + addition.size() + 1 > text.capacity())
        text.reserve(text.capacity() + addition.size() + 1024);
    text += addition;
}
