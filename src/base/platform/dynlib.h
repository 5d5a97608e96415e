// Thin wrapper over the dynamic loader.
#pragma once

// Loads the library at an absolute path; null otherwise or on failure.
void *DynLibOpen(const char *absolutePath);
void *DynLibSymbol(void *library, const char *name);
void DynLibClose(void *library);
// The loader's last error text, "" when none.
const char *DynLibError();
