// Capture and print destinations of the character-cell engine.
#pragma once

struct CharTE;

int setcapt(CharTE *te, int state);
void captbyte(CharTE *te, int byte);
int setprint(CharTE *te, int state);
void printbyte(CharTE *te, int byte);
void setprdest(CharTE *te, int index);
int setauxmode(CharTE *te, int flags);
bool TEAuxConfigured(CharTE *te);
