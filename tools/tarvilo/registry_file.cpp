/*
 * Puts registry failures into words for the user. A status can be described by itself, but the
 * fuller check first tries to read a key and, if that fails, looks at the file on disk for a
 * closer cause before falling back on the status. When reading works, it goes on to test whether
 * the file could be written. An empty string means that no fault was found.
 */
#include "registry_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "com/registry_location.h"

namespace tarvilo {

std::string DescribeRegistryStatus(LONG status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return "no such key";
    case ERROR_BADKEY:
      return "a key path starts with HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE";
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return "not a valid key path";
    case ERROR_BUSY:
      return "the registry is locked by another program";
    case ERROR_BADDB:
      return "the registry file is damaged";
    case ERROR_CANTOPEN:
      return "the registry file cannot be opened";
    case ERROR_ACCESS_DENIED:
      return "the registry file is read-only";
    default:
      return "the registry cannot be read (error " + std::to_string(status) + ")";
  }
}

namespace {

// Why the registry file cannot be written, or empty.
std::string WriteFault(const std::string& path) {
  // Writing needs the file, or the first folder on its way that exists, to be writable.
  std::filesystem::path writable = path;
  std::error_code failed;
  // Climbs to the nearest path that exists: for /a/b/r.sqlite with only /a present it stops at /a.
  // The comparison with the parent ends the loop at the root, which is its own parent.
  while (!std::filesystem::exists(writable, failed) && writable.has_parent_path() &&
         writable.parent_path() != writable) {
    writable = writable.parent_path();
  }
  if (writable.string() != path && !std::filesystem::is_directory(writable, failed)) {
    return "the registry " + path + " cannot be made: " + writable.string() + " is not a folder";
  }
  if (::access(writable.c_str(), W_OK) != 0) {
    // Saved at once, since building the message may change errno.
    const int reason = errno;
    return "the registry " + path + " cannot be written" +
           (writable.string() != path ? " (in " + writable.string() + ")" : "") + ": " +
           std::strerror(reason);
  }
  if (writable.string() == path) {
    // The file is there and writable; SQLite also writes beside it (its journal).
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, and this check is then skipped.
    if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0) {
      const int reason = errno;
      return "the registry's folder " + folder.string() +
             " cannot be written: " + std::strerror(reason);
    }
  }
  return {};
}

}  // namespace

std::string RegistryFault() {
  const std::string path = runtime::RegistryPath();
  // Reading tells a damaged or unopenable file.
  HKEY key = nullptr;
  // A missing CLSID key is no fault: the file was read and merely lacks the key, so the write
  // check still follows.
  LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
  } else if (status != ERROR_FILE_NOT_FOUND) {
    std::error_code failed;
    // Looked at before the status, which would not tell the user that the path is a folder.
    if (std::filesystem::is_directory(path, failed)) {
      return "the registry " + path + " is a folder, not a file";
    }
    if (status == ERROR_BADDB) {
      return "the registry " + path + " is damaged (not a registry database)";
    }
    if (::access(path.c_str(), R_OK) != 0) {
      return "the registry " + path + " cannot be read: " + std::strerror(errno);
    }
    if (std::filesystem::exists(path, failed) && !std::filesystem::is_regular_file(path, failed)) {
      return "the registry " + path + " is not a regular file";
    }
    // WriteFault may know which file or folder refuses and why; its answer is preferred to the
    // plain wording.
    if (status == ERROR_ACCESS_DENIED) {
      const std::string unwritable = WriteFault(path);
      return !unwritable.empty() ? unwritable : "the registry " + path + " is read-only";
    }
    if (status == ERROR_CANTOPEN) {
      return "the registry " + path + " cannot be opened as a registry database";
    }
    return "the registry " + path + ": " + DescribeRegistryStatus(status);
  }
  // Reached only when reading worked, so any fault left is one of writing.
  return WriteFault(path);
}

}  // namespace tarvilo
