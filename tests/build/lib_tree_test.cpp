// The bundled modules' tree on disk: programs that read files beside their
// modules, scan the @INC directories or read share directories, each
// against perl where the system's Perl is hidden; the tree below the
// temporary root (shared through the store by two builds, in the
// per-process directory in clean mode, none where nothing needs it); what
// -v and info say; and links planted below the root never followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bfs_names.h"
#include "build_test_util.h"
#include "limited_run.h"
#include "proc.h"

namespace {

std::string scripts() { return bt::scripts_dir(); }
std::string lib() { return bt::scripts_dir() + "/lib"; }
std::string hello() { return bt::examples_dir() + "/hello.pl"; }
std::string user_root(const std::string &root) { return root + "/zdr-" + std::to_string(geteuid()); }

bool starts_with(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

// text as a pattern that matches it literally.
std::string literally(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

// The names of a directory that begin with head.
std::vector<std::string> names_with(const std::string &dir, const std::string &head) {
    std::vector<std::string> out;
    for (const std::string &n : bt::list_dir(dir))
        if (starts_with(n, head))
            out.push_back(n);
    return out;
}

struct tree_case {
    const char *name;                     // test name
    const char *script;                   // under tests/build/scripts
    std::vector<std::string> perl_args;   // the reference run's switches
    std::vector<std::string> build_args;  // zandrel build's options
    const char *perl_shows;               // a text the reference run prints
};

void PrintTo(const tree_case &c, std::ostream *os) { *os << c.name; }

const std::string kAdded = bt::scripts_dir() + "/added";

const tree_case cases[] = {
    // The plugins are loaded when asked for: -x bundles them.
    {"pluggable_finds_plugins", "tree_pluggable.pl", {"-I", lib()}, {"-I", lib(), "-x"}, "plugins: 2"},
    // DBD::Sponge is loaded by its name in the DSN; DBI's rule bundles
    // every driver it would list.
    {"dbi_lists_its_drivers", "tree_dbi.pl", {}, {}, "drivers: DBM, ExampleP"},
    {"sharedir_reads_share_directories", "tree_sharedir.pl", {"-I", lib()}, {"-I", lib()}, "in a share directory"},
    {"a_directory_added_by_hand", "tree_added_dir.pl", {"-I", kAdded},
     {"-a", "lib/Tree/Added=" + kAdded + "/Tree/Added"}, "notes added by hand"},
    // The script's DATA handle is its file in the tree: a real handle that
    // seeks to the script's start.
    {"script_data_from_its_file", "tree_script_data.pl", {"-I", lib()}, {"-I", lib()}, "with its __DATA__ line"},
    {"clean_mode_file_beside_module", "fault_e_beside_module.pl", {"-I", lib()}, {"-I", lib(), "--clean"},
     "hello from a file beside the module"},
    {"clean_mode_module_data", "fault_d_module_data.pl", {"-I", lib()}, {"-I", lib(), "--clean"}, "beta=2"},
};

class LibTreeCases : public ::testing::TestWithParam<tree_case> {};

TEST_P(LibTreeCases, BehavesLikePerl) {
    const tree_case &c = GetParam();
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    bt::perl_program p;
    p.script = scripts() + "/" + c.script;
    p.name = std::string(c.script).substr(0, std::string(c.script).size() - 3);
    p.perl_args = c.perl_args;
    p.build_args = c.build_args;
    zt::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);  // the runs' user reaches its work directory
    bt::perl_comparison r = bt::compare_with_perl(p, tmp.path());
    bt::print_result_line(std::string("tree-") + c.name, "-", c.build_args, "", r);

    std::string perl_said = r.perl.result.out + r.perl.result.err;
    EXPECT_NE(perl_said.find(c.perl_shows), std::string::npos)
        << "perl's output lacks \"" << c.perl_shows << "\":\n" << perl_said;
    ASSERT_TRUE(r.built) << r.build_err;
    EXPECT_EQ(r.exe.result.out, r.perl.result.out);
    EXPECT_EQ(r.exe.result.err, r.perl.result.err);
    EXPECT_EQ(r.exe.result.status, r.perl.result.status);
    EXPECT_EQ(r.exe.result.signal, r.perl.result.signal);
}

INSTANTIATE_TEST_SUITE_P(Tree, LibTreeCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<tree_case> &info) { return info.param.name; });

// Builds SCRIPT (under dir, with -I dir/lib when it has one) into dir/NAME.
std::string build(const std::string &script, const std::string &name, const std::string &dir,
                  std::vector<std::string> extra = {}) {
    std::string exe = dir + "/" + name;
    std::vector<std::string> args = {"build", script, "-o", exe};
    args.insert(args.end(), extra.begin(), extra.end());
    zt::RunResult r = bt::zandrel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return exe;
}

struct file_id {
    ino_t ino = 0;
    nlink_t links = 0;
    mode_t mode = 0;
};

file_id id_of(const std::string &path) {
    struct stat st;
    file_id f;
    if (lstat(path.c_str(), &st) == 0) {
        f.ino = st.st_ino;
        f.links = st.st_nlink;
        f.mode = st.st_mode;
    }
    return f;
}

// Every file below dir (relative names), and every directory's mode.
void walk(const std::string &dir, const std::string &rel, std::vector<std::string> *files,
          std::vector<std::pair<std::string, mode_t>> *dirs) {
    for (const std::string &n : bt::list_dir(dir + "/" + rel)) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        file_id f = id_of(dir + "/" + r);
        if (S_ISDIR(f.mode)) {
            dirs->push_back({r, f.mode & 07777});
            walk(dir, r, files, dirs);
        } else {
            files->push_back(r);
        }
    }
}

