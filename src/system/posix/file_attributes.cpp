#include "system/posix/file_attributes.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>

#include "system/file_types.h"
#include "system/posix/link_walk.h"

namespace {

// Extended attributes, in Linux's calls (see file_attributes.h).
#if defined(__linux__)
constexpr bool kHasAttributes = true;
constexpr int kNoSuchAttribute = ENODATA;
ssize_t ListAttributes(const char* path, char* names, std::size_t size) {
  return listxattr(path, names, size);
}
ssize_t ListAttributes(int fd, char* names, std::size_t size) {
  return flistxattr(fd, names, size);
}
ssize_t GetAttribute(const char* path, const char* name, char* value,
                     std::size_t size) {
  return getxattr(path, name, value, size);
}
ssize_t GetAttribute(int fd, const char* name, char* value, std::size_t size) {
  return fgetxattr(fd, name, value, size);
}
int SetAttribute(int fd, const char* name, const std::string& value) {
  return fsetxattr(fd, name, value.data(), value.size(), 0);
}
int RemoveAttribute(int fd, const char* name) { return fremovexattr(fd, name); }
#else
constexpr bool kHasAttributes = false;
constexpr int kNoSuchAttribute = ENOATTR;
int NotHere() {
  errno = ENOTSUP;
  return -1;
}
ssize_t ListAttributes(const char*, char*, std::size_t) { return NotHere(); }
ssize_t ListAttributes(int, char*, std::size_t) { return NotHere(); }
ssize_t GetAttribute(const char*, const char*, char*, std::size_t) {
  return NotHere();
}
ssize_t GetAttribute(int, const char*, char*, std::size_t) { return NotHere(); }
int SetAttribute(int, const char*, const std::string&) { return NotHere(); }
int RemoveAttribute(int, const char*) { return NotHere(); }
#endif

// The extended attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Reads what `read(buffer, size)` gives into `bytes`, growing it as needed:
// for the lists and values of extended attributes.
template <class Read>
std::error_code ReadAll(Read read, std::vector<char>& bytes) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return LastError();
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return {};
    }
    if (errno != ERANGE) return LastError();  // grown meanwhile: again
  }
}

bool NotSupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// Whether the attribute `name`, refused with `error`, is one the caller
// could never set without a privilege: trusted.* needs CAP_SYS_ADMIN (and
// without it is not even seen), and security.* belongs to the kernel and
// its security modules (a file capability needs CAP_SETFCAP, a label the
// module's leave). Such an attribute stays behind, and the new file has
// what the system gives it instead. Any other (user.*, the access ACL,
// system.nfs4_acl, ...) the caller may set on a file of his own, as the new
// file is: one that cannot be set refuses the replacement.
bool MayStayBehind(const std::string& name, int error) {
  const bool privileged =
      name.starts_with("trusted.") || name.starts_with("security.");
  return privileged && (error == EPERM || error == EACCES);
}

