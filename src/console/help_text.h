#pragma once

#include <iosfwd>

// What --help says around its list of options: before it, what the program
// computes and the questions it asks; after it, the table, the reports, the
// environment, the exit statuses and the commands that plot each output,
// naming the plot scripts where this copy keeps them.
void WriteHelpIntroduction(std::ostream& out);
void WriteHelpDetails(std::ostream& out);
