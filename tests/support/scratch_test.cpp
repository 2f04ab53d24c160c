// The removal of scratch folders: it takes what is the folder's own and
// leaves the outside as it was, whatever links, hard links and mounts lead
// there, and names what it leaves.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace {

constexpr int kSkip = 77;

// In a child: a mount namespace of its own, so its mounts end with it; for
// a user other than root, in a user namespace of its own.
bool own_mounts() {
    return (::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool bind_mount(const std::string& from, const std::string& onto) {
    return ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

int flags_of(const std::string& path) {
    int flags = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
        ::close(fd);
    }
    return flags & (FS_APPEND_FL | FS_IMMUTABLE_FL);
}

// Everything under path as text: each name with its type, mode, flags,
// link count and what it holds, in name order.
std::string snapshot(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return path + ": missing\n";
    std::string out = path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) +
                      " " + std::to_string(flags_of(path));
    if (S_ISREG(st.st_mode)) return out + " [" + read_file(path) + "]\n";
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
        return out + " -> " + std::string(to, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
    }
    out += "\n";
    if (!S_ISDIR(st.st_mode)) return out;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) out += snapshot(path + "/" + n);
    return out;
}

// The paths named as left, in the order said.
std::vector<std::string> paths_said(const std::string& err) {
    const std::string head = "Scratch removal left ";
    std::vector<std::string> paths;
    for (std::size_t at = 0; (at = err.find(head, at)) != std::string::npos;) {
        at += head.size();
        paths.push_back(err.substr(at, err.find(": ", at) - at));
    }
    return paths;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A scratch folder with the outside world, out/ (a file and a folder of
// mode 0750 holding one), and tree/, which the removal is given.
class Removal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
        write_file(out_ + "/file", "outside\n");
        ASSERT_EQ(::mkdir((out_ + "/folder").c_str(), 0750), 0);
        ASSERT_EQ(::chmod((out_ + "/folder").c_str(), 0750), 0);
        write_file(out_ + "/folder/inner", "inner\n");
        for (const char* d : {"", "/a", "/a/b", "/a/b/c"})
            ASSERT_EQ(::mkdir((tree_ + d).c_str(), 0755), 0);
        before_ = snapshot(out_);
    }
    void TearDown() override { set_removal_hook(nullptr); }

    // The outside as it was, and tree/ gone but for the paths that must
    // stay, which are exactly the paths named as left on standard error.
    void expect_outside_kept(const ChildResult& r, const std::vector<std::string>& kept) {
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, kept.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(snapshot(out_), before_);
        std::vector<std::string> want;
        for (const std::string& k : kept) {
            want.push_back(tree_ + k);
            EXPECT_TRUE(exists(tree_ + k)) << k;
        }
        EXPECT_EQ(paths_said(r.err), want) << r.err;
        if (kept.empty()) {
            EXPECT_FALSE(exists(tree_));
        }
    }

    std::string dir_ = make_temp_dir();
    std::string out_ = dir_ + "/out", tree_ = dir_ + "/tree";
    std::string before_;
};

ChildResult remove_in_child(const std::string& tree, const std::function<bool()>& prepare = {}) {
    return run_in_child([&] {
        if (prepare && !prepare()) _exit(kSkip);
        _exit(remove_tree(tree) ? 0 : 1);
    });
}

// Links, relative and absolute, to the outside folder and file at some
// depth, and a link as the tree's own name, are removed, not followed.
TEST_F(Removal, LinksAreRemovedNotFollowed) {
    const std::vector<std::pair<std::string, std::string>> links{
        {"/a/b/c/to_folder", "../../../../out/folder"},
        {"/a/b/to_out", out_},
        {"/a/to_file", out_ + "/file"},
        {"/a/b/c/to_inner", out_ + "/folder/inner"}};
    for (const auto& l : links)
        ASSERT_EQ(::symlink(l.second.c_str(), (tree_ + l.first).c_str()), 0);
    expect_outside_kept(remove_in_child(tree_), {});

    ASSERT_EQ(::symlink(out_.c_str(), tree_.c_str()), 0);
    expect_outside_kept(remove_in_child(tree_), {});
}

// A hard link of an outside file whose flag is set after linking: the
// file has another name, so its flag stays and the link is left, named.
TEST_F(Removal, FlagOfAFileWithAnotherNameIsKept) {
    ASSERT_EQ(::link((out_ + "/file").c_str(), (tree_ + "/a/b/hard").c_str()), 0);
    if (!set_append_only(out_ + "/file", true)) GTEST_SKIP() << "no append-only files here";
    before_ = snapshot(out_);
    const ChildResult r = remove_in_child(tree_);
    EXPECT_EQ(flags_of(out_ + "/file"), FS_APPEND_FL);
    expect_outside_kept(r, {"/a/b/hard"});
    ASSERT_TRUE(set_append_only(out_ + "/file", false));
}

