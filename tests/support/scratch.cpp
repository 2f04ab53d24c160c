#include "support/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sets the inode flags set and clears the flags clear of name in the folder
// dir, a regular file or a folder; false where they cannot be changed.
bool change_flags(int dir, const char* name, int set, int clear) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    const int changed = (flags | set) & ~clear;
    if (done && changed != flags) done = ::ioctl(fd, FS_IOC_SETFLAGS, &changed) == 0;
    ::close(fd);
    return done;
}

// The names in the open folder dir that start with prefix, but "." and "..".
std::vector<std::string> names_in(int dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dir))) {
        while (const dirent* e = ::readdir(listing)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
        }
        ::closedir(listing);
    }
    return names;
}

// Whether name in the folder dir is where a mount is, a bind mount of a
// folder of the same file system included.
bool mount_root(int dir, const char* name) {
    struct statx stx;
    return ::statx(dir, name, AT_SYMLINK_NOFOLLOW, 0, &stx) == 0 &&
           (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Removes name in the folder dir with all it holds. Append-only and
// immutable flags, which keep even root from removing a file, are cleared;
// a folder is made readable and searchable first, whoever made it. A mount
// left inside is not entered, nor a folder of another file system.
void remove_entry(int dir, const char* name, dev_t device) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        if (S_ISREG(st.st_mode)) change_flags(dir, name, 0, FS_APPEND_FL | FS_IMMUTABLE_FL);
        ::unlinkat(dir, name, 0);
        return;
    }
    if (st.st_dev != device || mount_root(dir, name)) return;
    ::fchmodat(dir, name, S_IRWXU, AT_SYMLINK_NOFOLLOW);
    change_flags(dir, name, 0, FS_APPEND_FL | FS_IMMUTABLE_FL);
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    for (const std::string& n : names_in(sub, "")) remove_entry(sub, n.c_str(), device);
    ::close(sub);
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

// The test program's process, taken at start-up at the latest. Children it
// forks keep this value, so the folders they make carry its name too and
// are removed with its own.
pid_t owner() {
    static const pid_t pid = ::getpid();
    return pid;
}

// TMPDIR as it was at start-up, made absolute from the working folder then,
// so a test that changes folder makes its scratch in the same place.
std::string root_at_start() {
    const char* env = std::getenv("TMPDIR");
    std::string root = env != nullptr && *env != '\0' ? env : "/tmp";
    if (root[0] != '/') {
        char here[4096];
        if (::getcwd(here, sizeof here) != nullptr) root = std::string(here) + "/" + root;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string folder_prefix() { return "quillmar-test-" + std::to_string(owner()) + "-"; }

// Folders made outside any test, which stay until the program ends; made
// on first use, so a folder made at start-up is kept.
std::vector<std::string>& made_outside() {
    static std::vector<std::string> folders;
    return folders;
}
bool test_running = false;

// Removes the folders this program and its children made: those made
// outside a test too where all is true.
void remove_made(bool all) {
    if (::getpid() != owner()) return;
    const std::string root = temp_root(), prefix = folder_prefix();
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const std::vector<std::string>& kept = made_outside();
    struct stat st;
    if (::fstat(dir, &st) == 0)
        for (const std::string& name : names_in(dir, prefix))
            if (all || std::find(kept.begin(), kept.end(), root + "/" + name) == kept.end())
                remove_entry(dir, name.c_str(), st.st_dev);
    ::close(dir);
    if (all) made_outside().clear();
}

class scratch_remover : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { test_running = true; }
    void OnTestEnd(const ::testing::TestInfo&) override {
        test_running = false;
        remove_made(false);
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { remove_made(true); }
};

// Linked into every test program that makes a scratch folder.
struct remover_added {
    remover_added() {
        owner();
        temp_root();
        ::testing::UnitTest::GetInstance()->listeners().Append(new scratch_remover);
    }
} const add_remover;

}  // namespace

std::string temp_root() {
    static const std::string root = root_at_start();
    return root;
}

std::string make_temp_dir() {
    const std::string root = temp_root();
    std::string name = root + "/" + folder_prefix() + "XXXXXX";
    if (::mkdtemp(&name[0]) == nullptr) {
        std::fprintf(stderr, "Cannot make a scratch folder in %s: %s\n", root.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    if (!test_running) made_outside().push_back(name);
    return name;
}

bool set_append_only(const std::string& path, bool on) {
    return on ? change_flags(AT_FDCWD, path.c_str(), FS_APPEND_FL, 0)
              : change_flags(AT_FDCWD, path.c_str(), 0, FS_APPEND_FL);
}
