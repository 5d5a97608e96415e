// Real hosts on loopback for the session tests: a telnet host (telnetd
// under socat, running a fixture script instead of a login) and the 3270
// console of a Hercules emulator.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

#include "support/subprocess.h"

struct App;
struct event_base;

namespace sessiontest {

// The character screen's text, one line a row, anything but printable
// ASCII as a space.
std::string ScreenText(App *app);

// Runs the event loop until pred holds (true) or the time-out passes.
bool RunLoopUntil(event_base *base, const std::function<bool()> &pred, int timeout_s);

struct TelnetHost {
    int port = 0;
    pid_t pid = -1;
    // Starts socat on a free port, handing each connection to telnetd with
    // a fixture script of tests/session/fixtures (telnet_host.sh unless
    // another is named).
    bool Start(const std::string &fixture = "telnet_host.sh");
    ~TelnetHost();
};

struct HerculesHost {
    int port = 0;
    pid_t pid = -1;
    olvtest::TempDir dir;
    // Starts Hercules with 3270 devices 0010 and 0011 on its console port and
    // a logo screen that holds `logo_text`; true once it waits for consoles.
    bool Start(const std::string &logo_text);
    ~HerculesHost();
};

// A port that nobody listens on, and a listener that never answers.
int RefusedPort();
struct SilentListener {
    int fd = -1;
    int port = 0;
    int fillers[3] = {-1, -1, -1};
    bool Start();
    ~SilentListener();
};

} // namespace sessiontest