// Bind mounts of an outside folder and of an outside file (append-only)
// inside the tree are left, named, and not entered or unflagged; the rest
// of the tree is removed. A mount is told from its mount id against its
// parent's, as on kernels without statx's mount-root attribute.
TEST_F(Removal, MountsAreLeftAndNotEntered) {
    ASSERT_EQ(::mkdir((tree_ + "/a/b/c/m").c_str(), 0755), 0);
    write_file(tree_ + "/a/f", "");
    write_file(tree_ + "/a/b/c/gone", "x");
    const bool flagged = set_append_only(out_ + "/file", true);
    before_ = snapshot(out_);
    const ChildResult r = remove_in_child(tree_, [&] {
        return own_mounts() && bind_mount(out_ + "/folder", tree_ + "/a/b/c/m") &&
               bind_mount(out_ + "/file", tree_ + "/a/f");
    });
    if (r.exited && r.status == kSkip) GTEST_SKIP() << "no bind mount here";
    expect_outside_kept(r, {"/a/b/c/m", "/a/f"});
    EXPECT_FALSE(exists(tree_ + "/a/b/c/gone"));
    if (flagged) {
        ASSERT_TRUE(set_append_only(out_ + "/file", false));
    }
}

// A mount placed on a name after the removal checked it, on a folder and
// on a file with one name (an outside append-only file): the folder or file
// checked is the one emptied or unflagged, the name is left, and the
// outside keeps what it holds, its mode and its flag.
TEST_F(Removal, NameReplacedByAMountAfterTheCheck) {
    const bool flagged = set_append_only(out_ + "/file", true);
    before_ = snapshot(out_);
    for (const char* victim : {"/a/b", "/a/f"}) {
        SCOPED_TRACE(victim);
        ::mkdir((tree_ + "/a/b/c").c_str(), 0755);
        write_file(tree_ + "/a/b/c/own", "x");
        write_file(tree_ + "/a/f", "x");
        const std::string path = tree_ + victim;
        const std::string from = out_ + (victim[3] == 'b' ? "/folder" : "/file");
        const ChildResult r = remove_in_child(tree_, [&] {
            if (!own_mounts()) return false;
            set_removal_hook([&](const std::string& checked) {
                if (checked == path && !bind_mount(from, path)) _exit(kSkip);
            });
            return true;
        });
        if (r.exited && r.status == kSkip) GTEST_SKIP() << "no bind mount here";
        expect_outside_kept(r, {victim});
        EXPECT_FALSE(exists(tree_ + "/a/b/c")) << "what the folder checked held is removed";
    }
    if (flagged) {
        ASSERT_TRUE(set_append_only(out_ + "/file", false));
    }
}

// A name that leads out of the folder it is in, or no name, is refused.
TEST_F(Removal, NamesThatLeadOutAreRefused) {
    write_file(tree_ + "/a/b/c/own", "x");
    const std::string tree_before = snapshot(tree_);
    for (const std::string& name : {tree_ + "/a/..", tree_ + "/a/b/.", tree_ + "/a/../",
                                    std::string("."), std::string(".."), std::string("")}) {
        const ChildResult r = run_in_child([&] {
            if (::chdir((tree_ + "/a").c_str()) != 0) _exit(2);
            _exit(remove_tree(name) ? 0 : 1);
        });
        EXPECT_TRUE(r.exited && r.status == 1) << name << ": " << r.status << " " << r.err;
        EXPECT_EQ(r.err, "Scratch removal left " + name + ": not a name in a folder\n");
    }
    EXPECT_EQ(snapshot(tree_), tree_before);
}

