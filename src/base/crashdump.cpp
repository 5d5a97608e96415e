// The crash guard's default folder.
#include "base/crashdump.h"

#include "base/fileutil.h"

void InstallCrashGuard() { InstallCrashGuard(GetUserDir()); }
