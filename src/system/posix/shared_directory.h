#pragma once

// The rule of a shared directory (/tmp, say): one that is sticky and that
// every user may write. Anybody may put a name there, and only its owner
// and the directory's owner may take it away; so a symbolic link, FIFO or
// regular file found there may have been planted for another user to
// write through. The kernel's fs.protected_symlinks, fs.protected_fifos and
// fs.protected_regular judge the same way, where they are set; the walk and
// the replacement judge it themselves, whatever the kernel's settings.

#include <sys/stat.h>

// Whether `thing`, found in the directory whose status is `directory`, may
// have been put there by another user: the directory is shared, and `thing`
// belongs neither to the caller nor to the directory's owner.
bool PlantedByAnotherUser(const struct stat& directory,
                          const struct stat& thing);