// What is the tree's own goes, however it is locked: folders of mode 0,
// 0333 and 0555, an append-only file and folder (where the user may set
// the flag), and a path deeper than PATH_MAX.
// Tried by the user running the tests and, where that is root, by another
// user, who makes its folders searchable through the folder opened. Names
// are relative to own/, which the other user owns.
TEST_F(Removal, WhatIsItsOwnIsRemoved) {
    const std::string own = dir_ + "/own";
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    }
    for (const bool other_user : {false, true}) {
        SCOPED_TRACE(other_user ? "another user" : "this user");
        if (other_user && ::geteuid() != 0) break;
        const ChildResult r = run_in_child([&] {
            if (::chdir(own.c_str()) != 0) _exit(2);
            if (other_user &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(kSkip);
            const int top = ::open(".", O_RDONLY | O_DIRECTORY);
            if (top < 0 || ::mkdir("tree", 0755) != 0 || ::chdir("tree") != 0) _exit(3);
            for (int k = 0; k < 30; ++k) {
                const std::string deep(200, static_cast<char>('a' + k));
                if (::mkdir(deep.c_str(), 0755) != 0 || ::chdir(deep.c_str()) != 0) _exit(4);
            }
            if (::fchdir(top) != 0) _exit(5);
            write_file("tree/locked", "x");
            set_append_only("tree/locked", true);
            for (const char* d : {"tree/ao", "tree/zero", "tree/zero/in", "tree/wx", "tree/rx"})
                if (::mkdir(d, 0755) != 0) _exit(6);
            for (const char* f : {"tree/ao/in", "tree/wx/in", "tree/rx/in"}) write_file(f, "x");
            set_append_only("tree/ao", true);
            if (::chmod("tree/zero/in", 0) != 0 || ::chmod("tree/zero", 0) != 0 ||
                ::chmod("tree/wx", 0333) != 0 || ::chmod("tree/rx", 0555) != 0)
                _exit(7);
            _exit(remove_tree("tree") ? 0 : 1);
        });
        if (r.exited && r.status == kSkip) GTEST_SKIP() << "cannot become another user here";
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(exists(own + "/tree"));
    }
}

// A tree deeper than the descriptors allowed: the removal takes what it
// can, names where it stopped and leaves the rest; the outside is kept.
TEST_F(Removal, TooDeepToOpenIsLeftAndSaid) {
    std::string deep = tree_ + "/a/b/c";
    for (int k = 0; k < 40; ++k) ASSERT_EQ(::mkdir((deep += "/d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(out_.c_str(), (deep + "/to_out").c_str()), 0);
    const ChildResult r = remove_in_child(tree_, [] {
        // Room for the tree down to c/ and a few levels more.
        const int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        const rlim_t n = static_cast<rlim_t>(lowest) + 16;
        const rlimit few{n, n};
        return lowest >= 0 && ::setrlimit(RLIMIT_NOFILE, &few) == 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> said = paths_said(r.err);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_EQ(said[0].compare(0, tree_.size() + 10, tree_ + "/a/b/c/d/d"), 0) << r.err;
    EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(out_), before_);
}

// What a test leaves fails that test alone, and is named when it ends and
// again when the program ends. The helper tests below run as a test
// program of their own, with TMPDIR inside this test's folder.
TEST_F(Removal, WhatATestLeavesFailsThatTestAlone) {
    const std::string tmp = dir_ + "/tmp", outside = out_ + "/file";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
    const ChildResult r = run_in_child([&] {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("QUILLMAR_SCRATCH_OUTSIDE", outside.c_str(), 1);
        ::execl("/proc/self/exe", "test_support", "--gtest_filter=ScratchHelper.*",
                static_cast<char*>(nullptr));
        _exit(127);
    });
    const bool flagged = flags_of(outside) == FS_APPEND_FL;
    if (flagged) {
        ASSERT_TRUE(set_append_only(outside, false));
    }
    if (r.exited && r.status == kSkip) GTEST_SKIP() << "no append-only files here";
    EXPECT_TRUE(flagged);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("[  FAILED  ] ScratchHelper.LeavesAFlaggedFileItDidNotMake ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[       OK ] ScratchHelper.LeavesNothing ("), std::string::npos) << r.out;
    const std::vector<std::string> said = paths_said(r.err);
    ASSERT_EQ(said.size(), 2u) << r.err;
    EXPECT_EQ(said[0], said[1]);
    EXPECT_EQ(said[0].compare(0, tmp.size() + 15, tmp + "/quillmar-test-"), 0) << said[0];
    EXPECT_EQ(said[0].substr(said[0].size() - 7), "/second") << said[0];
    EXPECT_EQ(read_file(outside), "outside\n");
}

// Run by the test above, with the variable naming an outside file: the
// first gives that file a second name in its scratch folder, then makes it
// append-only, so the removal may not take that name; the second leaves
// nothing. Without the variable they do nothing.
TEST(ScratchHelper, LeavesAFlaggedFileItDidNotMake) {
    const char* outside = std::getenv("QUILLMAR_SCRATCH_OUTSIDE");
    if (outside == nullptr) return;
    ASSERT_EQ(::link(outside, (make_temp_dir() + "/second").c_str()), 0);
    if (!set_append_only(outside, true)) _exit(kSkip);
}

TEST(ScratchHelper, LeavesNothing) {
    if (std::getenv("QUILLMAR_SCRATCH_OUTSIDE") != nullptr) write_file(make_temp_dir() + "/x", "");
}

}  // namespace
