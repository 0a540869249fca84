#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px::files { using namespace px::steps;

const char kOutputExists[] = "already exists (use --overwrite to replace it)";

namespace {

// The umask new outputs honour. InitOutputFiles reads it with umask(); a
// caller that never calls it (the library used from Python) gets it from
// /proc, since umask() cannot be read without setting it for every thread.
std::atomic<int> g_umask{-1};

mode_t Umask() {
    int mask = g_umask.load();
    if (mask >= 0) return static_cast<mode_t>(mask);
    mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) mask = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
    g_umask = mask;
    return static_cast<mode_t>(mask);
}

// The temporary files in flight. Creating one, and renaming one into place,
// happen under the lock and only while no interrupt has begun, so that the
// interrupt's clean-up sees every one and none appears or lands after it.
struct Temporaries {
    std::mutex mutex;
    std::vector<std::string> paths;
    bool interrupted = false;
    // Held while the report runs, so that it is never taken away (and what
    // it prints destroyed) meanwhile.
    std::mutex report_mutex;
    std::function<void()> report;
};

Temporaries &Temps() {
    static Temporaries *t = new Temporaries;  // never destroyed: the signal thread may outlive main
    return *t;
}

void Forget(const std::string &path) {
    auto &paths = Temps().paths;
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

std::string Errno(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// The signals are blocked in every thread (the mask is inherited) and taken
// here, by sigwait, where ordinary code may run.
void WaitForInterrupt(sigset_t signals) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return;
    Temporaries &t = Temps();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.interrupted = true;
        for (const auto &path : t.paths) unlink(path.c_str());
        t.paths.clear();
    }
    std::lock_guard<std::mutex> lock(t.report_mutex);
    if (t.report)
        t.report();
    else
        std::fputs("pixvane: interrupted\n", stderr);
    std::fflush(stderr);
    _exit(130);
}

// /dev/fd/N and /proc/self/fd/N (where /dev/stdout leads) name one of our
// own descriptors; opening them anew would lose an append or a pipe's place.
bool DescriptorPath(const std::string &path, int *fd) {
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 6) continue;
        int value = 0;
        for (size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return false;
            value = value * 10 + (path[i] - '0');
        }
        *fd = value;
        return true;
    }
    return false;
}

