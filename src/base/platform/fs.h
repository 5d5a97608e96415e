// File-system calls of the file utilities.
#pragma once
#include <string>

// True when path names something that is not a folder and can be opened for
// reading.
bool FsCanRead(const char *path);
// True when anything (a dangling link included) has this name.
bool FsNameTaken(const char *path);
// Creates path for reading and writing, never through a symbolic link; with
// exclusive, never over an existing name. 0 on success, else errno.
int FsCreateFile(const char *path, bool exclusive);
// The current working folder, empty when unknown.
std::string FsCurrentFolder();
