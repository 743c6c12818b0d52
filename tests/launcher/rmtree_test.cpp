// Tree removal and the directory enumeration it walks with, on real trees.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "child.h"
#include "proc.h"
#include "dir_enum.h"
#include "rmtree.h"

namespace {

// mkdir's mode is narrowed by the umask, so chmod sets the exact one afterwards. A failed ASSERT_
// leaves only this helper; the calling test goes on.
void make_dir(const std::string &path, int mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}
// The target is stored as text and need not exist, which the dangling link below relies on.
void make_link(const std::string &target, const std::string &link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}
// lstat reports on a link itself and not on its target. The result -1 for a missing path cannot be
// mistaken for a mode, since the mask leaves only values from 0 to 07777.
int mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

/* Lifts the immutable attribute again however the test ends. */
struct ImmutableGuard {
    std::string path;
    ~ImmutableGuard() { zt::set_immutable(path, false); }
};

TEST(Rmtree, RemovesReadOnlyEntriesNestedDirectoriesAndDotFiles) {
    for (const char *suffix : {"", "/"}) {
        SCOPED_TRACE(std::string("path given as tree") + suffix);
        zt::TempDir scratch;
        std::string t = scratch.file("tree");
        make_dir(t);
        zt::write_file(t + "/a.txt", "a", 0444);
        zt::write_file(t + "/.hidden", "h");
        make_dir(t + "/sub");
        zt::write_file(t + "/sub/b", "b", 0400);
        make_dir(t + "/sub/deep");
        make_dir(t + "/sub/deep/er");
        zt::write_file(t + "/sub/deep/er/c", "c");
        make_dir(t + "/ro");
        zt::write_file(t + "/ro/x", "x");
        // The mode is taken away only after x is written, because an ordinary user could not
        // create a file in a 0500 directory. For the same reason rmtree has to give ro its write
        // permission back before it can unlink x.
        ASSERT_EQ(chmod((t + "/ro").c_str(), 0500), 0);
        EXPECT_EQ(rmtree((t + suffix).c_str()), 0);
        EXPECT_FALSE(zt::exists(t));
    }
}

TEST(Rmtree, LinksAreRemovedAndNeverFollowed) {
    zt::TempDir scratch;
    std::string outside = scratch.file("outside"), t = scratch.file("tree");
    make_dir(outside);
    zt::write_file(outside + "/keep.txt", "keep");
    make_dir(outside + "/inner");
    // A walk that went through dirlink would have to change this mode to remove anything as an
    // ordinary user, so the mode check below catches even an attempt that deletes nothing.
    ASSERT_EQ(chmod(outside.c_str(), 0555), 0);
    make_dir(t);
    make_link(outside, t + "/dirlink");
    make_link(outside + "/keep.txt", t + "/filelink");
    make_link(scratch.file("nowhere"), t + "/dangling");
    EXPECT_EQ(rmtree(t.c_str()), 0);
    EXPECT_FALSE(zt::exists(t));
    EXPECT_EQ(zt::read_file(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(zt::exists(outside + "/inner"));
    EXPECT_EQ(mode_of(outside), 0555);
    // Write permission is needed again before an ordinary user can clear the scratch directory
    // away.
    chmod(outside.c_str(), 0755);
}

TEST(Rmtree, PathThatIsNoDirectory) {
    zt::TempDir scratch;
    // errno is cleared so that the ENOENT below must come from this call and cannot be left over
    // from earlier work.
    errno = 0;
    EXPECT_EQ(rmtree(scratch.file("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    zt::write_file(scratch.file("file"), "f");
    EXPECT_EQ(rmtree(scratch.file("file").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(zt::exists(scratch.file("file")));
    // An empty path is no directory either, least of all the working one.
    zt::ChildResult r = zt::in_child([&] {
        // The working directory belongs to the whole process, so it is changed in a child. If ""
        // were taken for it, the loss would show as the missing file checked after the child ends.
        if (chdir(scratch.path().c_str()) != 0) return std::string("chdir failed");
        errno = 0;
        int rc = rmtree("");
        return std::to_string(rc) + " " + std::to_string(errno);
    });
    EXPECT_EQ(r.transcript, "-1 " + std::to_string(ENOENT));
    EXPECT_TRUE(zt::exists(scratch.file("file"))) << "the working directory was emptied";
}

TEST(Rmtree, TrailingBackslashIsPartOfTheName) {
    // "d\" is a directory holding f; "d\f" is its sibling, which joining
    // without a '/' would name.
    zt::TempDir scratch;
    std::string d = scratch.file("d\\");
    make_dir(d);
    zt::write_file(d + "/f", "inside");
    zt::write_file(scratch.file("d\\f"), "sibling");
    // Both halves matter: the directory must go together with the f inside it, and the sibling
    // must keep its text.
    EXPECT_EQ(rmtree(d.c_str()), 0);
    EXPECT_FALSE(zt::exists(d));
    EXPECT_EQ(zt::read_file(scratch.file("d\\f")), "sibling");
}

TEST(Rmtree, EntryThatCannotBeRemovedStaysAndTheRestGoes) {
    zt::TempDir scratch;
    std::string outside = scratch.file("outside"), t = scratch.file("tree");
    make_dir(outside);
    zt::write_file(outside + "/keep.txt", "keep");
    make_dir(t);
    zt::write_file(t + "/a.txt", "a");
    make_dir(t + "/sub");
    zt::write_file(t + "/sub/b.txt", "b");
    make_dir(t + "/stuck");
    zt::write_file(t + "/stuck/k.txt", "k");
    // A link that cannot be unlinked must still not be descended.
    make_link(outside, t + "/stuck/link");
    // The guard is declared after scratch and so destroyed before it, which lifts the attribute
    // while the directory still exists and lets the cleanup empty it. It also stands before the
    // attempt, so the skip path passes through it too.
    ImmutableGuard guard{t + "/stuck"};
    if (!zt::set_immutable(guard.path, true)) GTEST_SKIP() << "no immutable attribute on this file system";

    // The order in which a directory lists its entries is not fixed, so stuck may come before or
    // after its siblings. They must be gone either way, with -1 still reported at the end.
    EXPECT_EQ(rmtree(t.c_str()), -1);
    EXPECT_FALSE(zt::exists(t + "/a.txt"));
    EXPECT_FALSE(zt::exists(t + "/sub"));
    EXPECT_TRUE(zt::exists(t + "/stuck/k.txt"));
    EXPECT_TRUE(zt::exists(t + "/stuck/link"));
    EXPECT_EQ(zt::read_file(outside + "/keep.txt"), "keep");
}

TEST(Rmtree, TreesDeeperThanAnyPathAreRemoved) {
    // 30 levels of 200-character names: the deepest paths are longer than
    // the system accepts (PATH_MAX), so the walk must go by descriptor.
    zt::TempDir scratch;
    std::string t = scratch.file("tree");
    make_dir(t);
    zt::write_file(t + "/plain", "p");
    int fd = open(t.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'n');
    size_t depth_chars = t.size();
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        // Every level gets a read-only file beside the next directory, so the walk has work to do
        // on its way back up. Mode 0400 applies to later opens; this one may still write.
        int f = openat(fd, "file", O_WRONLY | O_CREAT, 0400);
        ASSERT_GE(f, 0);
        close(f);
        close(fd);
        // The parent's descriptor is closed and the child's takes its place, so the loop holds few
        // descriptors and never needs a full path.
        fd = next;
        ASSERT_GE(fd, 0);
        // Each level adds a '/' and 200 characters, so 30 levels add 6030, more than the 4096 of
        // PATH_MAX on Linux.
        depth_chars += 1 + name.size();
    }
    ASSERT_GT(depth_chars, (size_t)PATH_MAX);
    // A read-only directory at the very bottom, where its path is too long to be used in a call.
    ASSERT_EQ(mkdirat(fd, "ro", 0500), 0);
    close(fd);
    EXPECT_EQ(rmtree(t.c_str()), 0);
    EXPECT_FALSE(zt::exists(t));
}

TEST(Rmtree, ALinkGivenAsTheTreeIsRemovedNotFollowed) {
    // With or without a trailing separator (which would make the system
    // follow the link), the link's target keeps everything.
    for (const char *suffix : {"", "/"}) {
        SCOPED_TRACE(std::string("link given as link") + suffix);
        zt::TempDir scratch;
        std::string target = scratch.file("target"), link = scratch.file("link");
        make_dir(target);
        zt::write_file(target + "/keep.txt", "keep");
        make_link(target, link);
        // The expected result is -1, as for any path that is no directory; the next check looks
        // through target, not through link.
        EXPECT_EQ(rmtree((link + suffix).c_str()), -1);
        EXPECT_EQ(zt::read_file(target + "/keep.txt"), "keep");
    }
}

TEST(Rmtree, EntryBelowAnOpenDirectory) {
    zt::TempDir scratch;
    make_dir(scratch.file("a"));
    make_dir(scratch.file("a/b"));
    zt::write_file(scratch.file("a/b/f"), "f");
    make_link(scratch.file("a"), scratch.file("link"));
    plat_dir *d = plat_dir_open(scratch.path().c_str(), 1);
    ASSERT_NE(d, nullptr);
    // The link is tried while a still exists, since following it would empty a and the next check
    // would notice.
    EXPECT_EQ(rmtree_in(d, "link"), -1) << "a link is no tree";
    EXPECT_TRUE(zt::exists(scratch.file("a/b/f")));
    // Names are looked up below the open directory d, so the same handle serves all three calls
    // and is closed only after the last.
    EXPECT_EQ(rmtree_in(d, "a"), 0);
    EXPECT_FALSE(zt::exists(scratch.file("a")));
    errno = 0;
    EXPECT_EQ(rmtree_in(d, "missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    plat_dir_close(d);
}

TEST(DirEnum, ReportsEveryEntryWithItsAttributesThenEndsWithEnoent) {
    zt::TempDir scratch;
    std::string d = scratch.file("d");
    make_dir(d);
    zt::write_file(d + "/file", "12345");
    zt::write_file(d + "/readonly", "", 0444);
    make_dir(d + "/sub");
    make_link("file", d + "/link");
    // A map sorts by name, so the comparison does not depend on the order in which the directory
    // lists its entries.
    std::map<std::string, std::pair<uint32_t, uint32_t>> seen;  // attributes, size
    dir_enum *e = dir_open(d.c_str());
    ASSERT_NE(e, nullptr);
    dir_enum *r;
    while ((r = dir_read(e)) != nullptr) {
        // dir_read hands back the enumeration itself with its fields filled in for the current
        // entry. Whatever is needed later must be copied out before the next call, as the map does
        // with the name.
        EXPECT_EQ(r, e);
        seen[r->entry_name] = {r->entry_attributes, r->entry_name[0] == '.' ? 0 : r->entry_size};
    }
    // A null result ends the loop for any reason; ENOENT is what marks the normal end. It must be
    // checked before another call can change errno.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dir_close(e), 0);
    // The link's size of 4 is the length of its target text "file", while the file itself holds 5
    // bytes: the entry describes the link and not what it points to.
    std::map<std::string, std::pair<uint32_t, uint32_t>> want = {
        {".", {0x10, 0}}, {"..", {0x10, 0}}, {"file", {0, 5}}, {"readonly", {0x01, 0}},
        {"sub", {0x10, 0}}, {"link", {0x400, 4}},
    };
    // Directory sizes vary by file system; compare them as 0.
    seen["sub"].second = 0;
    EXPECT_EQ(seen, want);

    errno = 0;
    EXPECT_EQ(dir_open(scratch.file("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // errno need not be cleared again, because the ENOENT left by the call before would not pass
    // for ENOTDIR.
    EXPECT_EQ(dir_open((d + "/file").c_str()), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