std::string Parent(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Writes the bytes into an fd, false with a reason.
using Writer = std::function<bool(int fd, std::string *error)>;

std::string Temporary(const std::string &folder, const std::string &run) {
    // A short name of its own: an output name near the file system's limit
    // must not become too long by a prefix or suffix.
    return folder + "/.pixvane-" + (run.empty() ? "" : run + "-") + "XXXXXX";
}

std::string Marker(const std::string &target, const std::string &run) { return Parent(target) + "/.pixvane-" + run; }

// Moves the finished temporary `name` to `path`, never over anything there:
// link() refuses an existing name, so a file that appeared meanwhile
// survives; where there are no hard links renameat2 refuses it as well, and
// only a file system with neither falls back to a plain check.
bool PlaceNew(const std::string &name, const std::string &path, std::string *error) {
    if (link(name.c_str(), path.c_str()) == 0) {
        unlink(name.c_str());
        return true;
    }
    int why = errno;
    if (why != EEXIST) {
        if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
        why = errno;
        struct stat s;
        if (why == EINVAL || why == ENOSYS) {
            if (lstat(path.c_str(), &s) == 0)
                why = EEXIST;
            else if (rename(name.c_str(), path.c_str()) == 0)
                return true;
            else
                why = errno;
        }
    }
    errno = why;
    *error = why == EEXIST ? std::string(kOutputExists) : Errno("cannot move the finished file into place");
    unlink(name.c_str());
    return false;
}

// A run's finished file: first linked to the job's marker (where an earlier
// attempt's file may be already: the same bytes), then into place from it.
bool PlaceForRun(const std::string &name, const std::string &path, const OutputRules &rules, std::string *error) {
    if (link(name.c_str(), Marker(path, rules.run).c_str()) != 0 && errno != EEXIST)
        return PlaceNew(name, path, error);  // no hard links: no marker either
    unlink(name.c_str());
    if (FinishEarlierWrite(path, rules)) return true;
    struct stat s;
    *error = lstat(path.c_str(), &s) == 0 ? std::string(kOutputExists)
                                          : Errno("cannot move the finished file into place");
    return false;
}

// Writes into a new temporary file beside `place`, then moves it there.
bool WriteRegular(const Writer &write, const OutputPlace &place, const OutputRules &rules, std::string *error) {
    struct stat old;
    const bool exists = place.kind == OutputPlace::Kind::Regular && stat(place.path.c_str(), &old) == 0;
    std::string name = Temporary(Parent(place.path), rules.run);
    Temporaries &t = Temps();
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.interrupted) {
            *error = "interrupted";
            return false;
        }
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            *error = Errno(("cannot create a file in " + Parent(place.path)).c_str());
            return false;
        }
        t.paths.push_back(name);
    }
    if (exists) {
        // The replacement is the same file to its users: same permissions,
        // and the same owner where we may give it.
        fchmod(fd, old.st_mode & 07777);
        if (fchown(fd, old.st_uid, old.st_gid) != 0) fchmod(fd, old.st_mode & 0777);
    } else {
        fchmod(fd, 0666 & ~Umask());
    }
    bool ok = write(fd, error);
    if (close(fd) != 0 && ok) {
        *error = Errno("cannot write");
        ok = false;
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.interrupted) {
        *error = "interrupted";
        return false;  // the clean-up has removed it
    }
    Forget(name);
    if (!ok) {
        unlink(name.c_str());
        return false;
    }
    if (rules.replace) {
        if (rename(name.c_str(), place.path.c_str()) == 0) return true;
        *error = Errno("cannot move the finished file into place");
        unlink(name.c_str());
        return false;
    }
    return rules.run.empty() ? PlaceNew(name, place.path, error) : PlaceForRun(name, place.path, rules, error);
}

// Devices, FIFOs and the like take the bytes as they come.
bool WriteSpecial(const Writer &write, const std::string &path, bool wait_for_reader, std::string *error) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (wait_for_reader ? 0 : O_NONBLOCK));
    if (fd < 0) {
        *error = errno == ENXIO ? std::string("a FIFO that nobody reads") : Errno("cannot open");
        return false;
    }
    if (!wait_for_reader) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat s;
    if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
        // Replaced by a regular file since we looked: never truncate it here.
        close(fd);
        *error = "changed while being written to";
        return false;
    }
    bool ok = write(fd, error);
    if (close(fd) != 0 && ok) {
        *error = Errno("cannot write");
        ok = false;
    }
    return ok;
}

bool WriteTo(const Writer &write, const std::string &target, const OutputRules &rules, std::string *error) {
    OutputPlace place;
    if (PlaceOutput(target, rules, &place, error) != Placing::Ok) return false;
    switch (place.kind) {
        case OutputPlace::Kind::Descriptor:
            if (isatty(place.fd)) {
                *error = "will not write a picture to a terminal (redirect it, or give -o FILE)";
                return false;
            }
            return write(place.fd, error);
        case OutputPlace::Kind::Special:
            return WriteSpecial(write, place.path, rules.named, error);
        case OutputPlace::Kind::Folder:
            *error = "is a folder";
            return false;
        case OutputPlace::Kind::Regular:
        case OutputPlace::Kind::New:
            return WriteRegular(write, place, rules, error);
    }
    return false;
}

}  // namespace

void InitOutputFiles() {
    const mode_t mask = umask(0);
    umask(mask);
    g_umask = static_cast<int>(mask);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(WaitForInterrupt, signals).detach();
}

void SetInterruptReport(std::function<void()> report) {
    std::lock_guard<std::mutex> lock(Temps().report_mutex);
    Temps().report = std::move(report);
}

bool Interrupted() {
    std::lock_guard<std::mutex> lock(Temps().mutex);
    return Temps().interrupted;
}