// Two builds of one program: each tree has files of its own that no other
// tree and no store file shares (a write through one can change no other
// executable's modules), read-only, in directories private to the user;
// the first build keeps its tree once the second has made its own.
TEST(SharedTree, TreesShareNoFile) {
    zt::TempDir tmp;
    std::string src = tmp.file("src"), root = tmp.file("root");
    ASSERT_EQ(zt::run("/bin/cp", {"-a", scripts(), src}).status, 0);
    std::string script = src + "/fault_e_beside_module.pl";
    std::string first = build(script, "first", tmp.path(), {"-I", src + "/lib"});

    zt::RunResult r = bt::run_exe(first, {}, root);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello from a file beside the module\n");
    std::string zdr = user_root(root);
    std::vector<std::string> trees = names_with(zdr, "tree-");
    ASSERT_EQ(trees.size(), 1u) << ::testing::PrintToString(bt::list_dir(zdr));
    std::string tree1 = zdr + "/" + trees[0];

    zt::write_file(src + "/lib/Fault/greeting.txt", "a greeting of the second build\n");
    std::string second = build(script, "second", tmp.path(), {"-I", src + "/lib"});
    r = bt::run_exe(second, {}, root);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a greeting of the second build\n");
    trees = names_with(zdr, "tree-");
    ASSERT_EQ(trees.size(), 2u) << ::testing::PrintToString(bt::list_dir(zdr));
    std::string tree2 = zdr + "/" + (zdr + "/" + trees[0] == tree1 ? trees[1] : trees[0]);

    std::set<ino_t> seen;
    for (const std::string &tree : {tree1, tree2}) {
        std::vector<std::string> files;
        std::vector<std::pair<std::string, mode_t>> dirs;
        walk(tree, "", &files, &dirs);
        EXPECT_NE(std::find(files.begin(), files.end(), "lib/Fault/Beside.pm"), files.end());
        for (const std::string &f : files) {
            file_id id = id_of(tree + "/" + f);
            EXPECT_TRUE(S_ISREG(id.mode)) << f;
            EXPECT_EQ(id.mode & 07777, 0400u) << f;
            EXPECT_EQ(id.links, 1u) << tree << "/" << f << ": one name only";
            EXPECT_TRUE(seen.insert(id.ino).second) << tree << "/" << f << " shares its file";
        }
        for (const auto &[d, mode] : dirs)
            EXPECT_EQ(mode, 0700u) << d;
    }
    for (const std::string &f : bt::list_dir(zdr + "/store")) {
        file_id id = id_of(zdr + "/store/" + f);
        EXPECT_EQ(id.links, 1u) << "store/" << f;
        EXPECT_EQ(seen.count(id.ino), 0u) << "store/" << f << " is a tree's file";
    }
    EXPECT_EQ(id_of(zdr + "/store").mode & 07777, 0700u);
    for (const std::string &n : bt::list_dir(zdr))
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n << " left behind";
    EXPECT_EQ(zt::read_file(tree1 + "/lib/Fault/greeting.txt"), zt::read_file(lib() + "/Fault/greeting.txt"));

    r = bt::run_exe(first, {}, root);
    EXPECT_EQ(r.out, "hello from a file beside the module\n") << "the first build keeps its tree";
}

