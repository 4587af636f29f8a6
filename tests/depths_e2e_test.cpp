// The program at every depth Linux allows, through the real binary: the
// same commands, results and files as in a shallow directory, and names
// that stay DOS names within their lengths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/banner_testing.h"
#include "tests/run_testing.h"
#include "tools/unitbuilder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const UnitDesc kAlpha = TestUnit("ALPHA", 1).WithReserved(0x5A);
const UnitDesc kBeta = TestUnit("BETA", 2).WithCode(300).WithUses({"ALPHA"});

// The DOS form of a host directory all of whose components below `/` are
// DOS names of their own: "C:\" and the names upper-cased, a directory
// whose form from the drive above would be longer than 62 characters being
// the root of a drive of its own. Only the nearest root takes a letter, the
// first one a run gives (`letter`).
std::string DriveForm(const fs::path& dir, char letter) {
  std::string form = "C:\\";
  for (const auto& part : fs::relative(dir, "/")) {
    std::string name = part.string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string grown = form + (form.size() > 3 ? "\\" : "") + name;
    form = grown.size() > 62 ? std::string(1, letter) + ":\\" : grown;
  }
  return form;
}

// A directory below `base` whose DOS form has exactly `size` characters.
fs::path DirOfDosSize(const fs::path& base, std::size_t size) {
  fs::path p = base;
  while (DosPath(p).size() + 1 < size) {
    const std::size_t left = size - DosPath(p).size() - 1;  // after the next '\'
    // Never leave a single character, which would need a separator too.
    p /= std::string(left <= 8 ? left : std::min<std::size_t>(left - 2, 8), 'd');
  }
  fs::create_directories(p);
  return p;
}

fs::path Levels(fs::path p, int n, const std::string& stem, std::size_t size) {
  for (int i = 0; i < n; ++i) {
    std::string name = stem + std::to_string(100 + i);
    name.insert(stem.size(), size - name.size(), 'x');
    p /= name;
  }
  fs::create_directories(p);
  return p;
}

