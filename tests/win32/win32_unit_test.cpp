// The Windows platform layer and the launcher code above it, run under
// Windows (Wine in CI): paths, temporary directories, enumeration, tree
// removal and mapping an archive that starts anywhere in its file.
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bfs.h"
#include "bfs_writer.h"
#include "platform.h"
#include "bfs_names.h"
#include "dir_enum.h"
#include "rmtree.h"
#include "tempdir.h"

namespace {

std::string module_file_name() {
    char buf[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(NULL, buf, sizeof buf);
    return std::string(buf, n);
}

// A fresh directory under the system's temporary directory, with a
// backslash at the end; removed by the test only when it passed.
class Scratch {
public:
    Scratch() {
        char tmp[MAX_PATH];
        GetTempPathA(sizeof tmp, tmp);
        static int serial;
        char name[64];
        snprintf(name, sizeof name, "zt-%lu-%d\\", GetCurrentProcessId(), ++serial);
        path_ = std::string(tmp) + name;
        CreateDirectoryA(path_.c_str(), NULL);
    }
    ~Scratch() {
        if (!::testing::Test::HasFailure()) rmtree(path_.c_str());
        else printf("kept %s\n", path_.c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

bool is_directory(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- exe_path: only a drive-absolute candidate is trusted ------------------

TEST(Win32ExePath, DriveAbsoluteCandidateIsTakenElseTheModuleFileName) {
    struct Case {
        const char *candidate;
        bool taken;
    };
    const Case cases[] = {
        {"C:\\x", true},           // four characters: the shortest taken
        {"Q:\\dir\\app.exe", true},
        {"1:\\x", true},           // the first character is not examined
        {"C:\\", false},           // three characters
        {"C:/x/app.exe", false},   // '/' in third place
        {"\\\\server\\share\\app.exe", false},
        {"app.exe", false},
        {"", false},
        {nullptr, false},
    };
    const std::string module = module_file_name();
    for (const Case &c : cases) {
        const char *got = exe_path(c.candidate);
        if (c.taken) {
            EXPECT_EQ(got, c.candidate) << c.candidate;  // the argument itself, not a copy
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), module) << (c.candidate ? c.candidate : "(null)");
        }
    }
}

// ---- get_temp_dir: the Windows path shapes -------------------------------
// get_temp_dir keeps its state for the process, and every test runs in a
// process of its own, so each test here starts from nothing set up.

struct RootCase {
    const char *label;
    std::string (*make_root)(const std::string &scratch); // scratch ends in '\'
    std::string (*expect)(const std::string &scratch);
};

const RootCase root_cases[] = {
    {"NoTrailingBackslash",
     [](const std::string &s) { return s.substr(0, s.size() - 1); },
     [](const std::string &s) { return s + "zdr\\"; }},
    {"TrailingBackslash",
     [](const std::string &s) { return s; },
     [](const std::string &s) { return s + "zdr\\"; }},
    {"TrailingSlashIsNoSeparator",
     [](const std::string &s) {
         std::string r = s.substr(0, s.size() - 1) + "/";
         for (char &c : r) if (c == '\\') c = '/';
         return r;
     },
     [](const std::string &s) {
         std::string r = s.substr(0, s.size() - 1) + "/";
         for (char &c : r) if (c == '\\') c = '/';
         return r + "\\zdr\\";
     }},
};

class Win32TempRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(Win32TempRoot, IsCreatedUnderTheRootWithBackslashes) {
    Scratch s;
    std::string root = GetParam().make_root(s.path());
    const char *got = get_temp_dir(TEMP_ROOT, root.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), GetParam().expect(s.path()));
    EXPECT_TRUE(is_directory(got)) << got;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Win32TempRoot, ::testing::ValuesIn(root_cases),
                         [](const ::testing::TestParamInfo<RootCase> &i) { return std::string(i.param.label); });

TEST(Win32TempDir, SystemTemporaryDirectoryAndPerProcessDirectory) {
    char sys[MAX_PATH];
    GetTempPathA(sizeof sys, sys);
    const std::string root = std::string(sys) + "zdr\\";
    const std::string pid = root + std::to_string(_getpid()) + "\\";

    EXPECT_EQ(get_temp_dir(TEMP_PROCESS_DIR_IF_SET_UP, nullptr), nullptr) << "mode 2 before anything is set up";
    EXPECT_FALSE(exists(pid));

    char *per_process = get_temp_dir(TEMP_PROCESS_DIR, nullptr);
    ASSERT_NE(per_process, nullptr);
    EXPECT_EQ(std::string(per_process), pid);
    EXPECT_TRUE(is_directory(pid));

    char *r = get_temp_dir(TEMP_ROOT, "C:\\elsewhere");  // the first root stays
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), root);
    EXPECT_EQ(std::string(per_process), root) << "one buffer, rewritten by each call";

    ASSERT_NE(get_temp_dir(TEMP_PROCESS_DIR_IF_SET_UP, nullptr), nullptr);
    EXPECT_EQ(std::string(get_temp_dir(TEMP_PROCESS_DIR_IF_SET_UP, nullptr)), pid);
    EXPECT_EQ(rmtree(pid.c_str()), 0);
}

// ROOT with the backslash it needs may be 254 characters long, no more.
struct LengthCase {
    int length;          // characters of the root text
    bool trailing_sep;   // the text ends in a backslash
    bool accepted;
};

class Win32TempRootLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Win32TempRootLength, BoundaryOf254) {
    const LengthCase &c = GetParam();
    Scratch s;
    // A root below the scratch directory that does not exist: set-up goes on
    // after its mkdir message, so acceptance shows in the result alone.
    std::string root = s.path();
    root.resize((size_t)c.length - (c.trailing_sep ? 1 : 0), 'r');
    if (c.trailing_sep) root += '\\';
    ASSERT_EQ(root.size(), (size_t)c.length);
    char *got = get_temp_dir(TEMP_ROOT, root.c_str());
    if (c.accepted) {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), root + (c.trailing_sep ? "" : "\\") + "zdr\\");
    } else {
        EXPECT_EQ(got, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Boundary, Win32TempRootLength,
                         ::testing::Values(LengthCase{253, false, true}, LengthCase{254, false, false},
                                           LengthCase{254, true, true}, LengthCase{255, true, false}),
                         [](const ::testing::TestParamInfo<LengthCase> &i) {
                             return std::to_string(i.param.length) +
                                    (i.param.trailing_sep ? "WithBackslash" : "WithoutBackslash");
                         });

// ---- enumeration -----------------------------------------------------------

TEST(Win32DirEnum, ReportsAttributesSizesAndEndsWithEnoent) {
    Scratch s;
    write_file(s.path() + "plain.txt", "12345");
    write_file(s.path() + "readonly.txt", "abc");
    ASSERT_EQ(_chmod((s.path() + "readonly.txt").c_str(), _S_IREAD), 0);
    ASSERT_TRUE(CreateDirectoryA((s.path() + "sub").c_str(), NULL));

    std::string dir = s.path().substr(0, s.path().size() - 1);
    dir_enum *d = dir_open(dir.c_str());
    ASSERT_NE(d, nullptr);
    struct Seen {
        uint32_t attributes;
        uint32_t size;
    };
    std::vector<std::pair<std::string, Seen>> seen;
    for (dir_enum *e; (e = dir_read(d)) != NULL;) {
        EXPECT_EQ(e, d) << "the record itself is the entry";
        seen.push_back({e->entry_name, {e->entry_attributes, e->entry_size}});
    }
    EXPECT_EQ(errno, ENOENT) << "after the last entry";
    EXPECT_EQ(dir_close(d), 0);

    auto find = [&](const std::string &name) -> const Seen * {
        for (auto &p : seen)
            if (p.first == name) return &p.second;
        return nullptr;
    };
    ASSERT_NE(find("."), nullptr);
    ASSERT_NE(find(".."), nullptr);
    // Wine reports plain files with the archive bit, never with the bare
    // normal attribute, so its conversion to 0 cannot be seen here.
    const Seen *plain = find("plain.txt"), *ro = find("readonly.txt"), *sub = find("sub");
    ASSERT_TRUE(plain && ro && sub);
    EXPECT_EQ(plain->size, 5u);
    EXPECT_EQ(plain->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(ro->attributes & FILE_ATTRIBUTE_READONLY, (uint32_t)FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(ro->size, 3u);
    EXPECT_EQ(sub->attributes & FILE_ATTRIBUTE_DIRECTORY, (uint32_t)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(seen.size(), 5u);
}

TEST(Win32DirEnum, SystemErrorsBecomeErrno) {
    Scratch s;
    write_file(s.path() + "file.txt", "x");
    struct Case {
        std::string path;
        int err;
    };
    const Case cases[] = {
        {s.path() + "missing", ENOENT},                 // file not found
        {s.path() + "missing\\deeper", ENOENT},         // path not found
        {s.path() + "bad<name>", EINVAL},               // any other system error
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(dir_open(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(errno, c.err) << c.path << " (system error " << GetLastError() << ")";
    }
}

// ---- rmtree -------------------------------------------------------------------

TEST(Win32Rmtree, RemovesReadOnlyFilesAndNestedDirectories) {
    Scratch s;
    std::string top = s.path() + "tree";
    ASSERT_TRUE(CreateDirectoryA(top.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA((top + "\\a").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryA((top + "\\a\\b").c_str(), NULL));
    write_file(top + "\\.hidden", "1");
    write_file(top + "\\a\\b\\ro.dll", "2");
    ASSERT_EQ(_chmod((top + "\\a\\b\\ro.dll").c_str(), _S_IREAD), 0);
    ASSERT_TRUE(SetFileAttributesA((top + "\\a").c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_EQ(rmtree(top.c_str()), 0);
    EXPECT_FALSE(exists(top));
    EXPECT_EQ(rmtree(top.c_str()), -1) << "a path that does not exist";
}

TEST(Win32Rmtree, AFileInUseStaysAndTheRestGoes) {
    Scratch s;
    std::string top = s.path() + "tree\\";
    ASSERT_TRUE(CreateDirectoryA(top.c_str(), NULL));
    write_file(top + "busy.txt", "busy");
    write_file(top + "free.txt", "free");
    // Open without delete sharing: Windows refuses to delete it meanwhile.
    HANDLE h = CreateFileA((top + "busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(rmtree(top.c_str()), -1);
    CloseHandle(h);
    EXPECT_TRUE(exists(top + "busy.txt"));
    EXPECT_FALSE(exists(top + "free.txt"));
    EXPECT_EQ(rmtree(top.c_str()), 0);
}

// ---- mapping an archive from the allocation granularity below it ----------

TEST(Win32Mapping, ArchiveAtAnyOffsetIsFoundThroughTheGranularityBoundary) {
    ASSERT_EQ(plat_granularity(), 65536u);
    std::vector<bfs_write_entry> entries(2);
    entries[0].name = BFS_NAME_SCRIPTNAME;
    entries[0].data = "main.pl";
    entries[1].name = "main.pl";
    entries[1].data = std::string(3000, 'p') + "end";
    std::string archive, error;
    ASSERT_TRUE(bfs_write_archive(entries, bfs_write_options(), &archive, &error)) << error;
    const std::string trailer = bfs_make_trailer(archive);

    Scratch s;
    // Offsets of the archive in its file: one under, at and one over the
    // first two boundaries.
    for (size_t offset : {size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(131071),
                          size_t(131072), size_t(131073)}) {
        std::string path = s.path() + "app" + std::to_string(offset) + ".exe";
        write_file(path, std::string(offset, 'M') + archive + trailer);
        bfs b = bfs_map_file(path.c_str());
        ASSERT_NE(b, nullptr) << "offset " << offset;
        bfs_iter it;
        ASSERT_EQ(bfs_find(b, "main.pl", 7, &it), 1) << "offset " << offset;
        std::string got(bfs_entity_size(&it), '\0');
        ASSERT_NE(bfs_extract(&it, &got[0]), nullptr);
        EXPECT_EQ(got, entries[1].data) << "offset " << offset;
    }
}

TEST(Win32Mapping, ViewsStartOnlyOnTheGranularity) {
    Scratch s;
    std::string path = s.path() + "data.bin";
    std::string data(3 * 65536, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i / 65536 + 'A');
    write_file(path, data);
    int fd = plat_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    plat_view v;
    ASSERT_EQ(plat_map_view(fd, 65536, 65536 + 10, &v), 0);
    plat_close(fd);  // the view outlives the descriptor
    EXPECT_EQ(v.base[0], 'B');
    EXPECT_EQ(v.base[65536 + 9], 'C');
    plat_unmap_view(&v);

    fd = plat_open_read(path.c_str());
    EXPECT_EQ(plat_map_view(fd, 4096, 100, &v), -1) << "an offset off the granularity";
    plat_close(fd);
}

// ---- entry sizes where size_t has 32 bits ----------------------------------

// The reader's size rule in the 32-bit launcher: a claim of 0xFFFFFFFF bytes
// (which the launcher's size + 1 once wrapped to 0) and one over the 1 GiB
// ceiling report 0 and do not extract; the ceiling itself still counts.
TEST(Win32Sizes, ClaimsBeyondTheCeilingReportNothing) {
    ASSERT_EQ(sizeof(size_t), 4u);
    std::vector<bfs_write_entry> entries(2);
    entries[0].name = "stored";
    entries[0].data = "sixteen bytes...";
    entries[0].store = bfs_store::stored;
    /* stored bytes enough for deflate's ratio to allow more than 1 GiB */
    entries[1].name = "compressed";
    entries[1].store = bfs_store::compressed;
    uint32_t state = 1;
    entries[1].data.resize((size_t)1 << 20);
    for (char &c : entries[1].data) c = (char)((state = state * 1103515245u + 12345u) >> 24);
    std::string archive, error;
    ASSERT_TRUE(bfs_write_archive(entries, bfs_write_options(), &archive, &error)) << error;

    struct Case {
        const char *name;
        uint32_t claim;
        size_t reported;
    } cases[] = {
        {"stored", 0xFFFFFFFFu, 0},
        {"compressed", 0xFFFFFFFFu, 0},
        {"compressed", BFS_MAX_ENTITY_SIZE_32 + 1, 0},
        {"compressed", BFS_MAX_ENTITY_SIZE_32, BFS_MAX_ENTITY_SIZE_32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " claiming " + std::to_string(c.claim));
        std::string a = archive;
        bfs b = bfs_open_memory(a.data(), a.size());
        bfs_iter it;
        ASSERT_EQ(bfs_find(b, c.name, strlen(c.name), &it), 1);
        if (bfs_entry_flags(&it) & F_COMPRESSED) {
            ASSERT_GE(bfs_stored_size(&it) * (uint64_t)BFS_MAX_INFLATE_RATIO, (uint64_t)BFS_MAX_ENTITY_SIZE_32);
        }
        bfs_put_u32((unsigned char *)&a[(size_t)(it.file - b) + BFS_F_ENTITY_SIZE], c.claim);
        EXPECT_EQ(bfs_entity_size(&it), c.reported);
        /* the one-byte block a caller allocates for a reported 0 */
        if (c.reported == 0 && bfs_entity_size(&it) == 0) {
            char one;
            EXPECT_EQ(bfs_extract(&it, &one), nullptr);
        }
    }
}

}  // namespace
