// 3270 keyboard-map description, its parser and the keymap trie.
#pragma once
#include "lib/ite/blockte.h"

struct KeymapNode {
    uint8_t byte;        // 255 matches any byte
    int functionRow;     // -1 none, -2 has children, else a function-table row
    KeymapNode *next;    // sibling
    KeymapNode *child;   // first child
};

void BuildKeymap(BlockTE *lpte);
void FreeKeymap(BlockTE *lpte);
