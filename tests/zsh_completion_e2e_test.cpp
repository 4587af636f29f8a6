// The zsh completion that `make install` and the Debian package install,
// run by zsh's own completion system in an interactive zsh on a
// pseudo-terminal (zsh's zpty module): each reply is the word as zsh puts it
// on the line, quoted as zsh quotes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

// zsh -f drive.zsh COMPLETIONDIR OUT WORD...: types `zkmshift WORD...` into
// an interactive zsh with compinit over COMPLETIONDIR and presses a key
// whose widget completes the last word once for each match, inserting that
// match alone (a single match as plain completion inserts it, with the
// suffix that follows it), and writes each result's last word to OUT in
// brackets, then <end>.
const char* const kDriver = R"zsh(zmodload zsh/zpty || exit 3
dir=$1 out=$2
shift 2
line="zkmshift ${(j: :)@}"
start=$(( ${#line} - ${#${@[-1]}} ))
: >$out
zpty z 'env TERM=xterm zsh -f -i' || exit 3
zpty -w z "PS1= PS2= RPS1= ; unsetopt beep; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "_zk_count() { _zk_n=\$compstate[nmatches]; compstate[insert]=''; compstate[list]=''; }"
zpty -w z "_zk_pick() { (( _zk_n > 1 )) && compstate[insert]=\$_zk_i; compstate[list]=''; }"
zpty -w z "zk-capture() { local line=\$BUFFER; comppostfuncs=(_zk_count); zle complete-word; for (( _zk_i = 1; _zk_i <= _zk_n; _zk_i++ )); do BUFFER=\$line; CURSOR=\$#line; comppostfuncs=(_zk_pick); zle complete-word; print -r -- \"[\${BUFFER[$((start + 1)),-1]}]\" >>${(q)out}; done; print -r -- '<end>' >>${(q)out}; BUFFER=; }"
zpty -w z "zle -N zk-capture; bindkey '^T' zk-capture"
zpty -w -n z "$line"$'\x14'
integer i
for (( i = 0; i < 1000; i++ )); do
  zpty -r -t z junk
  [[ "$(<$out)" == *'<end>' ]] && break
  sleep 0.02
done
zpty -d z
[[ "$(<$out)" == *'<end>' ]]
)zsh";

using Replies = std::vector<std::string>;

struct Case {
  std::vector<std::string> Words;  // as typed, the last one under the cursor
  Replies Want;                    // sorted by byte
};

class ZshCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program on PATH as an installed one would be.
    bin_ = dir_.Io() / "bin";
    fs::create_directory(bin_);
    fs::create_symlink(ZKMSHIFT_BIN, bin_ / "zkmshift");
    std::ofstream(dir_.Io() / "drive.zsh") << kDriver;
    // Libraries, files of each kind and directories, some names with
    // blanks; units that a command can name and some it cannot (lower
    // case, longer than 8, a dot).
    std::vector<UnitDesc> units(3);
    units[0].Name = "GRAPHICS";
    units[1].Name = "SYSTEM";
    units[2].Name = "Sysx";
    ASSERT_TRUE(WriteBytes((dir_ / "LIB.ZKB").string(), BuildLibrary(units)));
    std::vector<UnitDesc> spaced(5);
    spaced[0].Name = "SP ACE";
    spaced[1].Name = "ALPHA";
    spaced[2].Name = "LONGER123";
    spaced[3].Name = "A.B";
    spaced[4].Name = "IT'S";
    ASSERT_TRUE(WriteBytes((dir_ / "my lib.zkb").string(), BuildLibrary(spaced)));
    UnitDesc unit;
    unit.Name = "SYSUNIT";
    ASSERT_TRUE(WriteBytes((dir_ / "UNITS.ZKM").string(), BuildLibrary({unit})));
    for (const char* f : {"other.zkb", "UNIT1.ZKM", "unit2.zkm", "notes.txt"}) std::ofstream(dir_ / f);
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / "dir sp");
    std::ofstream(dir_ / "dir sp" / "Y.ZKM");
  }

  // The replies for the command line `words` (after "zkmshift"), sorted.
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    const fs::path out = dir_.Io() / "replies";
    const char* path = std::getenv("PATH");
    std::vector<std::string> args = {"PATH=" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin"),
                                     "HOME=" + dir_.Work().string(),
                                     "zsh",
                                     "-f",
                                     (dir_.Io() / "drive.zsh").string(),
                                     (fs::path(ZK_SOURCE_DIR) / "tools/completion").string(),
                                     out.string()};
    args.insert(args.end(), words.begin(), words.end());
    const RunResult r = RunProgram("env", args, dir_.Work(), dir_.Io());
    EXPECT_EQ(r.Status, 0) << "zsh did not complete: " << r.Err;
    std::ifstream in(out);
    std::vector<std::string> v;
    for (std::string line; std::getline(in, line) && line != "<end>";)
      v.push_back(line.substr(1, line.size() - 2));
    std::sort(v.begin(), v.end());
    return v;
  }

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string line = "zkmshift";
      for (const std::string& w : c.Words) line += " <" + w + ">";
      SCOPED_TRACE(line);
      EXPECT_EQ(Complete(c.Words), c.Want);
    }
  }

  TempDir dir_;
  fs::path bin_;
};

