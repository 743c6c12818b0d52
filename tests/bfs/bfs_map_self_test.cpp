// Finding and mapping the archive at the end of a real file, and the path
// that names the running executable.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "bfs_test_util.h"
#include "proc.h"
#include "bfs_names.h"

namespace {

const std::string kImage = "\x7f" "ELF stand-in image bytes";

std::string archive_bytes() {
    return bt::make_archive({{BFS_NAME_SCRIPTNAME, "t.pl"}, {"t.pl", std::string(5000, 'p')}, {"plain", "ok", bfs_store::stored}});
}

// The file an executable carries: image, archive, trailer.
std::string bound(const std::string &image, const std::string &archive) {
    return image + archive + bfs_make_trailer(archive);
}

TEST(BfsMapSelf, TrailerAndHeaderChecks) {
    const std::string a = archive_bytes();
    const std::string t = bfs_make_trailer(a);
    std::string moved_size = t; /* trailer size one more than the archive: points at a byte before the magic */
    bt::put32(&moved_size, 8, (uint32_t)a.size() + 1);
    std::string short_size = t; /* points into the archive, at bytes without the magic */
    bt::put32(&short_size, 8, (uint32_t)a.size() - 16);
    std::string bad_header = a; /* header's b_size disagrees with the trailer */
    bt::put32(&bad_header, BFS_H_SIZE, (uint32_t)a.size() - 4);

    struct Case {
        const char *what;
        std::string file;
        bool maps;
    } cases[] = {
        {"empty file", "", false},
        {"11 bytes", t.substr(0, 11), false},
        {"only a trailer", t, false},
        {"wrong magic", kImage + a + "\xfe" + t.substr(1), false},
        {"wrong version", kImage + a + t.substr(0, 4) + std::string("\x02\0\0\0", 4) + t.substr(8), false},
        {"size equals its own offset (archive at file offset 0)", a + t, false},
        {"size one under its own offset", "I" + a + t, true},
        {"size one over its own offset", a.substr(1) + t, false},
        {"size points at bytes without the magic", kImage + a + short_size, false},
        {"size points one byte before the header", kImage + a + moved_size, false},
        {"header disagrees with trailer", kImage + bad_header + t, false},
        {"well-formed", bound(kImage, a), true},
    };
    zt::TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("exe" + std::to_string(n++));
        zt::write_file(path, c.file, 0755);
        bfs b = bfs_map_file(path.c_str());
        EXPECT_EQ(b != nullptr, c.maps);
        if (b) {
            EXPECT_EQ(b.size(), a.size());
            EXPECT_EQ(memcmp(b, a.data(), a.size()), 0);
        }
    }
}