// Opens the old file, found as `name` in `directory` with status `seen`, to
// read its extended attributes where /proc cannot name it: by name,
// following nothing, waiting for nothing, and only when it is still the
// file that was found.
Descriptor OpenToRead(int directory, const std::string& name,
                      const struct stat& seen) {
  Descriptor opened(
      openat(directory, name.c_str(),
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now;
  if (opened && (fstat(opened.get(), &now) != 0 || !SameFile(now, seen)))
    return errno = EAGAIN, Descriptor();
  return opened;
}

// Reads the extended attributes of the old file (held as `old`, and found
// as `name` in `directory` with status `seen`): its ACL, user.* attributes
// and whatever else there is. A file system without them is no error; an
// old file they cannot be read from is, for then its ACL would be lost.
std::error_code ReadExtendedAttributes(int old, int directory,
                                       const std::string& name,
                                       const struct stat& seen,
                                       FileAttributes& attributes) {
  attributes.extended.clear();
  if (!kHasAttributes) return {};
  const std::string from = ProcPathOf(old);
  Descriptor opened;
  if (from.empty() && !(opened = OpenToRead(directory, name, seen)))
    return LastError();
  const auto list = [&](char* names, std::size_t size) {
    return from.empty() ? ListAttributes(opened.get(), names, size)
                        : ListAttributes(from.c_str(), names, size);
  };
  const auto get = [&](const char* attribute, char* bytes, std::size_t size) {
    return from.empty() ? GetAttribute(opened.get(), attribute, bytes, size)
                        : GetAttribute(from.c_str(), attribute, bytes, size);
  };
  std::vector<char> names, value;
  if (const std::error_code error = ReadAll(list, names))
    return NotSupported(error.value()) ? std::error_code{} : error;
  for (std::size_t at = 0; at < names.size();) {
    const std::string attribute(&names[at]);
    at += attribute.size() + 1;
    const std::error_code error = ReadAll(
        [&](char* bytes, std::size_t size) {
          return get(attribute.c_str(), bytes, size);
        },
        value);
    if (!error)
      attributes.extended.emplace_back(attribute,
                                       std::string(value.begin(), value.end()));
    else if (error.value() != kNoSuchAttribute &&
             !MayStayBehind(attribute, error.value()))
      return error;
  }
  return {};
}

// Gives the new file `file` the old file's extended attributes, as
// cp --preserve=all does, but for those that may stay behind. One that
// cannot be set is a refusal that names it: without the ACL, say, the mode
// alone would say who may read and write, which is not what the old file
// said. A new file that got an ACL from its directory while the old one had
// none loses it.
WriteError WriteExtendedAttributes(int file, const FileAttributes& attributes) {
  bool had_acl = false;
  for (const auto& [name, value] : attributes.extended) {
    had_acl |= name == kAccessAcl;
    if (SetAttribute(file, name.c_str(), value) != 0 &&
        !MayStayBehind(name, errno))
      return WriteError(LastError().message() + ": the extended attribute " +
                        name + " of the old file cannot be kept");
  }
  if (!had_acl) (void)RemoveAttribute(file, kAccessAcl);
  return {};
}

}  // namespace

std::error_code ReadFileAttributes(int old, int directory,
                                   const std::string& name,
                                   const struct stat& seen,
                                   FileAttributes& attributes) {
  attributes = {};
  struct stat now;
  if (old >= 0
          ? fstat(old, &now) != 0
          : fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return LastError();
  if (!SameFile(now, seen))
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  attributes.from_old_file = true;
  attributes.owner = now.st_uid;
  attributes.group = now.st_gid;
  attributes.mode = now.st_mode & 07777;
  return ReadExtendedAttributes(old, directory, name, seen, attributes);
}

WriteError GiveFileAttributes(int file, const FileAttributes& old) {
  if (!old.from_old_file) return {};
  if (fchown(file, old.owner, old.group) != 0)
    (void)fchown(file, static_cast<uid_t>(-1), old.group);
  if (WriteError refused = WriteExtendedAttributes(file, old)) return refused;
  struct stat now;
  if (fstat(file, &now) != 0) return LastError();
  mode_t mode = old.mode;
  if (now.st_uid != old.owner || now.st_gid != old.group)
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(file, mode) != 0) return LastError();
  return {};
}

std::error_code RemoveExtendedAttributesNotIn(
    int file, const FileAttributes& attributes) {
  std::vector<char> names;
  if (const std::error_code error = ReadAll(
          [&](char* list, std::size_t size) {
            return ListAttributes(file, list, size);
          },
          names))
    return NotSupported(error.value()) ? std::error_code{} : error;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(&names[at]);
    at += name.size() + 1;
    const bool wanted =
        name == kAccessAcl ||
        std::any_of(attributes.extended.begin(), attributes.extended.end(),
                    [&](const auto& kept) { return kept.first == name; });
    if (!wanted && RemoveAttribute(file, name.c_str()) != 0 &&
        errno != kNoSuchAttribute && !MayStayBehind(name, errno))
      return LastError();
  }
  return {};
}
