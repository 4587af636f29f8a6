// The bash completion that `make install` installs, driven through the real
// bash-completion package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;

const char* const kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Calls the completion function for the words of a command line, the last
// one being the word under the cursor, the way bash calls it, and prints
// each reply in brackets (a reply may end in a space).
const char* const kDriver = R"(source /usr/share/bash-completion/bash_completion
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
# The line as typed: bash splits a word at ':' without a space around it.
COMP_LINE="" previous=""
for word in "$@"; do
  [[ -n $COMP_LINE && $word != ":" && $previous != ":" ]] && COMP_LINE+=" "
  COMP_LINE+=$word previous=$word
done
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
# compopt works only while bash itself completes; its complaint is noise here.
_zkmshift zkmshift "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
printf '[%s]\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBashCompletion)) << "the bash-completion package is needed";
    // The program on PATH as an installed one would be (where it lands is
    // the install test's matter).
    bin_ = dir_.Io() / "bin";
    fs::create_directory(bin_);
    fs::create_symlink(ZKMSHIFT_BIN, bin_ / "zkmshift");
    script_ = fs::path(ZK_SOURCE_DIR) / "tools/completion/zkmshift";
    std::ofstream(dir_.Io() / "drive.sh") << kDriver;
    // A library of two units, files of each kind, and a directory.
    std::vector<UnitDesc> units(3);
    units[0].Name = "GRAPHICS";
    units[1].Name = "SYSTEM";
    units[2].Name = "Sysx";
    ASSERT_TRUE(WriteBytes((dir_ / "LIB.ZKB").string(), BuildLibrary(units)));
    for (const char* f : {"other.zkb", "UNIT1.ZKM", "unit2.zkm", "notes.txt"}) std::ofstream(dir_ / f);
    fs::create_directory(dir_ / "sub");
  }

  // The replies for the command line `words` (after "zkmshift").
  std::vector<std::string> Complete(const std::vector<std::string>& words, const fs::path& cwd = {}) {
    // HOME is the scratch directory: a test's ~ is there, and no
    // ~/.bash_completion of the user's is read.
    std::string cmd = "cd " + Quote((cwd.empty() ? dir_.Work() : cwd).string()) +
                      " && HOME=" + Quote(dir_.Work().string()) + " PATH=" + Quote(bin_.string()) +
                      ":\"$PATH\" bash --norc --noprofile " + Quote((dir_.Io() / "drive.sh").string()) + " " +
                      Quote(script_.string()) + " zkmshift";
    for (const std::string& w : words) cmd += " " + Quote(w);
    cmd += " >" + Quote((dir_.Io() / "replies").string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir_.Io() / "replies");
    std::vector<std::string> v;
    for (std::string line; std::getline(in, line);) {
      if (line != "[]") v.push_back(line.substr(1, line.size() - 2));
    }
    return v;
  }

  TempDir dir_;
  fs::path bin_;
  fs::path script_;
};

using Replies = std::vector<std::string>;

TEST_F(Completion, OptionsAndLibraries) {
  EXPECT_EQ(Complete({"--ch"}), Replies{"--check"});
  EXPECT_EQ(Complete({"-"}),
            (Replies{"--check", "--diff", "--help", "--json", "--list", "--version", "-V", "-h"}));
  // The first parameter: libraries and directories, nothing else.
  EXPECT_EQ(Complete({""}), (Replies{"LIB.ZKB", "other.zkb", "sub/"}));
  EXPECT_EQ(Complete({"--list", "--j"}), Replies{"--json"});
  EXPECT_EQ(Complete({"--list", "--json", "U"}), Replies{"UNIT1.ZKM "});
  EXPECT_EQ(Complete({"--check", "LIB.ZKB", "o"}), Replies{"other.zkb "});
  EXPECT_EQ(Complete({"--help", ""}), Replies{});
  // --diff: its old and new files as --list's, then nothing.
  EXPECT_EQ(Complete({"--d"}), Replies{"--diff"});
  EXPECT_EQ(Complete({"--diff", "--"}), Replies{"--json"});
  EXPECT_EQ(Complete({"--json", "--"}), (Replies{"--diff", "--list"}));
  EXPECT_EQ(Complete({"--diff", "o"}), Replies{"other.zkb "});
  EXPECT_EQ(Complete({"--json", "--diff", "LIB.ZKB", "U"}), Replies{"UNIT1.ZKM "});
  EXPECT_EQ(Complete({"--diff", "LIB.ZKB", "other.zkb", ""}), Replies{});
}

