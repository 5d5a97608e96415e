// File-system calls of the file utilities.
#pragma once
#include <cstdio>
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
// Opens path for writing as a stream (appending, else truncated), created
// owner-only when missing, never through a symbolic link. Null on failure.
FILE *FsOpenWriteStream(const char *path, bool append, bool binary);
// Removes a file name; 0 on success, else errno.
int FsRemoveFile(const char *path);
// The absolute path of an executable named name in a folder of $PATH
// (absolute folders only); empty when there is none.
std::string FsFindExecutable(const char *name);
