#pragma once

#include <optional>

#include "console/dialogue.h"

// The command line, read before the dialogue starts: --help, --version,
// --yes, --summary and --convergence, the last also as --convergence=FILE,
// and "--", after which nothing is an option. Any other word that starts
// with '-' (a value after an option that takes none among them) is refused
// with GNU's "unrecognized option" and "Try --help" lines on standard
// error; words that do not are ignored. Returns the exit status when the
// program ends here (it showed the help or the version, or refused an
// option), or nothing when the dialogue is to run with the settings left in
// `options`.
std::optional<int> ParseOptions(int argc, const char* const* argv,
                                DialogueOptions& options);
