#pragma once

// The build's install into a scratch prefix, for the tests of what lands
// there. `cmake --install build` writes its manifest, the list that
// `xargs rm < build/install_manifest.txt` uninstalls by, into the build
// directory, over the user's own: the tests run the same install script
// with the manifest written into a scratch directory of their own instead,
// and make sure that the user's is left as it was, or absent as it was.
// POSIX only, as the tests that install are.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "harness/program_run.h"

// What the user's build/install_manifest.txt is: whether it exists, its
// text and when it was last changed.
struct UserManifest {
  bool exists = false;
  std::string text;
  struct timespec changed {};
  bool operator==(const UserManifest& other) const {
    return exists == other.exists && text == other.text &&
           changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

inline UserManifest ReadUserManifest() {
  const fs::path path = fs::path(BUILD_DIRECTORY) / "install_manifest.txt";
  UserManifest read;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return read;
  read.exists = true;
  read.text = ReadFile(path);
  read.changed = info.st_mtim;
  return read;
}

// The build's install script, as `cmake --install` runs it, but writing its
// manifest into `manifest_directory`. Empty where the script does not end as
// expected.
inline std::string InstallScriptWithManifestIn(
    const fs::path& manifest_directory) {
  const std::string build = BUILD_DIRECTORY;
  std::string script = ReadFile(fs::path(build) / "cmake_install.cmake");
  const std::string written =
      "file(WRITE \"" + build + "/${CMAKE_INSTALL_MANIFEST}\"";
  const std::size_t at = script.find(written);
  if (at == std::string::npos ||
      script.find(written, at + 1) != std::string::npos)
    return {};
  script.replace(at, written.size(),
                 "file(WRITE \"" + manifest_directory.string() +
                     "/${CMAKE_INSTALL_MANIFEST}\"");
  return script;
}

// Installs the build into `prefix`, its script and manifest kept in `own`
// (a scratch directory). Returns what went wrong, or an empty string.
inline std::string InstallBuildInto(const fs::path& prefix,
                                    const fs::path& own) {
  const std::string script = InstallScriptWithManifestIn(own);
  if (script.empty()) return "the install script ends otherwise than expected";
  WriteFile(own / "install.cmake", script);
  const std::string install = std::string("'") + CMAKE_COMMAND +
                              "' -DCMAKE_INSTALL_PREFIX='" + prefix.string() +
                              "' -P '" + (own / "install.cmake").string() +
                              "' > /dev/null";
  if (std::system(install.c_str()) != 0) return "the install failed";
  return {};
}