// The trailer rule shared by the launcher and the build tool, on its own:
// the file's length and its last 12 bytes decide.
TEST(BfsLocate, TrailerRuleTable) {
    auto trailer = [](uint32_t size, uint32_t version = BFS_VERSION, unsigned char magic0 = BFS_MAGIC0) {
        std::string t(BFS_TRAILER_SIZE, '\0');
        t[0] = (char)magic0;
        t[1] = (char)BFS_MAGIC1;
        t[2] = (char)BFS_MAGIC2;
        t[3] = (char)BFS_MAGIC3;
        bt::put32(&t, BFS_H_VERSION, version);
        bt::put32(&t, BFS_H_SIZE, size);
        return t;
    };
    const uint64_t big = (uint64_t)5 << 30; /* beyond 32-bit offsets */
    struct Case {
        const char *what;
        std::string last12; /* empty: the file is too short to have them */
        uint64_t file_len;
        bfs_tail_status status;
        uint64_t offset;
    } cases[] = {
        {"empty file", "", 0, BFS_TAIL_SHORT, 0},
        {"11 bytes", "", 11, BFS_TAIL_SHORT, 0},
        {"a trailer alone: size 0 at offset 0", trailer(0), 12, BFS_TAIL_SIZE_MISFIT, 0},
        {"wrong magic", trailer(10, BFS_VERSION, 0xFE), 100, BFS_TAIL_NO_TRAILER, 0},
        {"version 0", trailer(10, 0), 100, BFS_TAIL_NO_TRAILER, 0},
        {"version 2", trailer(10, 2), 100, BFS_TAIL_NO_TRAILER, 0},
        {"size one under its own offset", trailer(87), 100, BFS_TAIL_FOUND, 1},
        {"size equal to its own offset", trailer(88), 100, BFS_TAIL_SIZE_MISFIT, 0},
        {"size one over its own offset", trailer(89), 100, BFS_TAIL_SIZE_MISFIT, 0},
        {"size of all ones in a file beyond 4 GiB", trailer(0xFFFFFFFFu), big, BFS_TAIL_FOUND,
         big - 12 - 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bfs_tail at = {0, 0};
        const bfs_tail_status got =
            bfs_locate(c.last12.empty() ? nullptr : (const unsigned char *)c.last12.data(), c.file_len, &at);
        EXPECT_EQ(got, c.status);
        if (got == BFS_TAIL_FOUND) {
            EXPECT_EQ(at.offset, c.offset);
            EXPECT_EQ(at.offset + at.size + BFS_TRAILER_SIZE, c.file_len) << "the archive ends at the trailer";
        }
    }
}

// The archive starts wherever the image ends; the view begins on the page
// boundary below it and the handle still points at the magic.
TEST(BfsMapSelf, ArchiveAtAnyFileOffset) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::string a = archive_bytes();
    zt::TempDir dir;
    for (long prefix : {1L, 1000L, page - 1, page, page + 1000, 3 * page + 17}) {
        SCOPED_TRACE(prefix);
        const std::string path = dir.file("exe" + std::to_string(prefix));
        zt::write_file(path, bound(std::string(prefix, 'I'), a), 0755);
        bfs b = bfs_map_file(path.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ((uintptr_t)&b[0] % page, (uintptr_t)(prefix % page));
        EXPECT_TRUE(bfs_ok(b));
        bfs_iter it;
        ASSERT_EQ(bfs_find(b, "t.pl", 4, &it), 1);
        std::string out(bfs_entity_size(&it), '\0');
        ASSERT_NE(bfs_extract(&it, &out[0]), nullptr);
        EXPECT_EQ(out, std::string(5000, 'p'));
    }
}

TEST(BfsMapSelf, MissingFileAndOwnExecutable) {
    zt::TempDir dir;
    EXPECT_EQ(bfs_map_file(dir.file("no-such-file").c_str()), nullptr);
    EXPECT_EQ(bfs_map_file(nullptr), nullptr);
    /* the running file is this test program, which carries no archive,
       whatever name is given: another file's archive is never taken */
    zt::write_file(dir.file("packed"), bound(kImage, archive_bytes()), 0755);
    ASSERT_NE(bfs_map_file(dir.file("packed").c_str()), nullptr);
    EXPECT_EQ(bfs_map_self(dir.file("packed").c_str()), nullptr);
    EXPECT_EQ(bfs_map_self(nullptr), nullptr);
    EXPECT_EQ(bfs_map_self("bfs_tests"), nullptr);
}

TEST(BfsExePath, AbsoluteCandidateIsTakenElseTheModuleFileName) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';

    const char *absolute = "/x";
    EXPECT_EQ(exe_path(absolute), absolute); /* the candidate itself, not a copy */
    const char *longer = "/no/such/dir/prog";
    EXPECT_EQ(exe_path(longer), longer);
    for (const char *c : {(const char *)nullptr, "", "/", "prog", "./prog", "dir/prog"}) {
        SCOPED_TRACE(c ? c : "(null)");
        const char *got = exe_path(c);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, c);
        EXPECT_STREQ(got, self);
    }
}

}  // namespace
