// Capture and print destinations of the character-cell engine.
#pragma once

#include <cstdio>

struct CharTE;

int setcapt(CharTE *te, int state);
void captbyte(CharTE *te, int byte);
int setprint(CharTE *te, int state);
void printbyte(CharTE *te, int byte);
void setprdest(CharTE *te, int index);
int setauxmode(CharTE *te, int flags);
bool TEAuxConfigured(CharTE *te);

// Makes a spool file (owner-only, never over an existing name or through a
// link) in the capture folder and opens it for writing; its path goes into
// path (OLV_MAX_PATH bytes). Null, with path empty, when none can be made.
FILE *TEOpenSpoolFile(CharTE *te, char *path);