bool FindOutputPlace(const std::string &target, OutputPlace *place, std::string *error) {
    place->path = target;
    if (target == "-") {
        place->kind = OutputPlace::Kind::Descriptor;
        place->fd = STDOUT_FILENO;
        return true;
    }
    std::filesystem::path path = target;
    for (int links = 0;; ++links) {
        if (DescriptorPath(path.string(), &place->fd)) {
            place->kind = OutputPlace::Kind::Descriptor;
            return true;
        }
        struct stat s;
        if (lstat(path.c_str(), &s) != 0) {
            if (errno != ENOENT) {
                *error = Errno("cannot look at it");
                return false;
            }
            place->kind = OutputPlace::Kind::New;  // also the target of a dangling link: created there
            break;
        }
        if (S_ISLNK(s.st_mode)) {
            if (links == 40) {
                *error = "too many levels of symbolic links";
                return false;
            }
            std::vector<char> buffer(static_cast<size_t>(s.st_size > 0 ? s.st_size : 255) + 1);
            const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
            if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
                *error = Errno("cannot read the link");
                return false;
            }
            const std::filesystem::path to(std::string(buffer.data(), static_cast<size_t>(n)));
            path = to.is_absolute() ? to : path.parent_path() / to;
            continue;
        }
        place->kind = S_ISDIR(s.st_mode)   ? OutputPlace::Kind::Folder
                      : S_ISREG(s.st_mode) ? OutputPlace::Kind::Regular
                                           : OutputPlace::Kind::Special;
        break;
    }
    place->path = path.string();
    return true;
}

Placing PlaceOutput(const std::string &target, const OutputRules &rules, OutputPlace *place, std::string *error) {
    if (!rules.named && !rules.replace && target != "-") {
        // The program's name: the name itself is looked at, links not
        // followed, and anything there is left alone.
        place->path = target;
        place->kind = OutputPlace::Kind::New;
        struct stat s;
        if (lstat(target.c_str(), &s) != 0) {
            if (errno == ENOENT) return Placing::Ok;
            *error = Errno("cannot look at it");
            return Placing::Failed;
        }
        if (S_ISDIR(s.st_mode)) {
            *error = "is a folder";
            return Placing::Failed;
        }
        *error = kOutputExists;
        return Placing::Exists;
    }
    if (!FindOutputPlace(target, place, error)) return Placing::Failed;
    if (place->kind == OutputPlace::Kind::Regular && !rules.replace) {
        *error = kOutputExists;
        return Placing::Exists;
    }
    return Placing::Ok;
}

bool FinishEarlierWrite(const std::string &target, const OutputRules &rules) {
    if (rules.run.empty() || rules.replace) return false;
    const std::string marker = Marker(target, rules.run);
    struct stat m, t;
    if (lstat(marker.c_str(), &m) != 0 || !S_ISREG(m.st_mode)) return false;
    if (link(marker.c_str(), target.c_str()) == 0) return true;
    return errno == EEXIST && lstat(target.c_str(), &t) == 0 && t.st_dev == m.st_dev && t.st_ino == m.st_ino;
}

bool IsRunName(const std::string &run) {
    if (run.empty() || run.size() > 40) return false;
    for (char c : run)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    return true;
}

bool WriteOutput(const Picture &picture, const Metadata *metadata, const std::string &target, Format format,
                 const WriteOptions &options, const OutputRules &rules, std::string *error) {
    return WriteTo([&](int fd, std::string *why) { return WriteImageFd(picture, metadata, fd, format, options, why); },
                   target, rules, error);
}

bool WriteAnimationOutput(const Animation &animation, const Metadata *metadata, const std::string &target,
                          Format format, const WriteOptions &options, const OutputRules &rules, std::string *error) {
    return WriteTo(
        [&](int fd, std::string *why) { return WriteAnimationFd(animation, metadata, fd, format, options, why); },
        target, rules, error);
}

bool WriteFileBytes(const std::string &bytes, const std::string &target, bool replace, std::string *error) {
    OutputRules rules;
    rules.replace = replace;
    return WriteTo(
        [&](int fd, std::string *why) {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    *why = Errno("cannot write");
                    return false;
                }
                at += static_cast<size_t>(n);
            }
            return true;
        },
        target, rules, error);
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace px::files
