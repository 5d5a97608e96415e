/*
 * Supplies the behaviour shared by the host connections: formatted tracing and user prompts,
 * settings, terminal-type names, and the choice of the concrete class. LoadSettings fills the
 * fields that _PtySizeChanging and TerminalTypeName later read, so it has to run before either
 * gives configured results. The message and prompt methods expand their arguments through one
 * bounded formatter, and those that open a view dialog hold prompting true until it returns. The
 * remaining virtuals are neutral defaults for derived classes to override.
 */
#include "session/connection/vel_connection.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include <openssl/crypto.h>

#include "base/ini_settings.h"
#include "base/trace.h"
#include "session/connection/ssh_connection.h"
#include "session/connection/telnet_connection.h"
#include "session/view.h"

// Indexed directly by emulation number, so the order is fixed: 12 is VT220, slots 22 to 27 have no
// name, and 30 is the last.
const char *const TerminalTypeNames[TERMINAL_TYPE_NAME_COUNT] = {
    "ADM1",   "ANSI",    "AT386", "IBM3101", "PCTERM",  "ANSI",       "TTY",     "TV912",
    "TV925",  "TV950",   "VT100", "linux",   "VT220",   "VT220-7",    "VT320",   "VT320-7",
    "VT420",  "WY50",    "WY60",  "WY60-25", "IBM3151", "IBM3151-25", nullptr,   nullptr,
    nullptr,  nullptr,   nullptr, nullptr,   "viewpoint", "wycol",    "xterm-color",
};

namespace {
constexpr size_t kFormatArea = 1024;

// Text beyond 1023 characters is cut off. The va_list is used up here, so each caller formats once
// and then calls va_end itself.
std::string format_text(const char *format, va_list ap)
{
    char buf[kFormatArea];
    vsnprintf(buf, sizeof buf, format, ap);
    return buf;
}
} // namespace

// The bytes are overwritten before clear, which by itself only resets the length. OPENSSL_cleanse
// is used because a plain memset may be optimised away.
void vel_wipe(std::string &text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

VelConnection::VelConnection() = default;

VelConnection::~VelConnection()
{
    vel_wipe(password);
}

// A fixed size counts only when both values are non-zero; it then replaces the caller's r and c
// through the references. With 43 by 132 fixed, a request for 24 by 80 leaves here as 43 by 132.
// On a false return the arguments and the stored rows and cols stay untouched.
bool VelConnection::_PtySizeChanging(int &r, int &c)
{
    static const char *fn = "VelConnection::_PtySizeChanging";
    TracePrintf(0x4002, "%s: rows = %d cols = %d\n", fn, r, c);
    if (connNoPtySizing) {
        TracePrintf(0x4002, "%s: noPtySizing set, returning false.\n", fn);
        return false;
    }
    if (connFixedRows != 0 && connFixedCols != 0) {
        r = connFixedRows;
        c = connFixedCols;
        TracePrintf(0x4002, "%s: fixed rows = %d cols = %d\n", fn, r, c);
    }
    rows = r;
    cols = c;
    return true;
}

void VelConnection::Log(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string t = format_text(format, ap);
    va_end(ap);
    // The finished text is passed as an argument, not as the format, so a percent sign in it is
    // not interpreted a second time.
    TracePrintf(TRACE_CONN, "%s", t.c_str());
}

void VelConnection::Error(bool fatal, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string t = format_text(format, ap);
    va_end(ap);
    prompting = true;
    TracePrintf(TRACE_CONN, "%s ERROR: %s\n", fatal ? "FATAL" : "", t.c_str());
    view_error_box(view, fatal, t.c_str());
    prompting = false;
}

// On anything but an accepted entry, out is emptied and cancelled is set, so a caller can tell an
// empty answer from a refusal only by cancelled.
void VelConnection::AskEntry(std::string &out, const char *title, bool hidden, const char *saveLabel,
                             const char *format, ...)
{
    (void)saveLabel;
    va_list ap;
    va_start(ap, format);
    std::string t = format_text(format, ap);
    va_end(ap);
    cancelled = false;
    saveTicked = false;
    prompting = true;
    int flags = 0;
    std::string answer;
    bool got = view_prompt_entry(view, title, hidden, t.c_str(), &answer, &flags);
    if (got && flags != 0) {
        out = answer;
        // Bit 1 of flags carries the save choice: flags 1 accepts the entry without saving, 3
        // accepts it with saveTicked set.
        saveTicked = (flags & 2) != 0;
    } else {
        out.clear();
        cancelled = true;
    }
    // The answer may be a password, so the local copy is wiped whether or not it was accepted.
    vel_wipe(answer);
    prompting = false;
}

bool VelConnection::AskYesNo(const char *title, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string t = format_text(format, ap);
    va_end(ap);
    prompting = true;
    int answer = view_prompt_yes_no(view, title, t.c_str());
    prompting = false;
    return answer != 0;
}

const char *VelConnection::GetTag()
{
    return "velconn1";
}

int VelConnection::ConnectWithSocket(int)
{
    return 0;
}

int VelConnection::ContinueConnection()
{
    return 0;
}

int VelConnection::SendChar(uint8_t c)
{
    return Write(&c, 1);
}

int VelConnection::WriteRaw(const uint8_t *data, int length)
{
    return Write(data, length);
}

void VelConnection::LoadSettings(IniSettings *s)
{
    // The pointer is kept, not a copy of the settings. With null, the other fields keep their
    // earlier values.
    settings = s;
    if (!s)
        return;
    user = s->GetStdString("user");
    node = s->GetStdString("node");
    port = s->GetIntDefault("port", 0);
    lines = s->GetIntDefault("lines", 0);
    col = s->GetIntDefault("col", 0);
    connFixedRows = s->GetIntDefault("connFixedRows", 0);
    connFixedCols = s->GetIntDefault("connFixedCols", 0);
    // Makes lines and col agree with the size that _PtySizeChanging will announce.
    if (connFixedRows != 0 && connFixedCols != 0) {
        lines = connFixedRows;
        col = connFixedCols;
    }
    connNoPtySizing = s->GetBoolDefault("connNoPtySizing", false);
    emulate = s->GetIntDefault("emulate", 0);
    teltermtype = s->GetStdString("teltermtype");
    language = s->GetStdString("language");
}

bool VelConnection::IsConnected()
{
    return false;
}

bool VelConnection::IsReady()
{
    return true;
}

void VelConnection::Unused(void *) {}

int VelConnection::Pending()
{
    return 0;
}

// A configured teltermtype wins and keeps its case; table names are lowered, so emulation 12 gives
// "vt220". Numbers out of range and empty slots give "unknown".
std::string VelConnection::TerminalTypeName()
{
    if (!teltermtype.empty())
        return teltermtype;
    if (emulate < 0 || emulate >= TERMINAL_TYPE_NAME_COUNT || !TerminalTypeNames[emulate])
        return "unknown";
    std::string name = TerminalTypeNames[emulate];
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char &ch : name)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return name;
}

bool VelConnection::KeepAliveTick()
{
    return false;
}

// Every value except COMMTYPE_SSH yields the telnet class, so plain telnet and both TLS variants
// share it. The caller owns the returned object.
VelConnection *vel_connection_new(int commtype)
{
    if (commtype == COMMTYPE_SSH)
        return new VelSSHConnection();
    return new VelTelnetConnection();
}
