#include "TAVOTempOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file the signal handler removes; empty when there is none. Written only
// while the signals below are blocked, so the handler never sees half a name.
char pendingTemp[PATH_MAX] = "";
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];
bool handlersInstalled = false;

void removeTempAndDie(int sig) {
    if (pendingTemp[0]) {
        unlink(pendingTemp);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t blockCleanupSignals() {
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : CLEANUP_SIGNALS) {
        sigaddset(&block, s);
    }
    sigprocmask(SIG_BLOCK, &block, &old);
    return old;
}

void setPendingTemp(const std::string& path) {
    sigset_t old = blockCleanupSignals();
    snprintf(pendingTemp, sizeof(pendingTemp), "%s", path.c_str());
    if (!handlersInstalled && !path.empty()) {
        struct sigaction sa {};
        sa.sa_handler = removeTempAndDie;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < 3; i++) {
            sigaction(CLEANUP_SIGNALS[i], nullptr, &previousActions[i]);
            // A signal ignored on purpose (nohup, a background job) stays ignored.
            if (previousActions[i].sa_handler != SIG_IGN) {
                sigaction(CLEANUP_SIGNALS[i], &sa, nullptr);
            }
        }
        handlersInstalled = true;
    } else if (handlersInstalled && path.empty()) {
        for (size_t i = 0; i < 3; i++) {
            sigaction(CLEANUP_SIGNALS[i], &previousActions[i], nullptr);
        }
        handlersInstalled = false;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The file a path finally names: a symbolic link (also a chain of them) is followed as long
// as what it points to can be resolved.
std::string resolveTarget(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string r = real;
            free(real);
            return r;
        }
    }
    return path;
}

} // namespace

bool isSameTAVOFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TAVOTempOutput::TAVOTempOutput(const std::string& t) : target(resolveTarget(t)) {}

TAVOTempOutput::~TAVOTempOutput() { discard(); }

bool TAVOTempOutput::create(std::string& error) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Hidden and without the ".tavo" ending, so no sequence listing shows it meanwhile.
    std::string name = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
    std::string tmpl = name;
    // A signal between creating the file and registering it would leave it behind.
    sigset_t old = blockCleanupSignals();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + strerror(errno);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    temp = tmpl;
    created = true;
    setPendingTemp(temp);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // mkstemp makes the file private; give it the mode the target has, or the one a newly
    // created file would get.
    struct stat st;
    mode_t mode;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    return true;
}

bool TAVOTempOutput::commit(std::string& error) {
    if (!created) {
        error = "no output was written";
        return false;
    }
    // On a board's SD card a rename can reach storage before the data: flush first, so a
    // power cut leaves the old file or the new one, never an empty one.
    int fd = open(temp.c_str(), O_RDONLY);
    bool synced = fd >= 0 && fsync(fd) == 0;
    int syncErrno = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (!synced) {
        error = "cannot write " + temp + " to storage: " + strerror(syncErrno);
        discard();
        return false;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + target + ": " + strerror(errno);
        discard();
        return false;
    }
    created = false;
    setPendingTemp("");
    return true;
}

void TAVOTempOutput::discard() {
    if (created) {
        unlink(temp.c_str());
        created = false;
        setPendingTemp("");
    }
}
