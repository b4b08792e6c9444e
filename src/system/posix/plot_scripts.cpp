#include "system/plot_scripts.h"

// The build names the directory (CMake's datadir/trajectory) for this file
// alone.
std::string PlotScriptPath(const std::string& name) {
  return TRAJECTORY_SCRIPT_DIRECTORY "/" + name;
}
