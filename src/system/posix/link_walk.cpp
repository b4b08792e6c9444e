#include "system/posix/link_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#if TRAJECTORY_LINUX_CALLS
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows

std::error_code ErrorOf(std::errc code) { return std::make_error_code(code); }

// Pushes the components of `path` onto `parts` so that the first is on top.
// A path that ends in a slash must end at a directory: it keeps a last ".".
void PushParts(std::string_view path, std::vector<std::string>& parts) {
  std::vector<std::string> in_order;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") in_order.emplace_back(part);
    at = slash + 1;
  }
  if (in_order.empty() || path.ends_with('/')) in_order.emplace_back(".");
  parts.insert(parts.end(), in_order.rbegin(), in_order.rend());
}

// The link rule, judged on the directory held: in a sticky, world-writable
// directory a link is followed only when it belongs to the caller or to the
// directory's owner.
WriteError MayFollow(const struct stat& link, int directory,
                     const std::string& name) {
  struct stat place;
  if (fstat(directory, &place) != 0) return LastError();
  const bool shared = (place.st_mode & S_ISVTX) && (place.st_mode & S_IWOTH);
  if (!shared || link.st_uid == geteuid() || link.st_uid == place.st_uid)
    return {};
  return WriteError("Permission denied: the symbolic link " + name +
                    " belongs to another user of a shared directory");
}

// Reads the link held open as `link` (found as `name` in `directory`, with
// status `seen`). Where it is not held (-1), or the kernel cannot read a
// link from its own descriptor, it is read by name, and must still be the
// link that was seen.
WriteError ReadLink(int link, int directory, const std::string& name,
                    const struct stat& seen, std::string& text) {
  char target[PATH_MAX];
  ssize_t length = link >= 0 ? readlinkat(link, "", target, sizeof target) : -1;
  if (length < 0 && (link < 0 || errno == ENOENT || errno == EINVAL)) {
    length = readlinkat(directory, name.c_str(), target, sizeof target);
    struct stat now;
    if (length >= 0 &&
        (fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
         now.st_dev != seen.st_dev || now.st_ino != seen.st_ino))
      return WriteError("it changed while it was being opened");
  }
  if (length < 0) return LastError();
  if (static_cast<std::size_t>(length) == sizeof target)
    return ErrorOf(std::errc::filename_too_long);
  text.assign(target, static_cast<std::size_t>(length));
  return {};
}

#if TRAJECTORY_LINUX_CALLS
// Whether `directory` is on /proc, whose links may stand for open files
// rather than for the paths they read as.
bool OnProcFileSystem(int directory) {
  struct statfs about;
  return fstatfs(directory, &about) == 0 && about.f_type == PROC_SUPER_MAGIC;
}
#endif

// The refusal of a link of /proc whose text does not lead to the file it
// stands for: a file deleted ("out.log (deleted)"), or moved meanwhile.
WriteError HasNoName() {
  return WriteError(
      "No such file or directory: the file it stands for has no name");
}

// Opens the root or `directory` itself, to walk on from.
Descriptor OpenDirectory(int directory, const char* name) {
  return Descriptor(openat(directory, name, kWalkDirectoryFlags));
}

// Looks at the component `name` of `directory` without following it: its
// status into `info`, and a descriptor of it into `held` (see WalkEnd::file
// for what is held where). False, with errno set, where it cannot be had.
bool LookAt(int directory, const std::string& name, struct stat& info,
            Descriptor& held) {
#if TRAJECTORY_LINUX_CALLS
  held = Descriptor(
      openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return held && fstat(held.get(), &info) == 0;
#else
  held = Descriptor();
  if (fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISDIR(info.st_mode)) return true;
  held = Descriptor(
      openat(directory, name.c_str(), kWalkDirectoryFlags | O_NOFOLLOW));
  // What was opened is what counts: O_NOFOLLOW and O_DIRECTORY make it a
  // directory, whatever took the name's place meanwhile.
  return held && fstat(held.get(), &info) == 0;
#endif
}

}  // namespace

WriteError WalkToFile(int start, const std::string& path, WalkEnd& end) {
  if (path.empty()) return ErrorOf(std::errc::no_such_file_or_directory);
  std::vector<std::string> parts;
  PushParts(path, parts);
  Descriptor here = OpenDirectory(start, path.starts_with('/') ? "/" : ".");
  if (!here) return LastError();
  // The open file a link of /proc stood for, where its text was followed:
  // the walk must end at it.
  std::optional<struct stat> stands_for;
  for (int links = 0; !parts.empty();) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    const bool last = parts.empty();
    Descriptor next;
    struct stat info;
    if (!LookAt(here.get(), part, info, next)) {
      if (errno == ENOENT && last && part != "..") {
        if (stands_for) return HasNoName();
        end = {std::move(here), part, Descriptor(), {}, false};
        return {};
      }
      return LastError();
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks)
        return ErrorOf(std::errc::too_many_symbolic_link_levels);
      if (WriteError refused = MayFollow(info, here.get(), part))
        return refused;
#if TRAJECTORY_LINUX_CALLS
      if (OnProcFileSystem(here.get())) {
        Descriptor object(openat(here.get(), part.c_str(), O_PATH | O_CLOEXEC));
        struct stat what;
        if (!object || fstat(object.get(), &what) != 0) return LastError();
        if (S_ISDIR(what.st_mode)) {
          // Walked on from the directory itself, whatever its text says.
          here = std::move(object);
          if (last) parts.emplace_back(".");
          continue;
        }
        if (!S_ISREG(what.st_mode)) {
          if (!last) return ErrorOf(std::errc::not_a_directory);
          end = {Descriptor(), part, std::move(object), what, true};
          return {};
        }
        if (!last) return ErrorOf(std::errc::not_a_directory);
        stands_for = what;
      }
#endif
      std::string text;
      if (WriteError error = ReadLink(next.get(), here.get(), part, info, text))
        return error;
      if (text.starts_with('/')) {
        here = OpenDirectory(AT_FDCWD, "/");
        if (!here) return LastError();
      }
      PushParts(text, parts);
      continue;
    }
    if (last) {
      if (stands_for && (stands_for->st_dev != info.st_dev ||
                         stands_for->st_ino != info.st_ino))
        return HasNoName();
      end = {std::move(here), part, std::move(next), info, true};
      return {};
    }
    if (!S_ISDIR(info.st_mode)) return ErrorOf(std::errc::not_a_directory);
    here = std::move(next);
  }
  return ErrorOf(std::errc::no_such_file_or_directory);  // not reached
}
