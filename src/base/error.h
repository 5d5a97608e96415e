// Numbered errors meant for a user; their texts live in the optional
// error-strings library.
#pragma once
#include <cstdarg>

enum ErrorNumber : int {
    ERR_CAPTURE_OUTPUT = 1,
    ERR_SCREEN_BUFFER = 200,
    ERR_PAGE_RECORDS = 202,
    ERR_SCROLLBACK_BUFFER = 204,
    ERR_MACRO_PASSWORD = 816,
    ERR_DIALOG_ALTERNATIVES = 1112,
    ERR_DIALOG_ALTERNATIVES2 = 1113,
    ERR_DIALOG_STRING = 1119,
    ERR_CAPTURE_FILE_1125 = 1125,
    ERR_CAPTURE_FILE_1126 = 1126,
    ERR_CAPTURE_FILE_1128 = 1128,
    ERR_CAPTURE_FILE_1131 = 1131,
    ERR_CHARSET_RANGE = 2087,
    ERR_EMULATOR_RANGE = 2088,
};

// Reports a numbered error through the strings library; without it the line
// "Error #%d (no strings file)" goes to the trace log under TRACE_ERROR.
// Returns the library's result, else the number.
int OutError(int number, ...);
int OutErrorV(int number, va_list args);

// Loads and binds the strings library once (null name: "vezuri32"); the
// handle, or null when it or one of its entry points is missing.
void *LoadStringsDLL(const char *name);
// Releases a loaded strings library (the next error tries again).
void UnloadStringsDLL();
