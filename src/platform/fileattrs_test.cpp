// What a save carries over from the file it replaces: extended attributes
// and the access ACL, and how open the new file may be when they cannot be
// carried. Failures come through the OS-call table.
#include "platform/fileattrs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/oscalls_testing.h"
#include "platform/scratchdir_testing.h"
#include "platform/transfers.h"

namespace {

struct AclEntry {
  std::uint16_t Tag;
  std::uint16_t Perm;
  std::uint32_t Id = ACL_UNDEFINED_ID;
};

// An access ACL in the form the system stores it.
std::string AclValue(const std::vector<AclEntry>& entries) {
  std::string v;
  auto put = [&v](std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v += static_cast<char>((x >> (8 * i)) & 0xFF);
  };
  put(POSIX_ACL_XATTR_VERSION, 4);
  for (const AclEntry& e : entries) {
    put(e.Tag, 2);
    put(e.Perm, 2);
    put(e.Id, 4);
  }
  return v;
}

// user::rw- user:nobody:rw- group::r-- mask::rw- other::r--: the mode shows
// the mask (0664), the owning group may only read.
const std::string kNamedUserAcl =
    AclValue({{ACL_USER_OBJ, 6}, {ACL_USER, 6, 65534}, {ACL_GROUP_OBJ, 4}, {ACL_MASK, 6}, {ACL_OTHER, 4}});

TEST(AclGroupGrant, IsTheGroupEntryWithinTheMask) {
  struct Case {
    const char* What;
    std::string Acl;
    int Want;
  } cases[] = {
      {"a mask wider than the group", kNamedUserAcl, 4},
      {"a mask narrower than the group",
       AclValue({{ACL_USER_OBJ, 7}, {ACL_GROUP_OBJ, 7}, {ACL_GROUP, 7, 100}, {ACL_MASK, 5}, {ACL_OTHER, 0}}),
       5},
      {"no mask", AclValue({{ACL_USER_OBJ, 6}, {ACL_GROUP_OBJ, 2}, {ACL_OTHER, 0}}), 2},
      {"no group entry", AclValue({{ACL_USER_OBJ, 6}, {ACL_OTHER, 0}}), -1},
      {"cut inside an entry", kNamedUserAcl.substr(0, kNamedUserAcl.size() - 3), -1},
      {"another version", "\x01" + kNamedUserAcl.substr(1), -1},
      {"empty", "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(AclGroupGrant(c.Acl), c.Want) << c.What;
}

class CarryAttributesTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    Put("lib.zkb", "old", 0644);
    if (::setxattr(At("lib.zkb").c_str(), "user.note", "keepme", 6, 0) != 0) {
      GTEST_SKIP() << "no user extended attributes on the file system of " << dir_;
    }
    if (::setxattr(At("lib.zkb").c_str(), "system.posix_acl_access", kNamedUserAcl.data(),
                   kNamedUserAcl.size(), 0) != 0) {
      GTEST_SKIP() << "no POSIX ACLs on the file system of " << dir_;
    }
  }

  // Saves "new" over LIB.ZKB.
  int Save() {
    FileRec f;
    AssignFile(f, "LIB.ZKB");
    if (int err = CreateReplacing(f); err != 0) return err;
    std::uint16_t done = 0;
    if (int err = WriteFile(f, "new", 3, done); err != 0) {
      AbandonFile(f);
      return err;
    }
    return CloseFile(f);
  }

  std::string Attr(const char* name) const {
    char buf[256];
    const ssize_t n = ::getxattr(At("lib.zkb").c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
  }
};

TEST_F(CarryAttributesTest, AttributesAndTheAclGoWithTheNewFile) {
  ASSERT_EQ(Save(), 0);
  EXPECT_EQ(Get("lib.zkb"), "new");
  EXPECT_EQ(Attr("user.note"), "keepme");
  EXPECT_EQ(Attr("system.posix_acl_access"), kNamedUserAcl);
  EXPECT_EQ(ModeOf("lib.zkb"), 0664u);  // the mask, as before
  EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
}

// Whatever cannot be carried over, the save goes on; an ACL that is not
// carried leaves the owning group what the ACL granted it, never its mask;
// an ACL that cannot even be seen leaves the group nothing.
TEST_F(CarryAttributesTest, WhatCannotBeCarriedNeverFailsOrWidens) {
  struct Fault {
    OsOp Op;
    std::size_t Nth;
    int Err;
  };
  struct Case {
    const char* What;
    std::vector<Fault> Faults;
    std::string Note;  // user.note afterwards
    bool AclKept;
    mode_t Mode;
  } cases[] = {
      // The names come in the order the file system lists them; every
      // setting of them is refused here, so the order does not matter.
      {"every attribute refused",
       {{OsOp::Setxattr, 1, EPERM}, {OsOp::Setxattr, 2, EPERM}},
       "<none>",
       false,
       0644},
      {"the names cannot be listed: the ACL alone is carried",
       {{OsOp::Listxattr, 1, EIO}},
       "<none>",
       true,
       0664},
      {"the names cannot be listed and the ACL is refused",
       {{OsOp::Listxattr, 1, EIO}, {OsOp::Setxattr, 1, EPERM}},
       "<none>",
       false,
       0644},
      {"neither names nor ACL can be read",
       {{OsOp::Listxattr, 1, EIO}, {OsOp::Getxattr, 0, EIO}},
       "<none>",
       false,
       0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    OsClearFaults();
    for (const Fault& f : c.Faults) {
      if (f.Nth != 0) {
        OsFailNth(f.Op, f.Nth, f.Err);
      } else {
        for (std::size_t n = 1; n <= 8; ++n) OsFailNth(f.Op, n, f.Err);
      }
    }
    EXPECT_EQ(Save(), 0);
    OsClearFaults();
    EXPECT_EQ(Get("lib.zkb"), "new");
    EXPECT_EQ(Attr("user.note"), c.Note);
    EXPECT_EQ(Attr("system.posix_acl_access") == kNamedUserAcl, c.AclKept);
    EXPECT_EQ(ModeOf("lib.zkb"), c.Mode);
    EXPECT_EQ(Entries(), std::set<std::string>{"lib.zkb"});
    // The next case starts from the old file again.
    Put("lib.zkb", "old", 0644);
    ::removexattr(At("lib.zkb").c_str(), "system.posix_acl_access");
    ASSERT_EQ(::setxattr(At("lib.zkb").c_str(), "user.note", "keepme", 6, 0), 0);
    ASSERT_EQ(::setxattr(At("lib.zkb").c_str(), "system.posix_acl_access", kNamedUserAcl.data(),
                         kNamedUserAcl.size(), 0),
              0);
  }
}

// A directory's default ACL would give the new file entries that the old
// one did not have: an old file without an ACL leaves none on the new one.
TEST_F(CarryAttributesTest, ADefaultAclOfTheDirectoryDoesNotWidenTheNewFile) {
  ::removexattr(At("lib.zkb").c_str(), "system.posix_acl_access");
  ::chmod(At("lib.zkb").c_str(), 0640);
  const std::string dflt =
      AclValue({{ACL_USER_OBJ, 7}, {ACL_USER, 7, 65534}, {ACL_GROUP_OBJ, 7}, {ACL_MASK, 7}, {ACL_OTHER, 7}});
  ASSERT_EQ(::setxattr(dir_.c_str(), "system.posix_acl_default", dflt.data(), dflt.size(), 0), 0);
  ASSERT_EQ(Save(), 0);
  EXPECT_EQ(Attr("system.posix_acl_access"), "<none>");
  EXPECT_EQ(ModeOf("lib.zkb"), 0640u);
  EXPECT_EQ(Attr("user.note"), "keepme");
}

// A file that replaces none gets what any new file of its directory gets,
// as one made there by open(O_CREAT, 0666) (touch) does: the directory's
// default ACL within 0666 where it has one, the umask only where it has
// none. A save that must not replace anything (a pane whose file was
// missing) makes its file the same way.
class NewFileModesTest : public ScratchDir {
 protected:
  // The access ACL of a file, as stored; "<none>" when it has none.
  std::string AccessAcl(const std::string& rel) const {
    char buf[256];
    const ssize_t n = ::getxattr(At(rel).c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
  }
  // A directory `rel` with default ACL `acl` (none when empty); false where
  // the file system keeps no ACLs.
  bool MakeDirWith(const std::string& rel, const std::string& acl) const {
    MakeDir(rel);
    return acl.empty() ||
           ::setxattr(At(rel).c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
  }
  // What touch makes in directory `rel`.
  void Touch(const std::string& rel) const {
    const int fd = ::open(At(rel + "/touched").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  static int SaveMustBeNew(const std::string& name) {
    FileIdentity seen = FileIdentity::Absent();
    return SaveChecked(name, "x", seen);
  }
};

const std::string kNamedUserDefault =
    AclValue({{ACL_USER_OBJ, 6}, {ACL_USER, 6, 65534}, {ACL_GROUP_OBJ, 4}, {ACL_MASK, 6}, {ACL_OTHER, 0}});

TEST_F(NewFileModesTest, ANewFileGetsWhatTouchGetsInItsDirectory) {
  struct Case {
    const char* What;
    std::string Default;  // empty: none
    mode_t Umask;
    mode_t Want;
  } cases[] = {
      {"no default ACL", "", 022, 0644},
      {"no default ACL, a narrow umask", "", 077, 0600},
      {"a named user, a mask, no other", kNamedUserDefault, 022, 0660},
      {"the three base entries only", AclValue({{ACL_USER_OBJ, 6}, {ACL_GROUP_OBJ, 0}, {ACL_OTHER, 0}}), 022,
       0600},
      {"execute bits, a named group, a narrow umask",
       AclValue({{ACL_USER_OBJ, 7}, {ACL_GROUP_OBJ, 5}, {ACL_GROUP, 7, 100}, {ACL_MASK, 7}, {ACL_OTHER, 5}}),
       077, 0664},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string dir = "d" + std::to_string(++n);
    if (!MakeDirWith(dir, c.Default)) GTEST_SKIP() << "no POSIX ACLs on the file system of " << dir_;
    ::umask(c.Umask);
    Touch(dir);
    OsClearFaults();
    ASSERT_EQ(Save(dir + "\\NEW.ZKB", "x"), 0);
    ASSERT_EQ(SaveMustBeNew(dir + "\\PANE.ZKM"), 0);
    for (const char* made : {"/NEW.ZKB", "/PANE.ZKM"}) {
      SCOPED_TRACE(made);
      EXPECT_EQ(ModeOf(dir + made), c.Want);
      EXPECT_EQ(ModeOf(dir + made), ModeOf(dir + "/touched"));
      EXPECT_EQ(AccessAcl(dir + made), AccessAcl(dir + "/touched"));
    }
  }
}

// Where the default ACL cannot be given to the new file, it keeps no ACL
// and no more than the owning group's entry grants; where the directory's
// ACL cannot be read, only the owner may read and write.
TEST_F(NewFileModesTest, ADefaultAclThatCannotBeHadNeverWidensTheNewFile) {
  struct Case {
    const char* What;
    OsOp Op;
    int Err;
    mode_t Want;
  } cases[] = {
      {"the ACL refused", OsOp::Setxattr, EPERM, 0640},
      {"the directory's ACL unreadable", OsOp::Getxattr, EIO, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string dir = "d" + std::to_string(++n);
    if (!MakeDirWith(dir, kNamedUserDefault)) GTEST_SKIP() << "no POSIX ACLs on the file system of " << dir_;
    OsClearFaults();
    for (std::size_t k = 1; k <= 4; ++k) OsFailNth(c.Op, k, c.Err);
    ASSERT_EQ(Save(dir + "\\NEW.ZKB", "x"), 0);
    OsClearFaults();
    EXPECT_EQ(Get(dir + "/NEW.ZKB"), "x");
    EXPECT_EQ(ModeOf(dir + "/NEW.ZKB"), c.Want);
    EXPECT_EQ(AccessAcl(dir + "/NEW.ZKB"), "<none>");
  }
}

}  // namespace
