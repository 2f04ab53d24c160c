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
#include <utility>
#include <vector>

namespace {

constexpr int kProtected = FS_APPEND_FL | FS_IMMUTABLE_FL;

// Sets the inode flags set and clears the flags clear of the open file fd;
// false where they cannot be changed.
bool change_flags(int fd, int set, int clear) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    const int changed = (flags | set) & ~clear;
    return changed == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &changed) == 0;
}

// The names in the open folder dir, but "." and "..".
std::vector<std::string> names_in(int dir) {
    std::vector<std::string> names;
    const int copy = ::dup(dir);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// The id of the mount the open file fd is on, -1 where it cannot be told.
// It is read from /proc/self/fdinfo, which every kernel since 3.15 gives,
// and only where that cannot be read from statx (5.8 on). A mount's root,
// a bind mount of a folder or file of the same file system included, is on
// another mount than its parent folder; no kernel needs statx's mount-root
// attribute for that.
long long mount_id(int fd) {
    const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
    const int in = ::open(info.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char text[4096];
        const ssize_t n = ::read(in, text, sizeof text - 1);
        ::close(in);
        if (n > 0) {
            text[n] = '\0';
            const char* at = std::strstr(text, "\nmnt_id:");
            if (at != nullptr) return std::strtoll(at + 8, nullptr, 10);
        }
    }
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) == 0 &&
        (stx.stx_mask & STATX_MNT_ID) != 0)
        return static_cast<long long>(stx.stx_mnt_id);
    return -1;
}

std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::function<void(const std::string&)>& removal_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Removes what belongs to one scratch tree and names on standard error
// what it leaves. Every entry is opened without following a link (O_PATH),
// checked as opened and then changed only through that descriptor, so a
// name that is replaced in between is not acted on.
class tree_remover {
public:
    int left = 0;  // paths left

    // Removes name in the open folder dir, which is on the mount dir_mount;
    // path names it in messages.
    void remove(int dir, long long dir_mount, const std::string& name, const std::string& path) {
        const int entry = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0) {
            if (errno != ENOENT) leave(path, std::strerror(errno));
            return;
        }
        struct stat st;
        const long long mount = mount_id(entry);
        if (::fstat(entry, &st) != 0 || mount < 0) {
            ::close(entry);
            return leave(path, "cannot tell whether it is a mount");
        }
        if (mount != dir_mount) {
            ::close(entry);
            return leave(path, "a mount");
        }
        if (removal_hook()) removal_hook()(path);
        bool emptied = true;
        if (S_ISDIR(st.st_mode)) {
            emptied = empty_folder(entry, st, mount, path);
        } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            // Only a file with no other name: the flags belong to it alone.
            const int file =
                ::open(proc_name(entry).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (file >= 0) {
                change_flags(file, 0, kProtected);
                ::close(file);
            }
        }
        ::close(entry);
        if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ||
            errno == ENOENT)
            return;
        // A folder that could not be emptied was named with what it holds.
        if (emptied) leave(path, std::strerror(errno));
    }

private:
    void leave(const std::string& path, const char* why) {
        std::fprintf(stderr, "Scratch removal left %s: %s\n", path.c_str(), why);
        ++left;
    }

    // Empties the folder open as entry (O_PATH), checked as st on mount;
    // false where something was left.
    bool empty_folder(int entry, const struct stat& st, long long mount, const std::string& path) {
        int dir = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 && errno == EACCES && ::chmod(proc_name(entry).c_str(), S_IRWXU) == 0)
            dir = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat opened;
        if (dir < 0 || ::fstat(dir, &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino) {
            leave(path, dir < 0 ? std::strerror(errno) : "changed while it was opened");
            if (dir >= 0) ::close(dir);
            return false;
        }
        ::fchmod(dir, S_IRWXU);
        change_flags(dir, 0, kProtected);
        const int before = left;
        for (const std::string& name : names_in(dir)) remove(dir, mount, name, path + "/" + name);
        ::close(dir);
        return left == before;
    }
};

