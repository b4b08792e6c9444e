#pragma once

// A report of the program's (the convergence study's, the best-angle
// search's) read as a plot tool reads it: lines that start with '#' are
// comments, every other line is data, words separated by white space.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The data lines split into words, and the comment lines whole.
struct Report {
  std::vector<std::vector<std::string>> data;
  std::vector<std::string> comments;

  double At(std::size_t line, std::size_t column) const {
    return std::strtod(data[line][column].c_str(), nullptr);
  }
  bool Says(const std::string& comment) const {
    for (const std::string& line : comments)
      if (line == comment) return true;
    return false;
  }
  // The comment line that starts with `start`, or "".
  std::string CommentStarting(const std::string& start) const {
    for (const std::string& line : comments)
      if (line.starts_with(start)) return line;
    return "";
  }
};

inline Report ParseReport(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("#"))
      report.comments.push_back(line);
    else
      report.data.push_back(Words(line));
  return report;
}

// gnuplot on a report's `script`, from the directory `dir`, with the
// `settings` given before it (such as -e "report='r.txt'"), in the locale
// `locale`: what it says on standard error goes to "said" and the axes it
// drew to "axes" in `dir`. Returns std::system's status.
inline int RunReportScript(const std::filesystem::path& dir,
                           const std::string& script,
                           const std::string& settings = "",
                           const std::string& locale = "C.UTF-8") {
  const std::string command =
      "cd '" + dir.string() + "' && LC_ALL=" + locale + " '" GNUPLOT "' " +
      settings + " '" + script +
      "' -e 'set print \"axes\"; print GPVAL_X_MIN, GPVAL_X_MAX, "
      "GPVAL_Y_MIN, GPVAL_Y_MAX' 2>said";
  return std::system(command.c_str());
}
