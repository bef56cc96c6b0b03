// The system calls under OutputFile (output_file.h), one implementation per platform:
// output_system_posix.cpp here, tools/tarvilo-win/output_system_win.cpp for the Windows host.
// The rules (which names are written how, the temporary file, the overwrite policy, buffering,
// the writer thread and the error lines) are OutputFile's alone. A call that fails gives an
// error number with the C runtime's meanings (ENOENT, ENOSPC, ...), which OutputFile turns
// into its lines with std::strerror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvilo::output_system {

enum class Kind { kMissing, kFolder, kRegular, kFifo, kCharacterDevice, kOther };

struct NameStatus {
  Kind kind = Kind::kMissing;
  int error = 0;          // kMissing: ENOENT, or why the name could not be looked at
  unsigned int mode = 0;  // kRegular: its permissions, for the file that replaces it
};

// What `name` is now (a symbolic link counts as what it names).
NameStatus Look(const std::string& name);
// The file that an existing name stands for once every link in it is followed; the name
// itself where that cannot be found out.
std::string Resolved(const std::string& name);
bool StandardInputIsTerminal();
// Standard output's descriptor, set to pass bytes as they are.
int StandardOutput();

// Creates a new file, write-only, named `prefix` and something unique, with the permissions
// a plain create gives or, with `mode`, those. Its descriptor and *path; -1 and *code.
int CreateUnique(const std::string& prefix, const unsigned int* mode, std::string* path, int* code);
// Opens an existing name write-only. With `onlyWithReader` (a FIFO) the open does not wait:
// it fails with ENXIO while the FIFO has no reader. -1 and *code on failure.
int OpenExisting(const std::string& name, bool onlyWithReader, int* code);
// Whether this process may write `name`; *code when not.
bool Writable(const std::string& name, int* code);
// Whether writing to `fd` may wait on someone else (a pipe's reader, a terminal), rather
// than taking the bytes at once as a regular file or /dev/null does.
bool MayWait(int fd);
// Writes all `bytes`: at the descriptor's position, or at `offset` when it is 0 or more
// (and then the position stays where it was).
bool WriteAll(int fd, const uint8_t* data, size_t bytes, int64_t offset, int* code);
bool Close(int fd, int* code);
// Puts `from` in the place of `to`, replacing what is there.
bool Rename(const std::string& from, const std::string& to, int* code);
void Remove(const std::string& path);
// The identity of a file name other than "-": the same for every name of one file (an
// existing file's, or where a new one would be made), different for different files.
std::string Identity(const std::string& name);

}  // namespace tarvilo::output_system