// %INC and @INC name the tree: below the root in shared mode, in the
// per-process directory in clean mode, which goes away with the process.
TEST(SharedTree, ModulesAreNamedByTheirFilesInTheTree) {
    struct mode_case {
        const char *what;
        std::vector<std::string> options;
        std::string tree_pattern;  // after the user's root
    };
    const mode_case modes[] = {{"shared", {}, "/tree-[0-9a-f]{32}"}, {"clean", {"--clean"}, "/[0-9]+-[0-9a-f]{16}/tree"}};
    for (const mode_case &m : modes) {
        zt::TempDir tmp;
        std::vector<std::string> options = {"-I", lib()};
        options.insert(options.end(), m.options.begin(), m.options.end());
        std::string exe = build(scripts() + "/tree_where.pl", "where", tmp.path(), options);
        std::string root = tmp.file("root");
        zt::RunResult r = bt::run_exe(exe, {}, root);
        ASSERT_EQ(r.status, 0) << m.what << ": " << r.err;
        std::string zdr = user_root(root);
        std::string tree = "(" + literally(zdr) + m.tree_pattern + ")/lib";
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^module: " + tree + "/Fault/Beside\\.pm\n")))
            << m.what << ":\n" << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\ndirectories: " + tree + "\n"))) << m.what << ":\n"
                                                                                             << r.out;
        EXPECT_NE(r.out.find("hello from a file beside the module\n"), std::string::npos) << m.what;
        std::vector<std::string> left = bt::list_dir(zdr);
        bool clean = !m.options.empty();
        EXPECT_EQ(names_with(zdr, "tree-").size(), clean ? 0u : 1u) << m.what;
        EXPECT_EQ(names_with(zdr, "store").size(), clean ? 0u : 1u) << m.what;
        for (const std::string &n : left) {
            bool per_process = std::all_of(n.begin(), n.end(), ::isdigit);
            EXPECT_FALSE(clean && per_process) << n << " outlived its process";
        }
    }
}

// A program that needs no tree writes none, and --no-lib-on-disk keeps
// one from a program that would need it (its file beside the module is
// then missing, as before); --lib-on-disk gives one to any program.
TEST(SharedTree, OnlyWhereNeededOrAskedFor) {
    struct choice {
        const char *what;
        std::string script;
        std::vector<std::string> options;
        bool tree;
        int status;
    };
    const choice choices[] = {
        {"needs none", hello(), {}, false, 0},
        {"a module reads its DATA", scripts() + "/fault_d_module_data.pl", {"-I", lib()}, false, 0},
        {"refused", scripts() + "/fault_e_beside_module.pl", {"-I", lib(), "--no-lib-on-disk"}, false, 20},
        {"forced", hello(), {"--lib-on-disk"}, true, 0},
    };
    for (const choice &c : choices) {
        zt::TempDir tmp;
        std::string exe = build(c.script, "prog", tmp.path(), c.options);
        std::string root = tmp.file("root");
        zt::RunResult r = bt::run_exe(exe, {"World"}, root);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        std::string zdr = user_root(root);
        EXPECT_EQ(names_with(zdr, "tree-").size(), c.tree ? 1u : 0u) << c.what;
        EXPECT_EQ(names_with(zdr, "store").size(), c.tree ? 1u : 0u) << c.what;
        std::vector<std::string> entries = bt::entry_names(exe);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "lib/Fault/greeting.txt"), 0) << c.what;
    }
}

