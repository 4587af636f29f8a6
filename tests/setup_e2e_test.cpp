// The set-up a build starts with (tools/setup-deps.sh, against stand-ins
// for dpkg-query, apt-get, sudo and id) and `make install` / `make uninstall`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_testing.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PutScript(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all);
}

// A package list of its own, so that the cases do not follow the real one.
const char* const kPackages = R"(# package  targets  what for
cc        build          the compiler

json      build          the listing
gtest     test           the tests
tmux      test,bench     two targets
hyper     bench-compare  timings
)";

// dpkg-query -W: a line with its state for each package it knows, a
// complaint about the others.
const char* const kDpkgQuery = R"(#!/bin/sh
installed=' @INSTALLED@ ' removed=' @REMOVED@ ' status=0
for p; do
  case $p in -*) continue ;; esac
  case $installed in *" $p "*) echo "$p installed"; continue ;; esac
  case $removed in *" $p "*) echo "$p config-files"; continue ;; esac
  echo "dpkg-query: no packages found matching $p" >&2
  status=1
done
exit $status
)";

struct Machine {
  std::string Installed = "";  // the packages dpkg-query reports as installed
  std::string Removed = "";    // those it reports with only their configuration left
  int Uid = 0;
  bool Sudo = false;
  bool Dpkg = true;
  bool InstallFails = false;
};

// Runs a copy of the set-up script beside the list above, with PATH holding
// only the stand-ins (so the machine's own sudo or apt-get cannot answer);
// each stand-in writes its command line to calls.log.
RunResult RunSetup(const TempDir& d, const Machine& m, const std::vector<std::string>& targets,
                   const std::string& packages = kPackages) {
  const fs::path tools = d.Io() / "tools";
  const fs::path bin = d.Io() / "bin";
  fs::create_directories(tools);
  fs::create_directories(bin);
  fs::copy_file(fs::path(ZK_SOURCE_DIR) / "tools/setup-deps.sh", tools / "setup-deps.sh",
                fs::copy_options::overwrite_existing);
  std::ofstream(tools / "packages.txt") << packages;
  const std::string log = (d.Io() / "calls.log").string();
  if (m.Dpkg) {
    std::string dpkg = kDpkgQuery;
    dpkg.replace(dpkg.find("@INSTALLED@"), 11, m.Installed);
    dpkg.replace(dpkg.find("@REMOVED@"), 9, m.Removed);
    PutScript(bin / "dpkg-query", dpkg);
  }
  PutScript(bin / "apt-get", "#!/bin/sh\necho \"apt-get $*\" >>" + log + "\n" +
                                 (m.InstallFails ? "[ \"$1\" = install ] && exit 100\n" : "") + "exit 0\n");
  PutScript(bin / "id", "#!/bin/sh\necho " + std::to_string(m.Uid) + "\n");
  if (m.Sudo) PutScript(bin / "sudo", "#!/bin/sh\necho \"sudo $*\" >>" + log + "\nexec \"$@\"\n");
  std::vector<std::string> args = {"PATH=" + bin.string(), "/bin/bash", (tools / "setup-deps.sh").string()};
  args.insert(args.end(), targets.begin(), targets.end());
  return RunProgram("env", args, d.Work(), d.Io());
}

TEST(SetupDeps, InstallsWhatTheTargetsLackOrSaysWhatToRun) {
  const std::string updateInstall = "apt-get update -qq\napt-get install -y -qq ";
  struct Case {
    const char* What;
    Machine M;
    std::vector<std::string> Targets;
    int Status;
    std::string Err;
    std::string Calls;  // calls.log
  } cases[] = {
      {"all there: silent, nothing installed",
       {.Installed = "cc json gtest tmux"},
       {"build", "test"},
       0,
       "",
       ""},
      {"root: only the named targets' packages, in list order",
       {.Installed = "cc"},
       {"build"},
       0,
       "setup: installing json (apt-get)\n",
       updateInstall + "json\n"},
      {"a target among several on a line",
       {.Installed = "cc json"},
       {"bench"},
       0,
       "setup: installing tmux (apt-get)\n",
       updateInstall + "tmux\n"},
      {"only the configuration left counts as missing",
       {.Installed = "cc json", .Removed = "gtest"},
       {"build", "test"},
       0,
       "setup: installing gtest tmux (apt-get)\n",
       updateInstall + "gtest tmux\n"},
      {"not root: through sudo",
       {.Installed = "json", .Uid = 1000, .Sudo = true},
       {"build"},
       0,
       "setup: installing cc (apt-get through sudo)\n",
       "sudo apt-get update -qq\napt-get update -qq\nsudo apt-get install -y -qq cc\napt-get install -y -qq cc\n"},
      {"neither root nor sudo: the line to run, nothing installed",
       {.Installed = "cc", .Uid = 1000},
       {"build", "bench-compare"},
       2,
       "setup: this user can install nothing (not root, no sudo); run as root: apt-get install json hyper\n",
       ""},
      {"the install fails: the line to run",
       {.InstallFails = true},
       {"build"},
       2,
       "setup: installing cc json (apt-get)\nsetup: apt-get could not install them; run as root: apt-get "
       "install cc json\n",
       updateInstall + "cc json\n"},
      {"no dpkg-query: told, and the build goes on",
       {.Dpkg = false},
       {"build"},
       0,
       "setup: no dpkg-query, so the packages are not checked; $LIST lists what the build needs\n",
       ""},
      {"an unknown target",
       {.Installed = "cc json"},
       {"build", "tset"},
       2,
       "setup: no target 'tset' in $LIST\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir d;
    const RunResult r = RunSetup(d, c.M, c.Targets);
    std::string err = c.Err;
    const std::string list = (d.Io() / "tools/packages.txt").string();
    if (const auto at = err.find("$LIST"); at != std::string::npos) err.replace(at, 5, list);
    EXPECT_EQ(r.Err, err);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(Slurp(d.Io() / "calls.log"), c.Calls);
  }
}

// The project's own list and Makefile: every set-up the Makefile runs names
// targets of the list, asks for packages on a machine that has none, and
// for none on a machine that has them all.
TEST(SetupDeps, TheMakefilesTargetsAreInTheList) {
  const std::string packages = Slurp(fs::path(ZK_SOURCE_DIR) / "tools/packages.txt");
  Machine all;
  std::istringstream list(packages);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line[0] != '#') all.Installed += line.substr(0, line.find(' ')) + " ";
  }
  Machine none;
  none.Uid = 1000;
  std::istringstream makefile(Slurp(fs::path(ZK_SOURCE_DIR) / "Makefile"));
  int setups = 0;
  for (std::string line; std::getline(makefile, line);) {
    const std::string call = "\t@$(SETUP) ";
    if (line.rfind(call, 0) != 0) continue;
    SCOPED_TRACE(line);
    ++setups;
    std::istringstream words(line.substr(call.size()));
    std::vector<std::string> targets;
    for (std::string w; words >> w;) targets.push_back(w);
    TempDir d;
    RunResult r = RunSetup(d, none, targets, packages);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find("run as root: apt-get install "), std::string::npos) << r.Err;
    r = RunSetup(d, all, targets, packages);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
  }
  EXPECT_GT(setups, 0) << "no set-up found in the Makefile";
}

