#include "base/platform/dynlib.h"

#include <dlfcn.h>

void *DynLibOpen(const char *absolutePath)
{
    // A bare name would make the loader search its own folders.
    if (!absolutePath || absolutePath[0] != '/')
        return nullptr;
    return dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
}

void *DynLibSymbol(void *library, const char *name)
{
    if (!library || !name)
        return nullptr;
    return dlsym(library, name);
}

void DynLibClose(void *library)
{
    if (library)
        dlclose(library);
}

const char *DynLibError()
{
    const char *e = dlerror();
    return e ? e : "";
}