// Splits an absolute or relative name into its folder and last part.
std::pair<std::string, std::string> split(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {".", p};
    return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

// The test program's process, taken at start-up at the latest. Children it
// forks keep this value, so only it removes folders.
pid_t owner() {
    static const pid_t pid = ::getpid();
    return pid;
}

// TMPDIR as it was at start-up (/tmp when not set or empty), made absolute
// from the working folder then, so a test that changes folder makes its
// scratch in the same place.
std::string tmpdir_at_start() {
    const char* env = std::getenv("TMPDIR");
    std::string root = env != nullptr && *env != '\0' ? env : "/tmp";
    if (root[0] != '/') {
        std::vector<char> here(4096);
        while (::getcwd(here.data(), here.size()) == nullptr && errno == ERANGE)
            here.resize(here.size() * 2);
        root = std::string(here.data()) + "/" + root;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// Folders made outside any test, which stay until the program ends.
std::vector<std::string>& made_outside() {
    static std::vector<std::string> folders;
    return folders;
}
bool test_running = false;

// Removes what this program and its children made in temp_root(): those
// made outside a test too, and the folder itself, where all is true. False
// where something was left.
bool remove_made(bool all) {
    if (::getpid() != owner()) return true;
    const std::string root = temp_root();
    if (all) {
        made_outside().clear();
        return remove_tree(root);
    }
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return true;
    const long long mount = mount_id(dir);
    const std::vector<std::string>& kept = made_outside();
    tree_remover remover;
    for (const std::string& name : names_in(dir))
        if (std::find(kept.begin(), kept.end(), root + "/" + name) == kept.end())
            remover.remove(dir, mount, name, root + "/" + name);
    ::close(dir);
    return remover.left == 0;
}

class scratch_remover : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override { temp_root(); }
    void OnTestStart(const ::testing::TestInfo&) override { test_running = true; }
    void OnTestEnd(const ::testing::TestInfo&) override {
        test_running = false;
        // Still the test's own result: what it leaves fails it.
        if (!remove_made(false)) ADD_FAILURE() << "The test left what the removal may not take";
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { remove_made(true); }
};

// Linked into every test program that makes a scratch folder.
struct remover_added {
    remover_added() {
        owner();
        ::testing::UnitTest::GetInstance()->listeners().Append(new scratch_remover);
    }
} const add_remover;

}  // namespace

std::string temp_root() {
    static const std::string root = [] {
        const std::string tmpdir = tmpdir_at_start();
        std::string name = tmpdir + "/quillmar-test-" + std::to_string(owner()) + "-XXXXXX";
        if (::mkdtemp(&name[0]) == nullptr) {
            std::fprintf(stderr, "The tests cannot make their folder in TMPDIR %s: %s\n",
                         tmpdir.c_str(), std::strerror(errno));
            std::exit(1);
        }
        return name;
    }();
    return root;
}

std::string make_temp_dir() {
    const std::string root = temp_root();
    std::string name = root + "/XXXXXX";
    if (::mkdtemp(&name[0]) == nullptr) {
        std::fprintf(stderr, "Cannot make a scratch folder in %s: %s\n", root.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    if (!test_running) made_outside().push_back(name);
    return name;
}

bool remove_tree(const std::string& path) {
    const auto [folder, last] = split(path);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::fprintf(stderr, "Scratch removal left %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    tree_remover remover;
    remover.remove(dir, mount_id(dir), last, path);
    ::close(dir);
    return remover.left == 0;
}

void set_removal_hook(std::function<void(const std::string&)> hook) {
    removal_hook() = std::move(hook);
}

bool set_append_only(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = on ? change_flags(fd, FS_APPEND_FL, 0) : change_flags(fd, 0, FS_APPEND_FL);
    ::close(fd);
    return done;
}
