// Folders the system finds through the platform.
#pragma once
#include <string>

// The user's Documents folder: $XDG_DOCUMENTS_DIR, else $HOME/Documents.
// Empty when neither can be formed.
std::string PlatformDocumentsFolder();

// Folder of the running program, ending in '/'; empty when unknown.
std::string PlatformProgramFolder();

// Absolute path of the running program; empty when unknown.
std::string PlatformProgramPath();

bool PlatformIsDirectory(const char *path);
bool PlatformFileExists(const char *path);

// Creates one folder with owner-only access. 0 on success, else errno.
int PlatformMakeDirectory(const char *path);

// Copies a file, creating the target owner-only; false on any failure.
// An existing target is never overwritten.
bool PlatformCopyFileIfMissing(const char *from, const char *to);
