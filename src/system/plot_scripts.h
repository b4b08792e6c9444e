#pragma once

#include <string>

// Where this copy of the program keeps its gnuplot scripts, as --help names
// them: the full path of the script `name` ("trajectory.gp",
// "convergence.gp"), in UTF-8.
//
// On POSIX systems, the data directory the build was configured for, where
// `cmake --install` and the Debian package put the scripts
// (/usr/share/trajectory/trajectory.gp for the package). On Windows, where
// a copy is unpacked or installed wherever its user chooses, the
// share\trajectory folder found from the program's own location: in the
// program's folder (a build tree, where the build copies the scripts), or
// else beside it (the zip and the installer, whose bin\ and share\ sit
// side by side); when neither holds the script, the latter.
std::string PlotScriptPath(const std::string& name);
