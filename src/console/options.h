#pragma once

#include <optional>

#include "console/dialogue.h"

// The command line, read before the dialogue starts, as GNU tools read
// theirs: options in the order given, so that of one given twice the last
// stands; an option with a value in both spellings, "--name=VALUE" and
// "--name VALUE" (a short one also "-o VALUE" and "-oVALUE"), one whose
// value is optional only as "--name=VALUE"; and "--", after which nothing
// is an option. Any other word that starts with '-' (a value after an
// option that takes none among them) is refused with GNU's "unrecognized
// option" and "Try --help" lines on standard error, as is a missing value;
// words that do not start with '-' are ignored. Returns the exit status when
// the program ends here (it showed the help or the version, or refused an
// option), or nothing when the dialogue is to run with the settings left in
// `options`.
std::optional<int> ParseOptions(int argc, const char* const* argv,
                                DialogueOptions& options);