TEST_F(Completion, BatchCommands) {
  // After /+ unit files and directories.
  EXPECT_EQ(Complete({"LIB.ZKB", "/+"}), (Replies{"/+UNIT1.ZKM", "/+sub/", "/+unit2.zkm"}));
  EXPECT_EQ(Complete({"LIB.ZKB", "/+un"}), Replies{"/+unit2.zkm "});
  // After /- and /* the units of the library that a command can name (not
  // Sysx: names are upper-cased), matched without regard to case.
  EXPECT_EQ(Complete({"lib.zkb", "/-"}), (Replies{"/-GRAPHICS", "/-SYSTEM"}));
  EXPECT_EQ(Complete({"lib.zkb", "/+UNIT1.ZKM", "/-sy"}), (Replies{"/-SYSTEM"}));
  EXPECT_EQ(Complete({"LIB.ZKB", "/*g"}), Replies{"/\\*GRAPHICS"});
  EXPECT_EQ(Complete({"LIB.ZKB", "/\\*g"}), Replies{"/\\*GRAPHICS"}) << "as the last reply left it";
  // Without an extension, batch mode's library is a unit file.
  UnitDesc unit;
  unit.Name = "SYSUNIT";
  ASSERT_TRUE(WriteBytes((dir_ / "LIB.ZKM").string(), BuildLibrary({unit})));
  EXPECT_EQ(Complete({"lib", "/-sy"}), (Replies{"/-SYSUNIT"}));
  EXPECT_EQ(Complete({"NONE.ZKB", "/-"}), Replies{});
  // A library from the home directory; a quoted or escaped ~ is a
  // directory's name, as the shell reads it.
  unit.Name = "TILDE";
  fs::create_directory(dir_ / "~");
  ASSERT_TRUE(WriteBytes((dir_ / "~" / "LIB.ZKB").string(), BuildLibrary({unit})));
  EXPECT_EQ(Complete({"~/LIB.ZKB", "/-G"}), Replies{"/-GRAPHICS"});
  EXPECT_EQ(Complete({"'~/LIB.ZKB'", "/-"}), Replies{"/-TILDE"});
  EXPECT_EQ(Complete({"\\~/LIB.ZKB", "/-"}), Replies{"/-TILDE"});
  // A library named with its drive, which bash splits at the ':'.
  EXPECT_EQ(Complete({"C", ":", (dir_ / "LIB.ZKB").string(), "/-G"}), Replies{"/-GRAPHICS"});
  // A command word of its own, with '*' quoted.
  EXPECT_EQ(Complete({"LIB.ZKB", "/+UNIT1.ZKM", "/"}), (Replies{"/+", "/-", "/\\*"}));
}

// In a directory far too deep to be named from C:, and with host paths from
// '/' that deep, the completion works as in a shallow one: the second
// parameter that is such a path is a pane's file.
TEST_F(Completion, DeepDirectoriesAndHostPaths) {
  fs::path deep = dir_.Work();
  for (int i = 0; i < 40; ++i) deep /= "level" + std::to_string(100 + i);
  fs::create_directories(deep / "sub");
  std::vector<UnitDesc> units(2);
  units[0].Name = "GRAPHICS";
  units[1].Name = "SYSTEM";
  ASSERT_TRUE(WriteBytes((deep / "LIB.ZKB").string(), BuildLibrary(units)));
  std::ofstream(deep / "UNIT1.ZKM");
  EXPECT_EQ(Complete({"lib.zkb", "/-"}, deep), (Replies{"/-GRAPHICS", "/-SYSTEM"}));
  EXPECT_EQ(Complete({"LIB.ZKB", "/+"}, deep), (Replies{"/+UNIT1.ZKM", "/+sub/"}));
  const std::string lib = (deep / "LIB.ZKB").string();
  EXPECT_EQ(Complete({lib, "/*s"}), Replies{"/\\*SYSTEM"});
  EXPECT_EQ(Complete({"LIB.ZKB", (deep / "UN").string()}), Replies{(deep / "UNIT1.ZKM").string() + " "});
}

