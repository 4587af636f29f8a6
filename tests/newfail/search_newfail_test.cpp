// The directory search with the C++ library's allocations failing: the
// listing it gathers cannot be known then, so the search fails (8, not
// enough memory) instead of answering, and gives its directory handle back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/filenames.h"
#include "platform/dirsearch.h"
#include "tests/newfail/failing_new_testing.h"
#include "tools/hostfs_testing.h"

namespace fs = std::filesystem;

namespace {

class SearchWithoutNew : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = NewScratchDir("zkn");
    fs::current_path(dir_);
    for (const char* name : {"A.ZKM", "B.ZKM", "C.ZKM", "NOTAUNIT.TXT", "a long host name.zkm"})
      std::ofstream(name) << "x";
    fs::create_directory("SUB");
    pattern_ = FullFileName("*.ZKM");
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // FindFirst with the nth allocation failing; -1 when it threw.
  int SearchFailingAt(std::size_t n, bool onwards, SearchRec& s) {
    int err = -1;
    FailNewAt(n, onwards);
    try {
      err = FindFirst(pattern_, faDirectory, s);
    } catch (const std::bad_alloc&) {
      err = -1;
    }
    FailNewOff();
    return err;
  }

  fs::path old_, dir_;
  std::string pattern_;
};

TEST_F(SearchWithoutNew, EachAllocationFailingGivesTheHandleBack) {
  SearchRec s;
  ASSERT_EQ(SearchFailingAt(1000000, false, s), 0);
  const std::size_t calls = NewCallsSinceArmed();
  ASSERT_GT(calls, 3u);
  const std::size_t fds = OpenDescriptors();
  for (std::size_t n = 1; n <= calls; ++n) {
    SearchRec t;
    const int err = SearchFailingAt(n, false, t);
    EXPECT_EQ(err, 8) << "allocation " << n << " (-1: it threw)";
    EXPECT_EQ(OpenDescriptors(), fds) << "allocation " << n;
  }
}

}  // namespace
