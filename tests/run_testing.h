// Running the real programs for the end-to-end tests: a fresh working
// directory, the command line, and what the run wrote and returned.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/unitbuilder.h"

struct RunResult {
  int Status = -1;  // the exit status; 128 + N when killed by signal N
  std::string Out;
  std::string Err;
};

struct RunOptions {
  // Runs the program as the unprivileged user "nobody" (only possible, and
  // only needed, when the tests run as root).
  bool AsNobody = false;
  // A command that the program runs under, with its arguments ("strace",
  // ...); the program and its parameters follow them.
  std::vector<std::string> Under;
};

// A fresh directory under the temporary directory, with a short name so
// that its DOS form stays well within 63 characters, removed at the end.
// Work() is where the program runs; the captured output lives beside it,
// so a listing of Work() shows only what the program wrote.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Work() const { return work_; }
  const std::filesystem::path& Io() const { return io_; }
  std::filesystem::path operator/(const std::string& name) const { return work_ / name; }

 private:
  std::filesystem::path base_;
  std::filesystem::path work_;
  std::filesystem::path io_;
};

// Runs `program` with `args` in directory `cwd`, standard input from
// /dev/null (so never a terminal), and captures both outputs.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::filesystem::path& io,
                     const RunOptions& options = {});
RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options = {});

// The DOS form of a host path, as the librarian shows it: "C:" followed by
// the path upper-cased with '\' separators.
std::string DosPath(const std::filesystem::path& p);

// The sorted names of a directory's entries.
std::vector<std::string> Listing(const std::filesystem::path& dir);

bool RunningAsRoot();
// Whether a program run with AsNobody can work: setpriv exists and the
// user "nobody" can run the librarian.
bool CanRunAsNobody();
