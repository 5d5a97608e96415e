#include "lib/ite/tn3270_sf.h"

#include "base/trace.h"

// Structured fields are not available yet: the record is consumed without
// effect so that nothing of it is taken for orders.
int WriteStructuredField(BlockTE *lpte, const uint8_t *bytes, int count) {
    (void)lpte;
    (void)bytes;
    TracePrintf(TRACE_3270, "WriteStructuredField: not available, %d bytes dropped\n", count);
    return count;
}

void QueryReply(BlockTE *lpte, int selection) {
    (void)lpte;
    TracePrintf(TRACE_3270, "QueryReply: not available (selection %#x)\n", selection);
}
