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

#include "system/posix/shared_directory.h"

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

// The link rule of a shared directory, judged on the directory held.
WriteError MayFollow(const struct stat& link, int directory,
                     const std::string& name) {
  return JudgeFoundInDirectory(directory, link, "the symbolic link " + name);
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
         !SameFile(now, seen)))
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

// A walk under way: the directory held, the components still to take (the
// next on top), the links followed so far, and the open file a link of
// /proc stood for, where its text is followed: the walk must end at it.
struct Walk {
  Descriptor here;
  std::vector<std::string> parts;
  int links = 0;
  std::optional<struct stat> stands_for;
};

// How a step of the walk came out: nothing while it goes on; once it has
// ended, its refusal, or none with the end set.
using Ended = std::optional<WriteError>;

// Ends the walk at `part` of the directory held, which holds nothing: the
// name a plain open would create, when it is the last.
Ended EndAtNothing(Walk& walk, const std::string& part, bool last,
                   WalkEnd& end) {
  if (errno != ENOENT || !last || part == "..") return WriteError(LastError());
  if (walk.stands_for) return HasNoName();
  end = {std::move(walk.here), part, Descriptor(), {}, false};
  return WriteError();
}

// Ends the walk at the last component, `part`, found with status `info` and
// held as `held`.
Ended EndAt(Walk& walk, const std::string& part, const struct stat& info,
            Descriptor held, WalkEnd& end) {
  if (walk.stands_for && !SameFile(*walk.stands_for, info)) return HasNoName();
  end = {std::move(walk.here), part, std::move(held), info, true};
  return WriteError();
}

// How a link of /proc was taken.
enum class ProcLink {
  kWalkOn,     // it stood for a directory, now held
  kEnded,      // it stood for a pipe, socket or device: the end
  kByItsText,  // it stands for a regular file, reached by its text
};

#if TRAJECTORY_LINUX_CALLS
// Takes the link `part` of /proc by the open file it stands for. A failure
// ends the walk, with its reason in `result`.
ProcLink TakeProcLink(Walk& walk, const std::string& part, bool last,
                      WalkEnd& end, WriteError& result) {
  Descriptor object(openat(walk.here.get(), part.c_str(), O_PATH | O_CLOEXEC));
  struct stat what;
  if (!object || fstat(object.get(), &what) != 0) {
    result = LastError();
    return ProcLink::kEnded;
  }
  if (S_ISDIR(what.st_mode)) {
    // Walked on from the directory itself, whatever its text says.
    walk.here = std::move(object);
    if (last) walk.parts.emplace_back(".");
    return ProcLink::kWalkOn;
  }
  if (!last) {
    result = ErrorOf(std::errc::not_a_directory);
    return ProcLink::kEnded;
  }
  if (!S_ISREG(what.st_mode)) {
    end = {Descriptor(), part, std::move(object), what, true};
    result = {};
    return ProcLink::kEnded;
  }
  walk.stands_for = what;
  return ProcLink::kByItsText;
}
#endif

// Follows the link `part` of the directory held, with status `info` and
// held as `held`: by the open file it stands for on /proc, else by its text.
Ended FollowLink(Walk& walk, const std::string& part, bool last,
                 const struct stat& info, const Descriptor& held,
                 WalkEnd& end) {
  if (++walk.links > kMaxLinks)
    return WriteError(ErrorOf(std::errc::too_many_symbolic_link_levels));
  if (WriteError refused = MayFollow(info, walk.here.get(), part))
    return refused;
#if TRAJECTORY_LINUX_CALLS
  if (OnProcFileSystem(walk.here.get())) {
    WriteError result;
    switch (TakeProcLink(walk, part, last, end, result)) {
      case ProcLink::kWalkOn:
        return std::nullopt;
      case ProcLink::kEnded:
        return result;
      case ProcLink::kByItsText:
        break;
    }
  }
#else
  (void)last, (void)end;
#endif
  std::string text;
  if (WriteError error =
          ReadLink(held.get(), walk.here.get(), part, info, text))
    return error;
  if (text.starts_with('/')) {
    walk.here = OpenDirectory(AT_FDCWD, "/");
    if (!walk.here) return WriteError(LastError());
  }
  PushParts(text, walk.parts);
  return std::nullopt;
}

// Takes the next component of the walk.
Ended TakeNextPart(Walk& walk, WalkEnd& end) {
  const std::string part = std::move(walk.parts.back());
  walk.parts.pop_back();
  const bool last = walk.parts.empty();
  Descriptor next;
  struct stat info;
  if (!LookAt(walk.here.get(), part, info, next))
    return EndAtNothing(walk, part, last, end);
  if (S_ISLNK(info.st_mode))
    return FollowLink(walk, part, last, info, next, end);
  if (last) return EndAt(walk, part, info, std::move(next), end);
  if (!S_ISDIR(info.st_mode))
    return WriteError(ErrorOf(std::errc::not_a_directory));
  walk.here = std::move(next);
  return std::nullopt;
}

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ProcPathOf(int fd) {
#if TRAJECTORY_LINUX_CALLS
  static const bool there = access("/proc/self/fd", X_OK) == 0;
  if (there) return "/proc/self/fd/" + std::to_string(fd);
#else
  (void)fd;
#endif
  return {};
}

WriteError WalkToFile(int start, const std::string& path, WalkEnd& end) {
  if (path.empty()) return ErrorOf(std::errc::no_such_file_or_directory);
  Walk walk;
  PushParts(path, walk.parts);
  walk.here = OpenDirectory(start, path.starts_with('/') ? "/" : ".");
  if (!walk.here) return LastError();
  while (!walk.parts.empty())
    if (Ended ended = TakeNextPart(walk, end)) return std::move(*ended);
  return ErrorOf(std::errc::no_such_file_or_directory);  // not reached
}