struct Depth {
  const char* What;
  fs::path Cwd;
  fs::path Dir;        // where the files are
  std::string Prefix;  // the files' names from Cwd, up to their own
  std::string Form;    // the DOS form of Dir; empty: aliases, told by its shape
};

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// One table of depths; at each the same commands as in a shallow
// directory, with the same bytes written, the same output (the names in
// it from the directory's own drive) and nothing else left behind.
TEST(Depths, EveryCommandWorksAtEveryDepth) {
  TempDir d;
  // The control: the same commands in a shallow directory.
  const fs::path shallow = d.Work() / "shallow";
  fs::create_directories(shallow);
  const fs::path root = d.Work() / "root";
  fs::create_directories(root);
  const fs::path r62 = DirOfDosSize(d.Work() / "r62", 62);
  const fs::path r63 = DirOfDosSize(d.Work() / "r63", 63);
  const fs::path l40 = Levels(d.Work() / "l40", 40, "lvl", 8);
  const fs::path l12 = Levels(d.Work() / "long", 12, "zelkor-compiler-units-", 30);
  const fs::path max = Levels(d.Work() / "max", 15, "a-very-long-directory-name-", 255);
  ASSERT_GT(max.string().size(), 3850u);
  ASSERT_LT(max.string().size() + 40, 4096u);
  const std::vector<Depth> depths = {
      {"the root", "/", root, fs::relative(root, "/").string() + "/", DosPath(root)},
      {"62 characters", r62, r62, "", DosPath(r62)},
      {"63 characters", r63, r63, "", "D:\\"},
      {"40 levels of 8", l40, l40, "", DriveForm(l40, 'D')},
      {"12 levels of long names", l12, l12, "", ""},
      {"near PATH_MAX", max, max, "", ""},
  };
  ASSERT_EQ(DosPath(r62).size(), 62u);
  ASSERT_EQ(DosPath(r63).size(), 63u);

  auto run = [&](const fs::path& cwd, const std::vector<std::string>& args) {
    return RunProgram(ZKMSHIFT_BIN, args, cwd, d.Io());
  };
  // What the control run writes: its directory's DOS form stands for the
  // deep one's.
  const std::vector<std::vector<std::string>> commands = {
      {"LIB.ZKB", "/+ALPHA", "/+beta.zkm"}, {"LIB.ZKB", "/-ALPHA", "/-NONE"},
      {"LIB.ZKB", "/*BETA", "/*NONE"},      {"--list", "LIB.ZKB"},
      {"--list", "--json", "LIB.ZKB"},      {"--check", "LIB.ZKB", "NONE.ZKB"},
  };
  auto prepare = [](const fs::path& dir) {
    ASSERT_TRUE(WriteBytes((dir / "ALPHA.ZKM").string(), BuildUnit(kAlpha)));
    ASSERT_TRUE(WriteBytes((dir / "beta.zkm").string(), BuildUnit(kBeta)));
  };
  prepare(shallow);
  std::vector<RunResult> control;
  for (const auto& args : commands) {
    if (args[1] == "/*BETA") fs::remove(shallow / "beta.zkm");
    control.push_back(run(shallow, args));
  }
  ASSERT_EQ(control[0].Out, kBanner);
  ASSERT_EQ(control[1].Out, kBanner + "Unit not found (NONE.ZKM).\n");
  ASSERT_EQ(control[2].Out, kBanner + "Unit not found (NONE.ZKM).\n");
  ASSERT_THAT(control[3].Out, ::testing::StartsWith("BETA "));
  ASSERT_EQ(control[5].Status, 1) << control[5].Out;
  ASSERT_THAT(control[5].Out, HasSubstr(DosPath(shallow) + "\\NONE.ZKB: no such file"));

  for (Depth depth : depths) {
    SCOPED_TRACE(depth.What);
    prepare(depth.Dir);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      std::vector<std::string> args = commands[i];
      for (std::string& a : args) {
        if (a.size() > 2 && a[0] == '/' && (a[1] == '+' || a[1] == '*') && a != "/*NONE")
          a = a.substr(0, 2) + depth.Prefix + a.substr(2);
        else if (a[0] != '/' && a[0] != '-')
          a = depth.Prefix + a;
      }
      if (args[1].find("/*") == 0 && args[1] != "/*NONE") fs::remove(depth.Dir / "beta.zkm");
      const RunResult r = run(depth.Cwd, args);
      SCOPED_TRACE(args[0] + " " + args[1]);
      EXPECT_EQ(r.Status, control[i].Status) << r.Out << r.Err;
      EXPECT_EQ(r.Err, "");
      std::string want = control[i].Out;
      if (depth.Form.empty()) {
        // Names seen through aliases: the form is the one the line gives,
        // a drive's letter and 8.3 names, as short as the line allows.
        const std::regex line(R"(([D-Z]:\\(?:[A-Z0-9_~-]{1,8}\\)*)NONE\.ZKB: no such file)");
        std::smatch m;
        if (commands[i][0] == "--check") {
          ASSERT_TRUE(std::regex_search(r.Out, m, line)) << r.Out;
          depth.Form = m[1].str().substr(0, m[1].length() - (m[1].length() > 3 ? 1 : 0));
          EXPECT_LE(depth.Form.size(), 62u);
        }
      }
      if (!depth.Form.empty()) {
        const std::string sep = depth.Form.size() > 3 ? "\\" : "";
        want = Replaced(want, DosPath(shallow) + "\\", depth.Form + sep);
      }
      EXPECT_EQ(r.Out, want);
    }
    EXPECT_EQ(ReadBytes((depth.Dir / "LIB.ZKB").string()), CanonicalLibrary({kBeta}));
    EXPECT_EQ(ReadBytes((depth.Dir / "BETA.ZKM").string()), Canonical(kBeta));
    EXPECT_EQ(Listing(depth.Dir), (std::vector<std::string>{"ALPHA.ZKM", "BETA.ZKM", "LIB.ZKB"}));
  }
}

