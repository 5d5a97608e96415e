// Session objects and a trace log for the settings and emulation tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "support/subprocess.h"

struct App;
class IniSettings;

namespace settingstest {

// A new session object in character mode with no settings applied yet; it
// stays alive until the test program ends.
App *NewApp();

// Settings from "key=value" pairs.
IniSettings *MakeSettings(std::initializer_list<std::pair<const char *, std::string>> pairs);

// Sends the trace lines of the given categories to a file for one test.
class TraceCapture {
public:
    explicit TraceCapture(uint32_t mask);
    ~TraceCapture();
    std::string Text() const;
    // How many lines contain the text.
    int Count(const std::string &text) const;

private:
    olvtest::TempDir dir_;
    std::string path_;
    uint32_t mask_, route_;
};

} // namespace settingstest