// What the build decided and why, in -v and in info.
TEST(LibTreeReport, VerboseAndInfoSayWhichAndWhy) {
    struct report_case {
        const char *what;
        std::string script;
        std::vector<std::string> options;
        std::string verbose;  // in -v's output ("" = no line on the tree)
        std::string info;     // in info's output
    };
    const report_case reports[] = {
        {"file beside", scripts() + "/fault_e_beside_module.pl", {"-I", lib()},
         "module tree on disk: yes\n  because 1 file beside the modules in Fault/: Fault/greeting.txt\n",
         "module tree:   yes (tree-"},
        // A module's DATA handle is read from memory: no tree for it.
        {"own DATA", scripts() + "/fault_d_module_data.pl", {"-I", lib()}, "", "module tree:   no\n"},
        {"script scans @INC", scripts() + "/fault_c_inc_scan.pl", {"-I", lib()},
         "because the script reads the @INC directories\n", "because the script reads the @INC directories\n"},
        {"known reader", scripts() + "/tree_dbi.pl", {},
         "because DBI lists the drivers it finds in the @INC directories\n", "because DBI lists the drivers"},
        {"added by hand", hello(), {"-a", "lib/Extra=" + kAdded},
         "because -a " + kAdded + " adds 1 file to lib/Extra/\n", "because -a " + kAdded},
        {"forced", hello(), {"--lib-on-disk"}, "module tree on disk: yes\n  because --lib-on-disk\n",
         "because --lib-on-disk\n"},
        {"refused", scripts() + "/fault_e_beside_module.pl", {"-I", lib(), "--no-lib-on-disk"},
         "module tree on disk: no (--no-lib-on-disk)\n  because 1 file beside",
         "module tree:   no (--no-lib-on-disk)\n               because 1 file beside"},
        {"none", hello(), {}, "", "module tree:   no\n"},
    };
    for (const report_case &c : reports) {
        zt::TempDir tmp;
        std::string exe = tmp.file("prog");
        std::vector<std::string> args = {"build", c.script, "-o", exe, "-v"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        zt::RunResult r = bt::zandrel(args);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        if (c.verbose.empty())
            EXPECT_EQ(r.out.find("module tree"), std::string::npos) << c.what << ":\n" << r.out;
        else
            EXPECT_NE(r.out.find(c.verbose), std::string::npos) << c.what << ":\n" << r.out;
        zt::RunResult info = bt::zandrel({"info", exe});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(c.info), std::string::npos) << c.what << ":\n" << info.out;
    }
}

// -a DIR adds each file below it under NAME/; one that would take the name
// of a bundled module is refused.
TEST(LibTreeReport, AddedDirectoriesKeepTheirNamesAndCollideWithNone) {
    zt::TempDir tmp;
    std::string exe = tmp.file("prog");
    zt::RunResult r = bt::zandrel({"build", hello(), "-o", exe, "-a", "data/more=" + kAdded});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> entries = bt::entry_names(exe);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "data/more/Tree/Added/notes.txt"), 1)
        << ::testing::PrintToString(entries);
    zt::RunResult info = bt::zandrel({"info", exe});
    EXPECT_NE(info.out.find("module tree:   no\n"), std::string::npos) << "outside lib/ no tree:\n" << info.out;

    r = bt::zandrel({"build", scripts() + "/fault_e_beside_module.pl", "-I", lib(), "-o", exe, "-a", "lib=" + lib()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zandrel: two files for entry 'lib/Fault/Beside.pm'"), std::string::npos) << r.err;
}

// Links planted below the temporary root are never written through: a
// store or a tree path that is a link stops the program with the
// launcher's line and leaves the link's target alone; a store file that
// is a link is never cloned through.
TEST(LibTreeSafety, PlantedLinksAreNeverFollowed) {
    zt::TempDir tmp;
    std::string exe = build(scripts() + "/fault_e_beside_module.pl", "prog", tmp.path(), {"-I", lib()});
    zt::RunResult table = bt::zandrel({"extract", exe, BFS_NAME_TREE});
    ASSERT_EQ(table.status, 0) << table.err;
    std::string sum = table.out.substr(0, 32);
    size_t at = table.out.find("\tFault/greeting.txt\n");
    ASSERT_NE(at, std::string::npos) << table.out;
    std::string greeting_md5 = table.out.substr(table.out.rfind("file\t", at) + 5, 32);

    struct planted {
        const char *what;
        std::string link;    // below the user's root
        bool target_is_dir;  // the link points at a directory (else a file)
        int status;
        std::string err;
    };
    const planted cases[] = {
        {"store", "store", true, 1, "Panic: Can't create "},
        {"tree", "tree-" + sum, true, 1, "Panic: Can't create "},
        {"store file", "store/" + greeting_md5, false, 0, ""},
    };
    for (const planted &c : cases) {
        std::string root = tmp.file(std::string("root-") + c.what);
        std::string zdr = user_root(root), target = tmp.file(std::string("target-") + c.what);
        mkdir(root.c_str(), 0700);
        mkdir(zdr.c_str(), 0700);
        mkdir((zdr + "/store").c_str(), 0700);
        if (c.target_is_dir) {
            mkdir(target.c_str(), 0700);
            if (c.link == "store")
                rmdir((zdr + "/store").c_str());
        } else {
            zt::write_file(target, "not to be touched\n", 0600);
        }
        ASSERT_EQ(symlink(target.c_str(), (zdr + "/" + c.link).c_str()), 0) << c.what;
        zt::RunResult r = bt::run_exe(exe, {}, root);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        if (c.target_is_dir) {
            EXPECT_TRUE(bt::list_dir(target).empty()) << c.what << ": " << ::testing::PrintToString(bt::list_dir(target));
        } else {
            EXPECT_EQ(zt::read_file(target), "not to be touched\n") << c.what;
            EXPECT_EQ(r.out, "hello from a file beside the module\n") << c.what;
        }
    }
}

}  // namespace