// Host paths of any length name their files whole, from '/' or from the
// current directory; a parameter that begins with '/' and holds another is
// such a path, never a command.
TEST(Depths, HostPathsOfAnyLengthNameTheirFilesWhole) {
  TempDir d;
  const fs::path deep = Levels(d.Work() / "l40", 40, "lvl", 8);
  const std::string rel = fs::relative(deep, d.Work()).string();
  ASSERT_TRUE(WriteBytes((deep / "alpha.zkm").string(), BuildUnit(kAlpha)));
  ASSERT_TRUE(WriteBytes((deep / "BETA.ZKM").string(), BuildUnit(kBeta)));
  const std::string lib = deep.string() + "/lib.zkb";
  RunResult r = RunIn(d, {lib, "/+" + deep.string() + "/alpha", "/+" + rel + "/beta"});
  EXPECT_EQ(r.Out, kBanner);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadBytes((deep / "LIB.ZKB").string()), CanonicalLibrary({kAlpha, kBeta}));
  fs::remove(deep / "alpha.zkm");
  r = RunIn(d, {rel + "/LIB.ZKB", "/*" + deep.string() + "/alpha", "/-beta", "/" + rel + "/x"});
  EXPECT_EQ(r.Out, kBanner + "Bad command: /" + rel + "/x\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadBytes((deep / "ALPHA.ZKM").string()), Canonical(kAlpha));
  EXPECT_EQ(ReadBytes((deep / "LIB.ZKB").string()), CanonicalLibrary({kAlpha}));
  EXPECT_EQ(Listing(deep), (std::vector<std::string>{"ALPHA.ZKM", "BETA.ZKM", "LIB.ZKB"}));
  // A failure names the file from its drive.
  r = RunIn(d, {"--check", lib, deep.string() + "/none.zkb"});
  const std::string form = DriveForm(deep, 'D');
  EXPECT_THAT(r.Out, HasSubstr(form + (form.size() > 3 ? "\\" : "") + "NONE.ZKB: no such file\n"));
  EXPECT_EQ(r.Status, 1);

  // The mode follows the form of the first two parameters: host paths open
  // interactive mode (here without a terminal: one line, exit 2, nothing
  // touched), a '/' without a second one is a command.
  const std::vector<std::vector<std::string>> interactive = {
      {lib}, {lib, deep.string() + "/ALPHA.ZKM"}, {"x.zkb", deep.string() + "/ALPHA.ZKM"}};
  for (const auto& args : interactive) {
    r = RunIn(d, args);
    EXPECT_EQ(r.Status, 2) << args.back();
    EXPECT_EQ(r.Out, "") << args.back();
    EXPECT_THAT(r.Err, HasSubstr("terminal")) << args.back();
  }
  r = RunIn(d, {"lib", "/x"});
  EXPECT_EQ(r.Out, kBanner + "Bad command: /x\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Listing(deep), (std::vector<std::string>{"ALPHA.ZKM", "BETA.ZKM", "LIB.ZKB"}));
  EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"l40"});
}

// The drive letters end at Z:; a name whose directory would need one more
// is refused before anything runs, as a cut name would name another file.
TEST(Depths, ANameThatNoDriveCanTakeIsRefused) {
  TempDir d;
  const fs::path r62 = DirOfDosSize(d.Work() / "r62", 62);
  std::vector<std::string> args = {"LIB.ZKB"};
  for (int i = 0; i < 24; ++i) {
    const fs::path sub = r62 / ("u" + std::to_string(10 + i));
    fs::create_directory(sub);
    ASSERT_TRUE(WriteBytes((sub / "X.ZKM").string(), BuildUnit(TestUnit("X" + std::to_string(i), 1))));
    args.push_back("/+" + fs::relative(sub, d.Work()).string() + "/x");
  }
  const RunResult r = RunIn(d, args);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "zkmshift: path too long for a DOS file name: " + args.back().substr(2) + "\n");
  EXPECT_EQ(Listing(d.Work()), std::vector<std::string>{"r62"});
  // One fewer: every unit file has its drive, and the run adds them all.
  args.pop_back();
  const RunResult fewer = RunIn(d, args);
  EXPECT_EQ(fewer.Out, kBanner);
  EXPECT_EQ(fewer.Status, 0);
}

// Beyond PATH_MAX the current directory cannot be used by the calls that
// files need: one line and exit 2, nothing touched.
TEST(Depths, CurrentDirectoryBeyondPathMaxIsRefused) {
  TempDir d;
  const std::string name(250, 'p');
  // Made and entered one level at a time, as no path that long can be given.
  std::string enter = "cd '" + d.Work().string() + "'";
  for (int i = 0; i < 18; ++i) enter += " && { [ -d " + name + " ] || mkdir " + name + "; } && cd " + name;
  const fs::path script = d.Io() / "deep.sh";
  {
    std::ofstream out(script);
    out << enter << " || exit 9\n"
        << "printf x >X.ZKM\n'" << ZKMSHIFT_BIN << "' LIB.ZKB /+X >'" << (d.Io() / "out").string() << "' 2>'"
        << (d.Io() / "err").string() << "'\necho $? >'" << (d.Io() / "status").string() << "'\n"
        << "ls -A >'" << (d.Io() / "left").string() << "'\n";
  }
  ASSERT_EQ(std::system(("bash '" + script.string() + "'").c_str()), 0);
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(slurp(d.Io() / "status"), "2\n");
  EXPECT_EQ(slurp(d.Io() / "out"), "");
  EXPECT_EQ(slurp(d.Io() / "err"), "zkmshift: the current directory cannot be determined\n");
  EXPECT_EQ(slurp(d.Io() / "left"), "X.ZKM\n");
  // Removed by the shell, which walks any depth.
  EXPECT_EQ(std::system(("rm -rf '" + d.Work().string() + "/" + name + "'").c_str()), 0);
}

}  // namespace
