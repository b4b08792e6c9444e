#pragma once

// What the file replacement tells the clean-up on Windows (the rest is in
// system/cleanup.h).

#include <string>

// Records the named temporary file to remove, by its full path (Windows
// holds no directory open). Call with the clean-up held, in the same step as
// the file is made, so that no event falls between.
void SetPendingTemporary(const std::wstring& path);
