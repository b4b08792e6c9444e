#pragma once

// Whether two files the run is to write are one: the rule that keeps one
// output from replacing another (the convergence report the table, say).
// Any two of a run's outputs are judged by it before anything is written.

// Whether `first` and `second`, two names as the user gave them (absolute,
// or relative to the working directory), name the same file, in either of
// two ways:
//
// - the same directory and the same name in it, once `.`, `..` and
//   symbolic links are resolved: a symbolic link as the last part of a
//   name is followed to the name it holds, whether that exists or not (a
//   dangling link names the file it would make), links to links in turn;
// - the same file, by device and inode (Windows: volume and file index),
//   where both exist: a hard link, or another path to it (a bind mount).
//
// Names that cannot be judged (a loop of links) are not the same; writing
// them fails on its own. Touches nothing. On Windows the names are compared
// as the file system does, without regard to case.
bool NameTheSameFile(const char* first, const char* second);

// Whether `name` reaches the regular file standard output is open on, by
// device and inode (Windows: a disk file, by volume and file index): the
// table's file when the table goes to standard output and the shell sent
// that to a file. Not where standard output is closed, a terminal, a pipe or
// a device (each written in place, as they were), or `name` reaches nothing.
// Touches nothing.
bool NamesStandardOutput(const char* name);
