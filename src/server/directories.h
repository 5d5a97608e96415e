// The five server folder slots and the path helpers built on them.
#pragma once
#include <cstdarg>

enum OlvDirectory {
    OLV_DIR_WEB_ROOT = 0,
    OLV_DIR_CONFIG = 1,
    OLV_DIR_DATA = 2,
    OLV_DIR_LOG = 3,
    OLV_DIR_EXEC = 4,
    OLV_DIR_COUNT = 5,
};

void init_directories();
void free_directories();
bool set_directory(int slot, const char *path, bool copy);
const char *get_directory(int slot);

// Joins with exactly one '/' and removes every "../" and "./"; malloc'ed.
char *join_path(const char *dir, const char *format, va_list args);
char *olv_get_path(int slot, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool ensure_directory(const char *path);

// The user folder (Documents plus "/Halvorin") where crash dumps go;
// empty text when there is none.
const char *olv_user_folder();
