#include "system/posix/shared_directory.h"

#include <unistd.h>

bool PlantedByAnotherUser(const struct stat& directory,
                          const struct stat& thing) {
  const bool shared =
      (directory.st_mode & S_ISVTX) && (directory.st_mode & S_IWOTH);
  return shared && thing.st_uid != geteuid() &&
         thing.st_uid != directory.st_uid;
}
