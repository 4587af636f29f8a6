#include "front/helptext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of a page as the help window shows it: the text before the
// emphasised run, the run, and the text after it.
struct Row {
  std::string Before;
  std::string Emphasised;
  std::string After;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << '"' << r.Before << "\" [" << r.Emphasised << "] \"" << r.After << '"';
}

// Splits a run of the text into rows at the 13 10 line ends; a row with
// more than one emphasised run, an odd number of markers or a lone 13 or 10
// fails the test.
std::vector<Row> Rows(std::string_view text) {
  std::vector<Row> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string_view::npos) << "text after the last line end";
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos) << "lone 13 or 10 in: " << line;
    Row r;
    const std::size_t on = line.find('\x02');
    if (on == std::string_view::npos) {
      r.Before = line;
    } else {
      const std::size_t off = line.find('\x02', on + 1);
      EXPECT_NE(off, std::string_view::npos) << "emphasis not switched off in: " << line;
      EXPECT_EQ(line.find('\x02', off + 1), std::string_view::npos) << "second emphasis in: " << line;
      r.Before = line.substr(0, on);
      r.Emphasised = line.substr(on + 1, off - on - 1);
      r.After = line.substr(off + 1);
    }
    rows.push_back(r);
    start = end + 2;
  }
  return rows;
}

TEST(HelpPages, FramingBytes) {
  const std::string_view t = HelpPages;
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t.substr(0, 2), "\r\n") << "each page begins with an empty row";
  EXPECT_EQ(t.substr(t.size() - 3), "\r\n\x1A") << "the byte 26 follows the last line end";
  EXPECT_EQ(t.find('\x1A'), t.size() - 1) << "exactly one end byte";
  const std::size_t split = t.find('\x10');
  ASSERT_NE(split, std::string_view::npos);
  EXPECT_EQ(t.find('\x10', split + 1), std::string_view::npos) << "one page break";
  EXPECT_EQ(t.substr(split - 2, 5), "\r\n\x10\r\n") << "the byte 16 stands alone on its line";
  for (char c : t) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 32 || b == 2 || b == 10 || b == 13 || b == 16 || b == 26) << "control byte " << int(b);
    EXPECT_LT(b, 127) << "non-ASCII byte";
  }
}

TEST(HelpPages, PageOneRows) {
  const std::string_view t = HelpPages;
  const std::vector<Row> expected = {
      {"", "", ""},
      {std::string(35, ' '), "Modshunt", ""},
      {"", "", ""},
      {"The Modshunt is used for moving units created by a user's program", "", ""},
      {"into ZELKOR.ZKB, the Zelkor resident library.", "", ""},
      {"", "", ""},
      {"", "Hot Key Reference", ""},
      {"", "", ""},
      {"  ", "F1 ", "    Help"},
      {"  ", "F2 ", "    Save the current window to disk"},
      {"  ", "F3 ", "    Load/Create a new .ZKB or .ZKM file"},
      {"  ", "F4 ", "    Display USES information for the selected unit"},
      {"  ", "F6 ", "    Switch to the other window"},
      {"  ", "+  ", "    Mark or unmark a unit (SPACE: and go down, *: invert all)"},
      {"  ", "INS", "    Copy marked units from the current window"},
      {"  ", "DEL", "    Delete marked units"},
      {"  ", "ESC", "    Exit to the operating system"},
      {"  ", "A-Z", "    Jump by first letters; UP, DOWN, HOME, END, PGUP, PGDN move the bar"},
  };
  // Page 1 runs up to the line of the byte 16.
  EXPECT_EQ(Rows(t.substr(0, t.find('\x10'))), expected);
}

// The help window's interior is 78 columns and each row starts at its
// second: a row of more than 77 characters would run into the frame.
TEST(HelpPages, EveryRowFitsTheWindow) {
  for (const Row& r : Rows(HelpPages.substr(0, HelpPages.size() - 1))) {
    const std::string text = r.Before + r.Emphasised + r.After;
    if (text == "\x10") continue;
    EXPECT_LE(text.size(), 77u) << text;
  }
}

TEST(HelpPages, PageTwoRows) {
  const std::string_view t = HelpPages;
  const std::vector<Row> expected = {
      {"", "", ""},
      {"", "Command Line Usage:", ""},
      {"", "", ""},
      {"   ZKMSHIFT [libfile] /[option]unit1 /[option]unit2 ...", "", ""},
      {"", "", ""},
      {"   [options]: +  Adds a unit", "", ""},
      {"              -  Deletes a unit", "", ""},
      {"              *  Extracts a unit", "", ""},
      {"              ?  Lists syntax", "", ""},
      {"", "", ""},
      {"", "Examples:", ""},
      {"", "", ""},
      {"   zkmshift zelkor.zkb /+myunit.zkm", "", ""},
      {"   zkmshift zelkor.zkb /+myunit.zkm /+myunit2.zkm", "", ""},
      {"   zkmshift zelkor.zkb /-zelkor3", "", ""},
      {"   zkmshift zelkor.zkb /*plotz3", "", ""},
  };
  // Page 2 starts right behind the byte 16, whose line end is its empty
  // first row, and runs up to the byte 26.
  const std::size_t from = t.find('\x10') + 1;
  EXPECT_EQ(Rows(t.substr(from, t.size() - 1 - from)), expected);
}

}  // namespace
