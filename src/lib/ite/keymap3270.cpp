#include "lib/ite/keymap3270.h"

#include "base/trace.h"

void BuildKeymap(BlockTE *lpte) {
    (void)lpte;
    TracePrintf(TRACE_3270, "BuildKeymap: not available\n");
}

void FreeKeymap(BlockTE *lpte) { lpte->KeymapTrie = nullptr; }
