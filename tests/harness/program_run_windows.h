#pragma once

// Starting the real binary on Windows: CreateProcessW with its standard
// streams on files. What it says is read back as a text-mode stream reads
// it, so "\r\n" comes back as "\n"; the table is compared byte for byte.

#include <windows.h>

#include "harness/program_run.h"

inline fs::path MakeScratchDirectory() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        fs::temp_directory_path() / ("trajectory." + std::to_string(random()));
    if (fs::create_directory(path)) return path;
  }
  throw std::runtime_error("no scratch directory could be made");
}

// How to start the program beyond its input and directory.
struct RunOptions {
  std::vector<std::string> environment = {};  // "NAME=value", added to ours
  std::vector<std::string> arguments = {};    // after the program's name
  std::optional<fs::path> input_from = {};    // in place of `input`
  std::optional<HANDLE> input_handle = {};    // inheritable, in place of both
  // A process group of its own, so that Ctrl-Break can be sent to it alone.
  bool own_process_group = false;
  std::optional<fs::path> binary = {};  // a copy of the program, run in its
                                        // place
};

// The path that --help of the built program names for the plot script
// `name`: in share\trajectory\ of the program's own folder, where the build
// puts the scripts, as a full Windows path.
inline std::string ShownPlotScript(const std::string& name) {
  return (fs::absolute(fs::path(TRAJECTORY_BINARY)).parent_path() / "share" /
          "trajectory" / name)
      .string();
}

// A started program: its process and the files its streams go to.
struct StartedProgram {
  HANDLE process;
  DWORD id;
  fs::path io;
};

// One argument quoted as the C runtime splits a command line.
inline std::wstring QuotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Our environment with `settings` added, each replacing one of the same
// name, as a block for CreateProcessW.
inline std::wstring EnvironmentBlock(const std::vector<std::string>& settings) {
  std::vector<std::wstring> entries;
  for (const auto& setting : settings)
    entries.push_back(fs::path(setting).wstring());
  const auto name_of = [](const std::wstring& entry) {
    return entry.substr(0, entry.find(L'=', 1));
  };
  wchar_t* const ours = GetEnvironmentStringsW();
  for (const wchar_t* entry = ours; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    if (std::none_of(entries.begin(), entries.end(), [&](const auto& added) {
          return _wcsicmp(name_of(added).c_str(), name_of(text).c_str()) == 0;
        }))
      entries.push_back(text);
  }
  FreeEnvironmentStringsW(ours);
  std::sort(entries.begin(), entries.end());
  std::wstring block;
  for (const auto& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

inline HANDLE InheritableFile(const fs::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the binary with `input` as its standard input (a file, so it ends
// where the text ends) and `directory` as its working directory.
inline StartedProgram StartProgram(const std::string& input,
                                   const ScratchDirectory& directory,
                                   const RunOptions& options = {}) {
  const fs::path io = MakeStreamsDirectory(directory, input);
  const fs::path binary = options.binary.value_or(TRAJECTORY_BINARY);
  std::wstring command = QuotedArgument(binary.wstring());
  for (const auto& argument : options.arguments)
    command += L" " + QuotedArgument(fs::path(argument).wstring());
  std::wstring environment = EnvironmentBlock(options.environment);
  const HANDLE in =
      options.input_handle
          ? INVALID_HANDLE_VALUE
          : InheritableFile(options.input_from.value_or(io / "in"), false);
  const HANDLE out = InheritableFile(io / "out", true);
  const HANDLE err = InheritableFile(io / "err", true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.input_handle.value_or(in);
  startup.hStdOutput = out, startup.hStdError = err;
  PROCESS_INFORMATION started{};
  const bool ok = CreateProcessW(
      binary.c_str(), command.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT |
          (options.own_process_group ? CREATE_NEW_PROCESS_GROUP : 0),
      environment.data(), directory.path().c_str(), &startup, &started);
  for (HANDLE handle : {in, out, err})
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!ok) throw std::runtime_error("CreateProcessW failed");
  CloseHandle(started.hThread);
  return {started.hProcess, started.dwProcessId, io};
}

// A file as a text-mode stream reads it: "\r\n" becomes "\n".
inline std::string ReadText(const fs::path& path) {
  std::string text = ReadFile(path), lines;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      lines += text[i];
  return lines;
}

// Waits for a started program to end and collects what it said.
inline ProgramRun FinishProgram(const StartedProgram& program) {
  WaitForSingleObject(program.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(program.process, &code);
  CloseHandle(program.process);
  ProgramRun run;
  run.status = static_cast<int>(code);
  run.out = ReadText(program.io / "out");
  run.err = ReadText(program.io / "err");
  fs::remove_all(program.io);
  return run;
}
