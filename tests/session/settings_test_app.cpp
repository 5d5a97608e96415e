/*
 * Builds the session and settings objects that tests work on, and diverts tracing to a temporary
 * file for the lifetime of one TraceCapture. The first NewApp call also does the process-wide
 * directory setup, and later calls just create another session. Trace mask, route and log path are
 * process-wide state, so overlapping captures would have to end in reverse order of their start.
 */
#include "session/settings_test_app.h"

#include <sstream>
#include <vector>

#include "base/ini_settings.h"
#include "base/trace.h"
#include "lib/ite/vt.h"
#include "server/directories.h"
#include "session/app.h"

namespace settingstest {

App *NewApp()
{
    // Every App stays reachable: the session object has no destructor.
    static auto *apps = new std::vector<App *>();
    static bool ready = [] {
        static const void *vt = &vtEmulator;  // links the VT family in
        (void)vt;
        init_directories();
        // The code-page files are the ones shipped in the checkout.
        set_directory(OLV_DIR_WEB_ROOT, OLV_SOURCE_DIR, true);
        return true;
    }();
    (void)ready;
    App *app = app_create(-1, -1);
    apps->push_back(app);
    return app;
}

IniSettings *MakeSettings(std::initializer_list<std::pair<const char *, std::string>> pairs)
{
    auto *s = new IniSettings();
    for (const auto &p : pairs)
        s->SetString(p.first, p.second.c_str());
    return s;
}

// dir_ is declared first, so its path exists when path_ is built. The old mask and route are read
// here, before the body replaces them.
TraceCapture::TraceCapture(uint32_t mask)
    : path_(dir_ / "olv.log"), mask_(TraceGetMask()), route_(TraceGetRoute())
{
    TraceSetLogPath(path_.c_str());
    TraceSetRoute(TRACE_ROUTE_FILE);
    TraceSetMask(mask);
}

TraceCapture::~TraceCapture()
{
    TraceSetMask(mask_);
    TraceSetRoute(route_);
    TraceSetLogPath("");
}

std::string TraceCapture::Text() const
{
    return olvtest::ReadFile(path_);
}

int TraceCapture::Count(const std::string &text) const
{
    std::istringstream in(Text());
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            n++;
    return n;
}

} // namespace settingstest
