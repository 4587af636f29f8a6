/*
 * Builds one shell command line per run, lets the shell redirect both outputs and the exit status
 * into files, and reads those files back into a RunResult. A TempDir supplies the two directories
 * for this: one to run in, one for the captured files. RunIn ties them to the program under test,
 * and CanRunAsNobody uses that same path as a probe.
 */
#include "tests/run_testing.h"

#include "tools/hostfs_testing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A word for the shell, taken literally.
std::string Quote(const std::string& s) {
  // Inside single quotes only the quote itself is special, so it closes the string, adds an
  // escaped quote and reopens: a'b becomes 'a'\''b'.
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

fs::path ShortTempRoot() {
  fs::path t = fs::temp_directory_path();
  if (t.string().size() > 24) t = "/tmp";
  // Symbolic links are resolved, so paths built on this match what the system reports for a
  // process's current directory.
  return fs::canonical(t);
}

}  // namespace

TempDir::TempDir() {
  base_ = NewScratchDir("ze", ShortTempRoot());
  work_ = base_ / "w";
  io_ = base_ / "io";
  fs::create_directory(work_);
  fs::create_directory(io_);
  // Open to every user, so that a run as "nobody" can work here too.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(work_, fs::perms::all);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave entries without permissions behind.
  for (auto it = fs::recursive_directory_iterator(base_, ec); it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(base_, ec);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                     const fs::path& io, const RunOptions& options) {
  const fs::path out = io / "stdout";
  const fs::path err = io / "stderr";
  const fs::path rc = io / "status";
  std::string cmd = "cd " + Quote(cwd.string()) + " && ";
  // setpriv comes first, so a command in Under also runs as the unprivileged user.
  if (options.AsNobody) cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  for (const auto& u : options.Under) cmd += Quote(u) + " ";
  cmd += Quote(program);
  for (const auto& a : args) cmd += " " + Quote(a);
  // The calling shell opens these files before setpriv starts, so the unprivileged user needs no
  // write access to them.
  cmd += " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
  // The shell reports a death by signal N as 128 + N.
  cmd += "; echo $? >" + Quote(rc.string());
  RunResult r;
  // The last command is the echo, so a nonzero result means the status was not recorded, and
  // Status stays -1.
  if (std::system(cmd.c_str()) != 0) return r;
  r.Out = Slurp(out);
  r.Err = Slurp(err);
  std::istringstream(Slurp(rc)) >> r.Status;
  return r;
}

RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options) {
  if (!options.AsNobody) return RunProgram(ZKMSHIFT_BIN, args, dir.Work(), dir.Io(), options);
  // The build tree may lie where "nobody" cannot reach it; a copy beside
  // the working directory is always within reach.
  const fs::path copy = dir.Io() / "zkmshift";
  std::error_code ec;
  fs::copy_file(ZKMSHIFT_BIN, copy, fs::copy_options::overwrite_existing, ec);
  // clang-format off
  fs::permissions(dir.Io(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, ec);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec, ec);
  // clang-format on
  return RunProgram(copy.string(), args, dir.Work(), dir.Io(), options);
}

std::string DosPath(const fs::path& p) {
  // For example, /tmp/ze1/w gives C:\TMP\ZE1\W; bytes outside a to z pass unchanged.
  std::string s = "C:";
  for (char c : p.string()) {
    if (c == '/') {
      s += '\\';
    } else if (c >= 'a' && c <= 'z') {
      s += static_cast<char>(c - 'a' + 'A');
    } else {
      s += c;
    }
  }
  return s;
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  // Directory iteration has no set order; sorting lets tests compare with a fixed list.
  std::sort(v.begin(), v.end());
  return v;
}

bool RunningAsRoot() {
  std::istringstream status(Slurp("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long real = -1, effective = -1;
      // The real user ID comes first, the effective one second; the latter decides.
      fields >> real >> effective;
      return effective == 0;
    }
  }
  return false;
}

bool CanRunAsNobody() {
  TempDir probe;
  RunOptions nobody;
  nobody.AsNobody = true;
  RunResult r = RunIn(probe, {"--version"}, nobody);
  return r.Status == 0 && r.Out.rfind("ZKMSHIFT", 0) == 0;
}
