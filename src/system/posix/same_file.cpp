// Whether two names reach the same file, on POSIX systems: each is resolved
// to a directory and a name in it, and the files they reach, where they
// exist, are compared by device and inode.

#include "system/same_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "system/posix/link_walk.h"

namespace {

// Links followed at most in the last part of a name, as the kernel's limit.
constexpr int kMaxLinks = 40;

// Where a name leads: the directory it ends in, resolved, and its last part
// there ("" where the name is a directory itself: "/", "dir/", "..").
struct Reached {
  std::string directory;
  std::string name;
};

// `path` made absolute against the working directory, with "." and ".."
// taken away as written (for a directory that does not exist, where
// realpath cannot help).
std::string AbsoluteAsWritten(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return path;
    whole = std::string(here) + "/" + whole;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= whole.size()) {
    const std::size_t end = std::min(whole.find('/', start), whole.size());
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string absolute;
  for (const std::string& part : parts) absolute += "/" + part;
  return absolute.empty() ? "/" : absolute;
}

// The directory `path` names, with links and "." and ".." resolved.
std::string ResolvedDirectory(const std::string& path) {
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    std::string directory = resolved;
    std::free(resolved);
    return directory;
  }
  return AbsoluteAsWritten(path);
}

// Follows `path` to where it leads; none for a loop of links.
std::optional<Reached> Reach(std::string path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    const std::size_t slash = path.find_last_of('/');
    // The directory part with its final slash, "" for none.
    const std::string directory =
        slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(directory.size());
    if (name.empty() || name == "." || name == "..")
      return Reached{ResolvedDirectory(path), ""};
    char text[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    if (length <= 0 || length == sizeof text)  // not a link, or absent
      return Reached{ResolvedDirectory(directory.empty() ? "." : directory),
                     name};
    const std::string target(text, static_cast<std::size_t>(length));
    path = target[0] == '/' ? target : directory + target;
  }
  return std::nullopt;
}

bool SameInode(const char* first, const char* second) {
  struct stat one, other;
  return stat(first, &one) == 0 && stat(second, &other) == 0 &&
         SameFile(one, other);
}

// Whether two resolved directories are one: by inode where both exist.
bool SameDirectory(const std::string& first, const std::string& second) {
  struct stat one, other;
  if (stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0)
    return SameFile(one, other);
  return first == second;
}

}  // namespace

bool NameTheSameFile(const char* first, const char* second) {
  if (SameInode(first, second)) return true;
  const std::optional<Reached> one = Reach(first), other = Reach(second);
  return one && other && one->name == other->name &&
         SameDirectory(one->directory, other->directory);
}

bool NamesStandardOutput(const char* name) {
  struct stat out, named;
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
         stat(name, &named) == 0 && SameFile(out, named);
}
