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

// The names in the open folder dir, but "." and ".."; false, with errno
// set, where they could not all be read.
bool names_in(int dir, std::vector<std::string>& names) {
    names.clear();
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return false;
    }
    ::rewinddir(listing);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(listing);
        if (e == nullptr) break;
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    return error == 0;
}

// The id of the mount the open file fd is on, -1 where it cannot be told.
// It is read from /proc/self/fdinfo, which every kernel since 3.15 gives,
// and only where that cannot be read, from statx (5.8 on). A mount's root,
// a bind mount of a folder or file of the same file system included, is on
// another mount than its parent folder, so no kernel needs statx's
// mount-root attribute for that.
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

void say_left(const std::string& path, const char* why) {
    std::fprintf(stderr, "Scratch removal left %s: %s\n", path.c_str(), why);
}

// Removes what belongs to one scratch tree and names on standard error
// what it leaves. Every entry is opened without following a link (O_PATH)
// and checked as opened; its flags and mode are changed and a folder is
// entered only through that descriptor, so a name replaced in between is
// not acted on. Only the last unlink goes by name, and it removes no more
// than the name. A file with one name keeps it: the kernel refuses to link
// or rename an append-only or immutable file.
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
        const char* refused = ::fstat(entry, &st) != 0 || mount < 0
                                  ? "cannot tell whether it is a mount"
                              : mount != dir_mount ? "a mount"
                                                   : nullptr;
        if (refused != nullptr) {
            ::close(entry);
            return leave(path, refused);
        }
        if (removal_hook()) removal_hook()(path);
        bool emptied = true;
        if (S_ISDIR(st.st_mode)) {
            const int folder = open_folder(entry, st, path);
            ::close(entry);
            emptied = folder >= 0 && empty(folder, mount, path);
        } else {
            // Only a file with no other name: the flags belong to it alone.
            if (S_ISREG(st.st_mode) && st.st_nlink == 1) unflag(entry);
            ::close(entry);
        }
        if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ||
            errno == ENOENT)
            return;
        // A folder that could not be emptied was named with what it holds.
        if (emptied) leave(path, std::strerror(errno));
    }

    // Removes what the open folder dir, on mount, holds but the names kept;
    // it stays open.
    void clear(int dir, long long mount, const std::string& path,
               const std::vector<std::string>& kept = {}) {
        std::vector<std::string> names;
        if (!names_in(dir, names)) leave(path, std::strerror(errno));
        for (const std::string& name : names)
            if (std::find(kept.begin(), kept.end(), name) == kept.end())
                remove(dir, mount, name, path + "/" + name);
    }

private:
    void leave(const std::string& path, const char* why) {
        say_left(path, why);
        ++left;
    }

    // The folder checked as entry (O_PATH, st), opened through entry for
    // reading; one that may not be searched is made so through entry
    // first. -1 where it cannot be opened, which is said.
    int open_folder(int entry, const struct stat& st, const std::string& path) {
        int dir = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 && errno == EACCES) {
            if (::chmod(proc_name(entry).c_str(), S_IRWXU) == 0)
                dir = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            else errno = EACCES;
        }
        if (dir < 0) {
            leave(path, std::strerror(errno));
            return -1;
        }
        struct stat opened;
        if (::fstat(dir, &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino) {
            ::close(dir);
            leave(path, "changed while it was opened");
            return -1;
        }
        return dir;
    }

    // Empties the open folder dir, on mount, and closes it; false where
    // something was left.
    bool empty(int dir, long long mount, const std::string& path) {
        ::fchmod(dir, S_IRWXU);
        change_flags(dir, 0, kProtected);
        const int before = left;
        clear(dir, mount, path);
        ::close(dir);
        return left == before;
    }

    // Clears the flags of the file checked as entry (O_PATH), opened again
    // through entry.
    static void unflag(int entry) {
        const int file =
            ::open(proc_name(entry).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) return;
        change_flags(file, 0, kProtected);
        ::close(file);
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

// The test program's own folder under TMPDIR, held open with the folder it
// is in from when it is made, so its removal looks up no name again.
struct program_folder {
    std::string path, last;
    int fd = -1, parent = -1;
};

const program_folder& program() {
    static const program_folder made = [] {
        program_folder f;
        const std::string tmpdir = tmpdir_at_start();
        f.path = tmpdir + "/quillmar-test-" + std::to_string(owner()) + "-XXXXXX";
        const bool created = ::mkdtemp(&f.path[0]) != nullptr;
        f.last = split(f.path).second;
        if (!created ||
            (f.parent = ::open(tmpdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 ||
            (f.fd = ::openat(f.parent, f.last.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
            std::fprintf(stderr, "The tests cannot make their folder in TMPDIR %s: %s\n",
                         tmpdir.c_str(), std::strerror(errno));
            std::exit(1);
        }
        return f;
    }();
    return made;
}

// Removes from the program's folder what it holds but the names present
// (those there when a test started); false where something was left, which
// is said.
bool remove_added(const std::vector<std::string>& present = {}) {
    tree_remover remover;
    const program_folder& f = program();
    remover.clear(f.fd, mount_id(f.fd), f.path, present);
    return remover.left == 0;
}

// Removes the program's folder with what it holds.
void remove_program_folder() {
    const program_folder& f = program();
    if (remove_added() && ::unlinkat(f.parent, f.last.c_str(), AT_REMOVEDIR) != 0)
        say_left(f.path, std::strerror(errno));
}

// Each test's scratch is removed when it ends, what a test leaves failing
// that test alone: what was there when it started stays for the program's
// end. Only the test program's own process removes anything.
class scratch_remover : public ::testing::EmptyTestEventListener {
    std::vector<std::string> present_;

    void OnTestProgramStart(const ::testing::UnitTest&) override { program(); }
    void OnTestStart(const ::testing::TestInfo&) override {
        if (!names_in(program().fd, present_)) say_left(program().path, std::strerror(errno));
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (::getpid() == owner() && !remove_added(present_))
            ADD_FAILURE() << "The test left what the removal may not take";
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (::getpid() == owner()) remove_program_folder();
    }
};

// Linked into every test program that makes a scratch folder.
struct remover_added {
    remover_added() {
        owner();
        ::testing::UnitTest::GetInstance()->listeners().Append(new scratch_remover);
    }
} const add_remover;

}  // namespace

std::string temp_root() { return program().path; }

std::string make_temp_dir() {
    const std::string root = temp_root();
    std::string name = root + "/XXXXXX";
    if (::mkdtemp(&name[0]) == nullptr) {
        std::fprintf(stderr, "Cannot make a scratch folder in %s: %s\n", root.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    return name;
}

bool remove_tree(const std::string& path) {
    const auto [folder, last] = split(path);
    if (last.empty() || last == "." || last == "..") {
        say_left(path, "not a name in a folder");
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        say_left(path, std::strerror(errno));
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
