// End to end: the owner, mode, ACL and extended attributes that a new table
// takes from the old one.

#include <fcntl.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev on Linux
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "flight/func.h"
#include "harness/big_text.h"
#include "harness/program_run.h"
#include "program/expected_text.h"

namespace {

#if !defined(_WIN32)
// The new table keeps the old one's owner and group where the caller may
// set them, and its mode; set-id bits only when both are kept.
TEST(Program, KeepsOwnerAndModeOfTheOldFile) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the files";
  const User root{0, 0};
  struct Case {
    const char* what;
    std::optional<User> runner;  // empty: root
    User old_owner;
    mode_t old_mode;
    User new_owner;
    mode_t new_mode;
  } cases[] = {
      {"root replaces a user's private table", {}, *other, 0600, *other, 0600},
      {"root keeps set-id bits with owner and group",
       {},
       *other,
       06755,
       *other,
       06755},
      {"a user replaces root's table: his own, no set-id", other, root, 06777,
       *other, 0777},
      {"a user keeps the set-id bits of his own file", other, *other, 06755,
       *other, 06755},
      {"a user's own file of root's group: his group, no set-id", other,
       User{other->uid, 0}, 06755, *other, 0755},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const User& dir_owner = c.runner ? *c.runner : root;
    ASSERT_EQ(chown(dir.path().c_str(), dir_owner.uid, dir_owner.gid), 0);
    ASSERT_EQ(
        chown((dir / "Myfile.txt").c_str(), c.old_owner.uid, c.old_owner.gid),
        0);
    ASSERT_EQ(chmod((dir / "Myfile.txt").c_str(), c.old_mode), 0);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, {.user = c.runner});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    struct stat info;
    ASSERT_EQ(stat((dir / "Myfile.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.new_owner.uid) << c.what;
    EXPECT_EQ(info.st_gid, c.new_owner.gid) << c.what;
    EXPECT_EQ(info.st_mode & 07777, c.new_mode) << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// What a command prints on standard output.
std::string OutputOf(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string shown;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    shown.append(buffer, got);
  pclose(pipe);
  return shown;
}

// A run refused for `refusal`, with the old table at `old` as it was.
void ExpectRefusedWithTheOldTable(const ProgramRun& run,
                                  const std::string& refusal,
                                  const fs::path& old,
                                  const std::string& what) {
  EXPECT_EQ(run.status, 1) << what;
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: " + refusal + "\n")
      << what;
  EXPECT_EQ(ReadFile(old), kOldTable) << what;
}

// The old file's ACL and extended attributes come to the new one as they
// were, and with them its mode: who may read and write it stays the same.
TEST(Program, KeepsTheAclAndAttributesOfTheOldFile) {
#if !defined(__linux__)
  GTEST_SKIP() << "ACLs and extended attributes are kept only through "
                  "Linux's calls for them";
#endif
  const std::optional<User> other = UnprivilegedUser();
  if (!other) GTEST_SKIP() << "no other user to name in an ACL";
  struct Case {
    const char* what;
    const char* acl;            // setfacl -m on the old file, or nullptr
    const char* attribute;      // a user.* attribute of the old file
    const char* directory_acl;  // setfacl -d -m on the directory
    // An attribute the new file cannot take: its name, and the error that
    // setting it fails with.
    const char* cannot_take = nullptr;
    int error = 0;
    // What the run says: nothing when it writes the table, else the refusal.
    const char* refusal = nullptr;
  } cases[] = {
      {"a named user, and a group that may only read",
       "u:nobody:rw-,g::r--,m::rw-", nullptr, nullptr},
      {"a user.* attribute", nullptr, "user.origin", nullptr},
      {"an ACL and an attribute", "u:nobody:r--,g::---,m::rw-", "user.note",
       nullptr},
      {"no ACL, in a directory whose default ACL a new file would get", nullptr,
       nullptr, "u:nobody:rwx"},
      {"a user.* attribute the new file cannot take", nullptr, "user.origin",
       nullptr, "user.origin", EOPNOTSUPP,
       "Operation not supported: the extended attribute user.origin of the "
       "old file cannot be kept"},
      {"an ACL the new file cannot take", "u:nobody:rw-,g::r--,m::rw-", nullptr,
       nullptr, "system.posix_acl_access", EPERM,
       "Operation not permitted: the extended attribute "
       "system.posix_acl_access of the old file cannot be kept"},
      {"a trusted.* attribute the caller may not set stays behind", nullptr,
       "trusted.origin", nullptr, "trusted.origin", EPERM, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path old = dir / "Myfile.txt";
    WriteFile(old, kOldTable);
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    const std::string quoted =
        std::string("'").append(old.string()).append("'");
    if (c.attribute &&
        setxattr(old.c_str(), c.attribute, "flight 7", 8, 0) != 0) {
      std::printf("skipped %s: cannot set %s here\n", c.what, c.attribute);
      continue;
    }
    if (c.acl && std::system(("setfacl -m " + std::string(c.acl) + " " +
                              quoted + " 2>/dev/null")
                                 .c_str()) != 0) {
      std::printf("skipped %s: setfacl is missing or refused\n", c.what);
      continue;
    }
    if (c.directory_acl &&
        std::system(("setfacl -d -m " + std::string(c.directory_acl) + " '" +
                     dir.path().string() + "' 2>/dev/null")
                        .c_str()) != 0) {
      std::printf("skipped %s: setfacl is missing or refused\n", c.what);
      continue;
    }
    RunOptions options;
    if (c.cannot_take) {
#if defined(SYNC_RECORD_LIBRARY)
      options.environment = {"LD_PRELOAD=" SYNC_RECORD_LIBRARY,
                             std::string("ATTRIBUTE_FAIL=") + c.cannot_take +
                                 ":" + std::to_string(c.error),
                             "ASAN_OPTIONS=verify_asan_link_order=0"};
#else
      std::printf("skipped %s: no library to fail the attribute\n", c.what);
      continue;
#endif
    }
    const std::string acl_before =
        OutputOf("getfacl -n --absolute-names " + quoted);
    struct stat before, after;
    ASSERT_EQ(stat(old.c_str(), &before), 0);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, options);
    if (c.refusal) {
      ExpectRefusedWithTheOldTable(run, c.refusal, old, c.what);
      ASSERT_EQ(stat(old.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what;  // the old file
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"})
          << c.what;
      continue;
    }
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(ReadFile(old), kReferenceTable) << c.what;
    ASSERT_EQ(stat(old.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << c.what;  // a new file
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(OutputOf("getfacl -n --absolute-names " + quoted), acl_before)
        << c.what;
    if (c.attribute && c.cannot_take) {
      // Stayed behind: the new file has none.
      char value[64] = {};
      EXPECT_EQ(getxattr(old.c_str(), c.attribute, value, sizeof value), -1)
          << c.what;
    } else if (c.attribute) {
      char value[64] = {};
      EXPECT_EQ(getxattr(old.c_str(), c.attribute, value, sizeof value), 8)
          << c.what;
      EXPECT_STREQ(value, "flight 7") << c.what;
    }
  }
}

// Where there is no /proc to name the old file by, its ACL and extended
// attributes are read from it opened by name, and when it cannot be opened
// to read them (a file its owner may write but not read) it is refused
// rather than replaced without them.
TEST(Program, KeepsTheAclAndAttributesWithoutProc) {
  const std::optional<User> user = UnprivilegedUser();
  if (geteuid() != 0 || !user)
    GTEST_SKIP() << "needs root to hide /proc, and another user";
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer cannot start without /proc";
  if (!CanHideProc())
    GTEST_SKIP() << "cannot mount a tmpfs over /proc in a namespace here";
  // Without /proc an ordinary user can name an unnamed file only where the
  // kernel lets him link it by its descriptor, which older kernels keep for
  // CAP_DAC_READ_SEARCH: so his runs use a named temporary, with the
  // library copied where he may read it.
  ScratchDirectory tools;
  fs::permissions(tools.path(), fs::perms(0755));
  fs::copy_file(NO_UNNAMED_FILES, tools / "no_unnamed_files.so");
  const std::string preload =
      "LD_PRELOAD=" + (tools / "no_unnamed_files.so").string();
  struct Case {
    const char* what;
    std::optional<User> runner;  // empty: root
    mode_t mode;
    const char* acl;  // setfacl -m on the old file, or nullptr
    const char* refusal;
  } cases[] = {
      {"root, an ACL and an attribute",
       {},
       0640,
       "u:nobody:rw-,g::r--,m::rw-",
       nullptr},
      {"a user's own file", user, 0600, nullptr, nullptr},
      {"a user's file he may write but not read", user, 0200, nullptr,
       "Permission denied"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path old = dir / "Myfile.txt";
    WriteFile(old, kOldTable);
    if (setxattr(old.c_str(), "user.origin", "flight 7", 8, 0) != 0) {
      std::printf("skipped %s: no user.* attributes here\n", c.what);
      continue;
    }
    // native(), not string(): g++ 12 warns falsely of overlapping copies
    // (-Wrestrict) on "'" + a temporary string here.
    const std::string quoted = "'" + old.native() + "'";
    if (c.acl && std::system(("setfacl -m " + std::string(c.acl) + " " +
                              quoted + " 2>/dev/null")
                                 .c_str()) != 0) {
      std::printf("skipped %s: setfacl is missing or refused\n", c.what);
      continue;
    }
    if (c.runner) {
      ASSERT_EQ(chown(dir.path().c_str(), c.runner->uid, c.runner->gid), 0);
      ASSERT_EQ(chown(old.c_str(), c.runner->uid, c.runner->gid), 0);
    }
    ASSERT_EQ(chmod(old.c_str(), c.mode), 0);
    const std::string acl_before =
        OutputOf("getfacl -n --absolute-names " + quoted);
    RunOptions options{.user = c.runner, .without_proc = true};
    if (c.runner)
      options.environment = {preload, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, options);
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
    EXPECT_EQ(OutputOf("getfacl -n --absolute-names " + quoted), acl_before)
        << c.what;
    char value[64] = {};
    EXPECT_EQ(getxattr(old.c_str(), "user.origin", value, sizeof value), 8)
        << c.what;
    EXPECT_STREQ(value, "flight 7") << c.what;
    fs::permissions(old, fs::perms::owner_read, fs::perm_options::add);
    if (c.refusal) {
      ExpectRefusedWithTheOldTable(run, c.refusal, old, c.what);
    } else {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      EXPECT_EQ(ReadFile(old), kReferenceTable) << c.what;
    }
  }
}

#endif  // !defined(_WIN32)

}  // namespace