// A single match ends with what zsh puts after it: a space after a complete
// word (and the quote closed before it), nothing after a directory.
TEST_F(ZshCompletion, OptionsAndFiles) {
  Check({
      {{"--ch"}, {"--check "}},
      {{"-"}, {"--check", "--diff", "--help", "--json", "--list", "--version", "-V", "-h"}},
      // The first parameter: libraries and directories, nothing else.
      {{""}, {"LIB.ZKB", "dir\\ sp/", "my\\ lib.zkb", "other.zkb", "sub/"}},
      {{"--list", "--j"}, {"--json "}},
      {{"--list", "--json", "UNIT1"}, {"UNIT1.ZKM "}},
      {{"--check", "LIB.ZKB", "o"}, {"other.zkb "}},
      {{"--help", ""}, {}},
      // --diff: its old and new files as --list's, then nothing.
      {{"--d"}, {"--diff "}},
      {{"--diff", "--"}, {"--json "}},
      {{"--json", "--"}, {"--diff", "--list"}},
      {{"--diff", "o"}, {"other.zkb "}},
      {{"--json", "--diff", "LIB.ZKB", "UNIT1"}, {"UNIT1.ZKM "}},
      {{"--diff", "LIB.ZKB", "other.zkb", ""}, {}},
      // The second pane's file in interactive mode.
      {{"LIB.ZKB", "unit"}, {"unit2.zkm "}},
  });
}

TEST_F(ZshCompletion, BatchCommands) {
  UnitDesc unit;
  unit.Name = "TILDE";
  fs::create_directory(dir_ / "~");
  ASSERT_TRUE(WriteBytes((dir_ / "~" / "LIB.ZKB").string(), BuildLibrary({unit})));
  const std::string drivePath = "C:" + (dir_ / "LIB.ZKB").string();
  Check({
      // After /+ unit files and directories.
      {{"LIB.ZKB", "/+"}, {"/+UNIT1.ZKM", "/+UNITS.ZKM", "/+\\~/", "/+dir\\ sp/", "/+sub/", "/+unit2.zkm"}},
      {{"LIB.ZKB", "/+un"}, {"/+unit2.zkm "}},
      // After /- and /* the units of the library that a command can
      // name (not Sysx: names are upper-cased), matched without regard
      // to case; a '*' outside a quote escaped.
      {{"lib.zkb", "/-"}, {"/-GRAPHICS", "/-SYSTEM"}},
      {{"lib.zkb", "/+UNIT1.ZKM", "/-sy"}, {"/-SYSTEM "}},
      {{"LIB.ZKB", "/*"}, {"/\\*GRAPHICS", "/\\*SYSTEM"}},
      {{"LIB.ZKB", "/*g"}, {"/\\*GRAPHICS "}},
      {{"LIB.ZKB", "/\\*g"}, {"/\\*GRAPHICS "}},
      // Without an extension, batch mode's library is a unit file.
      {{"units", "/-sy"}, {"/-SYSUNIT "}},
      {{"NONE.ZKB", "/-"}, {}},
      // A library named with its drive, or from the home directory.
      {{drivePath, "/-G"}, {"/-GRAPHICS "}},
      {{"~/LIB.ZKB", "/-G"}, {"/-GRAPHICS "}},
      // A quoted or escaped ~ is a directory's name, as the shell reads it.
      {{"'~/LIB.ZKB'", "/-"}, {"/-TILDE "}},
      {{"\\~/LIB.ZKB", "/-"}, {"/-TILDE "}},
      // A command word of its own, with nothing after it.
      {{"LIB.ZKB", "/+UNIT1.ZKM", "/"}, {"/+", "/-", "/\\*"}},
  });
}

// Names with blanks, typed with escapes or in quotes: escaped where no
// quote was opened, inside the quote (closed after a single match) where
// one was.
TEST_F(ZshCompletion, QuotesAndBlanks) {
  Check({
      {{"my"}, {"my\\ lib.zkb "}},
      {{"'my"}, {"'my lib.zkb' "}},
      {{"LIB.ZKB", "/+d"}, {"/+dir\\ sp/"}},
      {{"LIB.ZKB", "/+dir\\ sp/"}, {"/+dir\\ sp/Y.ZKM "}},
      {{"LIB.ZKB", "'/+dir sp/"}, {"'/+dir sp/Y.ZKM' "}},
      {{"my\\ lib.zkb", "/-"}, {"/-ALPHA", "/-IT\\'S", "/-SP\\ ACE"}},
      {{"'my lib.zkb'", "'/*s"}, {"'/*SP ACE' "}},
      {{"\"my lib.zkb\"", "/-SP\\ "}, {"/-SP\\ ACE "}},
      {{"\"my lib.zkb\"", "\"/-"}, {"\"/-ALPHA\"", "\"/-IT'S\"", "\"/-SP ACE\""}},
      // A quote inside a quoted name.
      {{"'my lib.zkb'", "'/-I"}, {"'/-IT'\\''S' "}},
  });
}

}  // namespace
