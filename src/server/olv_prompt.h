// Prompts a host connection asks of the browsers: a text to enter, a yes/no
// question, an error to acknowledge. Each blocks the loop thread until one
// browser answers, every browser has gone, or the prompt's time runs out
// (then the empty result). Loop thread only.
#pragma once

// The text entered (malloc'ed, the caller frees it) with the browser's
// flags (0 cancelled; bit 2 asks to save the entry), or null with flags 0.
char *client_prompt_entry(const char *title, bool hidden, const char *prompt, int *flags);
// The browser's number: non-zero means yes; 0 without an answer.
int client_prompt_yes_no(const char *title, const char *question);
// Shows the error and waits for its acknowledgement.
void client_report_error(bool fatal, const char *text);

// How long a prompt waits, in milliseconds (tests shorten it); 0 restores
// the default.
void olv_prompt_set_timeout(int timeout_ms);
