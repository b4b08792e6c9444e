#include "system/plot_scripts.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "system/windows/win32.h"

namespace {

namespace fs = std::filesystem;

// The full path of this program's own .exe, as Windows started it.
fs::path ProgramFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A name that fills the buffer may have been cut short.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(2 * path.size());
  }
}

}  // namespace

std::string PlotScriptPath(const std::string& name) {
  const fs::path folder = ProgramFile().parent_path();
  const fs::path in_folder = folder / L"share" / L"trajectory" / Widen(name);
  const fs::path beside =
      folder.parent_path() / L"share" / L"trajectory" / Widen(name);
  std::error_code error;
  const bool built_here = fs::is_regular_file(in_folder, error);
  return Narrow((built_here ? in_folder : beside).native());
}
