// Screen hash: identifies a 3270 screen by its field layout (the order
// numbers and positions of its field attributes), not by its text.
#pragma once
#include "lib/ite/blockte.h"

// 32 lower-case hex digits of the MD5 digest, in a static buffer that the
// next call replaces; "" without a record.
const char *ScreenHash(const BlockTE *lpte);
