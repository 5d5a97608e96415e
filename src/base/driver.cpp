// Run-time libraries, loaded only from the program's own folder.
#include "base/driver.h"

#include <string>

#include "base/fileutil.h"
#include "base/platform/dynlib.h"
#include "base/platform/paths.h"
#include "base/trace.h"

DriverHandle *LoadDriver(const char *name)
{
    if (!name || !*name)
        return nullptr;
    // A name with a folder part, or "." / "..", could reach outside the
    // program's folder.
    std::string file = name;
    if (file.find_first_of("/\\") != std::string::npos || file == "." || file == "..") {
        TracePrintf(TRACE_OLV, "LoadDriver: Can't load '%s'\n", name);
        return nullptr;
    }
    char lower[OLV_MAX_PATH];
    // The name is cut to the buffer and lowered, so library files need lower-case names on disk:
    // "VEZURI32" is looked up as "vezuri32.so".
    StrLower(lower, StrCopyN(lower, file.c_str(), sizeof lower));
    file = lower;
    if (!*PathExtension(file.c_str()))
        file += ".so";
    // The folder is joined to the name with no separator added, so it has to end in one.
    std::string folder = PlatformProgramFolder();
    std::string path = folder.empty() ? file : folder + file;
    // With no known folder nothing is opened, because a bare name would start the loader's own
    // search.
    void *library = folder.empty() ? nullptr : DynLibOpen(path.c_str());
    if (!library) {
        TracePrintf(TRACE_OLV, "LoadDriver: Can't load '%s'\n", path.c_str());
        return nullptr;
    }
    TracePrintf(TRACE_OLV, "LoadDriver: %s loaded\n", path.c_str());
    return static_cast<DriverHandle *>(library);
}

void *GetDriverProc(DriverHandle *handle, const char *name)
{
    return DynLibSymbol(handle, name);
}

void UnloadDriver(DriverHandle *handle)
{
    DynLibClose(handle);
}
