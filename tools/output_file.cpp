/*
 * Writes a picture to a path by filling a temporary file beside the target and giving it the final
 * name only once it is complete. The helpers split paths, test what is there and create missing
 * folders; WriteAtomically then makes, fills and publishes the file, and removes the temporary one
 * on failure. InitOutputFiles stores the process umask in the one shared variable, which sets the
 * permissions of later outputs, so it has to run first.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t g_umask = 022;

// "a.png" gives ".", "/a.png" gives "/" and "out/a.png" gives "out".
std::string Folder(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void InitOutputFiles() {
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    g_umask = umask(0);
    umask(g_umask);
}

bool PathExists(const std::string &path) {
    struct stat s;
    // lstat does not follow links, so a dangling link also counts as an existing name.
    return lstat(path.c_str(), &s) == 0;
}

bool IsDirectory(const std::string &path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool MakeDirectories(const std::string &path, std::string *error) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        // "a/b" makes "a", then "a/b"; a leading slash is passed over, as there is nothing before
        // it to make.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
                *error = "cannot create folder " + partial + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    // EEXIST is accepted above even when the name belongs to a plain file; this check tells the
    // two apart.
    if (!IsDirectory(path)) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}

bool WriteAtomically(const Picture &picture, const std::string &target, Format format, const WriteOptions &options,
                     bool replace, std::string *error) {
    if (!replace && PathExists(target)) {
        *error = "already exists (use --overwrite to replace it)";
        return false;
    }
    // rename and link work only within one file system, hence the target's own folder.
    std::string name = Folder(target) + "/." + BaseName(target) + ".pixvane-XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot create a file in " + Folder(target) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file with mode 0600; with a umask of 022 this makes it 0644.
    fchmod(fd, 0666 & ~g_umask);
    close(fd);
    const std::string temp_path(temp.data());
    if (!WriteImage(picture, temp_path, format, options, error)) {
        unlink(temp_path.c_str());
        return false;
    }
    if (replace) {
        if (rename(temp_path.c_str(), target.c_str()) != 0) {
            *error = std::string("cannot rename the finished file into place: ") + std::strerror(errno);
            unlink(temp_path.c_str());
            return false;
        }
        return true;
    }
    // link() refuses an existing name, so a file that appeared meanwhile
    // survives; file systems without hard links fall back to a plain check.
    if (link(temp_path.c_str(), target.c_str()) == 0) {
        unlink(temp_path.c_str());
        return true;
    }
    // Saved now, since the calls below may change errno.
    const int why = errno;
    if (why == EEXIST) {
        *error = "already exists (use --overwrite to replace it)";
    } else if (!PathExists(target) && rename(temp_path.c_str(), target.c_str()) == 0) {
        return true;
    } else {
        *error = std::string("cannot move the finished file into place: ") + std::strerror(why);
    }
    unlink(temp_path.c_str());
    return false;
}
