#pragma once

// What a new file takes from the old one it replaces: owner, group, mode
// (permission and set-id bits) and extended attributes, the access ACL
// (system.posix_acl_access) among them, as cp --preserve=all keeps them.
// Extended attributes are read and set through Linux's calls, whichever
// paths the build takes; other systems spell them otherwise (macOS adds
// options, the BSDs have extattr_*), and there a file has none that is
// seen here, and none is kept.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "system/file_types.h"

struct FileAttributes {
  bool from_old_file = false;  // there is an old file to take them from
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission and set-id bits
  // Extended attributes, the ACL among them: names and values.
  std::vector<std::pair<std::string, std::string>> extended;

  bool operator==(const FileAttributes&) const = default;
};

// Reads what the old file has now, not as the walk saw it (a chmod
// meanwhile counts): held as `old` (see WalkEnd::file), found as `name` in
// `directory` with status `seen`. It must still be that file:
// std::errc::resource_unavailable_try_again when another has taken its
// name, no_such_file_or_directory when it went. A file system without
// extended attributes is no error; an old file they cannot be read from is,
// for then its ACL would be lost.
std::error_code ReadFileAttributes(int old, int directory,
                                   const std::string& name,
                                   const struct stat& seen,
                                   FileAttributes& attributes);

// Gives the new file `file` the old one's owner and group where the caller
// may (root may; others keep their own, or set a group they belong to), its
// extended attributes, and last its mode, once nothing more is written or
// changed: a write or a change of owner would clear set-id bits. Set-id bits
// stay only when owner and group are both kept. The mode set is the old
// file's whole mode, so an ACL's mask comes out as it was. An extended
// attribute that cannot be set is a refusal that names it, unless it is one
// the caller could never set (trusted.*, security.* without the privilege:
// see file_attributes.cpp), which stays behind.
WriteError GiveFileAttributes(int file, const FileAttributes& old);

// Removes from the new file `file` every extended attribute that
// `attributes` has not, but its ACL (GiveFileAttributes sees to that): for
// attributes set again after the name came to hold another old file, so
// that nothing of the first one stays. One the caller may not remove stays,
// as it could not have been set either.
std::error_code RemoveExtendedAttributesNotIn(int file,
                                              const FileAttributes& attributes);