// `make install` and `make uninstall` of this build (not the release build,
// which the tests do not make: -o all takes it as made).
RunResult Make(const TempDir& d, const std::vector<std::string>& args) {
  std::vector<std::string> a = {"-u",
                                "MAKEFLAGS",
                                "-u",
                                "MAKELEVEL",
                                "-u",
                                "MFLAGS",
                                "make",
                                "--no-print-directory",
                                "-C",
                                ZK_SOURCE_DIR,
                                "-o",
                                "all",
                                std::string("RELEASE_DIR=") + ZK_TEST_PROGRAM_DIR};
  a.insert(a.end(), args.begin(), args.end());
  return RunProgram("env", a, d.Work(), d.Io());
}

TEST(Install, PutsTheFourFilesAndUninstallRemovesExactlyThem) {
  TempDir d;
  const fs::path root = d.Work() / "stage";
  const std::string destdir = "DESTDIR=" + root.string();
  // Another file in the same directories stays.
  fs::create_directories(root / "usr/bin");
  std::ofstream(root / "usr/bin/other") << "x";

  RunResult r = Make(d, {"install", destdir, "PREFIX=/usr"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const fs::path program = root / "usr/bin/zkmshift";
  const fs::path manual = root / "usr/share/man/man1/zkmshift.1";
  const fs::path completion = root / "usr/share/bash-completion/completions/zkmshift";
  const fs::path zsh = root / "usr/share/zsh/site-functions/_zkmshift";
  EXPECT_EQ(ReadBytes(program.string()), ReadBytes(ZKMSHIFT_BIN));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
  // The manual page carries the build's version.
  const std::string page = Slurp(manual);
  EXPECT_EQ(page.substr(0, page.find('\n')),
            ".TH ZKMSHIFT 1 \"\" \"zkmshift " ZK_VERSION "\" \"User Commands\"");
  EXPECT_EQ(ReadBytes(completion.string()),
            ReadBytes(std::string(ZK_SOURCE_DIR) + "/tools/completion/zkmshift"));
  EXPECT_EQ(ReadBytes(zsh.string()), ReadBytes(std::string(ZK_SOURCE_DIR) + "/tools/completion/_zkmshift"));

  // Other variables than the install's: refused, nothing removed.
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"uninstall", destdir}, {"uninstall", "PREFIX=/usr"}, {"uninstall"}}) {
    r = Make(d, other);
    EXPECT_NE(r.Status, 0);
    EXPECT_NE(r.Err.find("did not install under"), std::string::npos) << r.Err;
    EXPECT_TRUE(fs::exists(program) && fs::exists(manual) && fs::exists(completion) && fs::exists(zsh));
  }

  r = Make(d, {"uninstall", destdir, "PREFIX=/usr"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(fs::exists(program));
  EXPECT_FALSE(fs::exists(manual));
  EXPECT_FALSE(fs::exists(completion));
  EXPECT_FALSE(fs::exists(zsh));
  EXPECT_TRUE(fs::exists(root / "usr/bin/other"));
  // Once removed, there is nothing more to remove.
  r = Make(d, {"uninstall", destdir, "PREFIX=/usr"});
  EXPECT_NE(r.Status, 0);
  EXPECT_NE(r.Err.find("nothing was installed"), std::string::npos) << r.Err;
}

}  // namespace