// Names with blanks, typed with escapes or in quotes: the replies are what
// the line must hold, escaped where no quote was opened, as they stand
// inside the quote (which the shell closes) where one was.
TEST_F(Completion, QuotesAndBlanks) {
  std::vector<UnitDesc> units(4);
  units[0].Name = "SP ACE";
  units[1].Name = "ALPHA";
  units[2].Name = "LONGER123";  // cut to 8 by a command
  units[3].Name = "A.B";        // cut at the dot
  ASSERT_TRUE(WriteBytes((dir_ / "my lib.zkb").string(), BuildLibrary(units)));
  fs::create_directory(dir_ / "dir sp");
  std::ofstream(dir_ / "dir sp" / "Y.ZKM");
  EXPECT_EQ(Complete({"my"}), Replies{"my\\ lib.zkb "});
  EXPECT_EQ(Complete({"'my"}), Replies{"my lib.zkb"});
  EXPECT_EQ(Complete({"LIB.ZKB", "/+d"}), Replies{"/+dir\\ sp/"});
  EXPECT_EQ(Complete({"LIB.ZKB", "/+dir\\ sp/"}), Replies{"/+dir\\ sp/Y.ZKM "});
  EXPECT_EQ(Complete({"LIB.ZKB", "'/+dir sp/"}), Replies{"/+dir sp/Y.ZKM"});
  EXPECT_EQ(Complete({"my\\ lib.zkb", "/-"}), (Replies{"/-ALPHA", "/-SP\\ ACE"}));
  EXPECT_EQ(Complete({"'my lib.zkb'", "'/*s"}), Replies{"/*SP ACE"});
  EXPECT_EQ(Complete({"\"my lib.zkb\"", "/-SP\\ "}), Replies{"/-SP\\ ACE"});
}

// A word begun with ~ keeps it as the shell's own completion does: the
// reply must still reach the home directory once the shell reads it, so
// the ~ stands unescaped before the escaped rest. An escaped \~, or one
// inside a quote, is a name, which the shell does not expand: the replies
// are then the files of a directory named ~, not the home directory's.
TEST_F(Completion, TildeStaysTheHome) {
  fs::create_directory(dir_ / "dir sp");
  std::ofstream(dir_ / "dir sp" / "IN.ZKB");
  std::ofstream(dir_ / "~x.zkb");
  fs::create_directory(dir_ / "~");
  std::ofstream(dir_ / "~" / "LQ.ZKB");
  std::ofstream(dir_ / "~" / "LQ.ZKM");
  const struct {
    std::vector<std::string> Words;
    Replies Want;
  } cases[] = {
      {{"~/L"}, {"~/LIB.ZKB "}},
      {{"~/s"}, {"~/sub/"}},
      {{"~/dir\\ sp/"}, {"~/dir\\ sp/IN.ZKB "}},
      {{"--list", "~/o"}, {"~/other.zkb "}},
      {{"--check", "LIB.ZKB", "~/o"}, {"~/other.zkb "}},
      {{"--diff", "LIB.ZKB", "~/U"}, {"~/UNIT1.ZKM "}},
      {{"LIB.ZKB", "~/U"}, {"~/UNIT1.ZKM "}},
      {{"~"}, {"\\~x.zkb", "~/"}},
      {{"\\~x"}, {"\\~x.zkb "}},
      {{"\\~/L"}, {"\\~/LQ.ZKB "}},
      {{"'~/L"}, {"~/LQ.ZKB"}},
      {{"\"~/"}, {"~/LQ.ZKB"}},
      {{"LIB.ZKB", "/+'~/L"}, {"/+~/LQ.ZKM"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& w : c.Words) line += w + " ";
    EXPECT_EQ(Complete(c.Words), c.Want) << line;
  }
}

}  // namespace
