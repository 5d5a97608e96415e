// Process start-up, the command line and the process's one event loop.
#pragma once
#include <cstdint>

struct OlvServerState;

void parse_early_options(int argc, char **argv);
// Second pass, start-up files and configuration, then the server. Returns
// the process's exit status.
int server_main(int argc, char **argv);
int run_server();
[[noreturn]] void print_usage(const char *program_path);
char *get_log_file_path(int pid);
uint32_t debug_mask_from_name(const char *name);
// False when a hexadecimal mask does not fit 32 bits.
bool parse_debug_mask(const char *text, uint32_t *mask);
void print_console(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The log-file name given after /debugroute, or null.
const char *olv_log_file_name();

// Asks the loop to end (stopping, a fatal start-up error); safe from the
// loop thread only.
void olv_break_loop();
