// 3270 structured fields and query replies.
#pragma once
#include <cstdint>

#include "lib/ite/blockte.h"

// Walks the structured fields after the command byte; returns the bytes consumed.
int WriteStructuredField(BlockTE *lpte, const uint8_t *bytes, int count);
void QueryReply(BlockTE *lpte, int selection);
