// Cross-process lock that serialises trace writes of every process of the
// system. A lock file held with flock, plus an in-process recursive mutex so
// that the holder may take it again; the kernel drops the flock when the
// holder dies, so a killed process never blocks the others.
#pragma once

struct NamedMutex;

// Opens (creating when missing) the lock named `name`; never fails: when the
// lock file cannot be made, the lock is in-process only.
NamedMutex *NamedMutexCreate(const char *name);
void NamedMutexLock(NamedMutex *m);
void NamedMutexUnlock(NamedMutex *m);
