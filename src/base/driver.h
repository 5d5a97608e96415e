// Run-time libraries (the error-strings library). Libraries load only by
// absolute path from the program's own folder: never from the current
// folder, LIB or the loader's search of a bare name.
#pragma once

struct DriverHandle;

// name: a bare file name; ".so" is appended when it has no extension. Names
// with a folder part are refused. Traces "LoadDriver: %s loaded\n" or
// "LoadDriver: Can't load '%s'\n" under TRACE_OLV. Null on failure.
DriverHandle *LoadDriver(const char *name);
void *GetDriverProc(DriverHandle *handle, const char *name);
void UnloadDriver(DriverHandle *handle);