namespace {

// A program that reads only share directories gets a tree of those alone:
// its modules stay in memory, named under the executable, and the files
// File::ShareDir finds are there.
TEST(SharedTree, ShareDirectoriesAloneGoOnDiskWhenOnlyTheyAreRead) {
    zt::TempDir tmp;
    std::string exe = build(scripts() + "/tree_sharedir.pl", "prog", tmp.path(), {"-I", lib()});
    std::string root = tmp.file("root");
    zt::RunResult r = bt::run_exe(exe, {}, root);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("found beside the modules"), std::string::npos) << r.out;
    std::vector<std::string> trees = names_with(user_root(root), "tree-");
    ASSERT_EQ(trees.size(), 1u);
    std::string lib_dir = user_root(root) + "/" + trees[0] + "/lib";
    EXPECT_EQ(zt::run("/usr/bin/find", {lib_dir, "-name", "*.pm"}).out, "");
    EXPECT_TRUE(zt::exists(lib_dir + "/auto/share/dist/Tree-Shared/greeting.txt"));
    EXPECT_TRUE(zt::exists(lib_dir + "/auto/share/module/Tree-Shared/note.txt"));
    // A reason that needs the modules as files (a file beside one) still
    // puts them all there.
    zt::TempDir tmp2;
    std::string beside = build(scripts() + "/fault_e_beside_module.pl", "beside", tmp2.path(), {"-I", lib()});
    std::string root2 = tmp2.file("root");
    ASSERT_EQ(bt::run_exe(beside, {}, root2).status, 0);
    std::vector<std::string> trees2 = names_with(user_root(root2), "tree-");
    ASSERT_EQ(trees2.size(), 1u);
    EXPECT_NE(zt::run("/usr/bin/find", {user_root(root2) + "/" + trees2[0] + "/lib", "-name", "*.pm"}).out, "");
}

}  // namespace

namespace {

// The tree maker makes each directory once, from the one made before:
// directories whose names share a beginning, lie deeper or come back
// after a sibling are all made, and every file lands in its place.
TEST(SharedTree, EveryDirectoryIsMadeWhateverComesBeforeIt) {
    zt::TempDir tmp;
    const std::vector<std::string> files = {"a/b/c/one.txt", "a/bc/two.txt",   "a/b/three.txt", "ab/four.txt",
                                            "a/b/c/d/five.txt", "a/six.txt",   "a/b.d/seven.txt", "b/eight.txt",
                                            "a/b/c/d/e/f/nine.txt", "a/bcd/ten.txt"};
    std::string data = tmp.file("data");
    for (const std::string &f : files) {
        std::string path = data + "/" + f;
        ASSERT_EQ(zt::run("/bin/mkdir", {"-p", path.substr(0, path.rfind('/'))}).status, 0);
        zt::write_file(path, f + "\n");
    }
    std::string script = tmp.file("prog.pl");
    zt::write_file(script, "print qq(ok\\n);\n");
    std::string exe = build(script, "prog", tmp.path(), {"-a", "lib/Tricky=" + data});
    std::string root = tmp.file("root");
    zt::RunResult r = bt::run_exe(exe, {}, root);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> trees = names_with(user_root(root), "tree-");
    ASSERT_EQ(trees.size(), 1u);
    for (const std::string &f : files)
        EXPECT_EQ(zt::read_file(user_root(root) + "/" + trees[0] + "/lib/Tricky/" + f), f + "\n") << f;
}

}  // namespace
