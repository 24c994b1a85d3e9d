/*
 * Keeps one daemon at a time by holding an exclusive, non-blocking flock on the PID file, whose
 * text holds the holder's PID. Acquire first tries to adopt a descriptor handed across an exec
 * through an environment variable, and only otherwise creates the folder, opens the file and locks
 * it. PrepareForExec clears close-on-exec and publishes the descriptor number; adoptInherited
 * reads it, removes it and sets close-on-exec again.
 */
#include "PidFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace {

// Names the inherited descriptor across a restart's exec.
constexpr const char* INHERITED_FD_VARIABLE = "KIVD_PID_LOCK_FD";

// Reads at most 31 bytes from the start of the file and parses the leading decimal number. An
// empty or unreadable file, or a non-positive value, gives 0.
pid_t readPid(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    if (n <= 0) {
        return 0;
    }
    long pid = strtol(text, nullptr, 10);
    return pid > 0 ? (pid_t)pid : 0;
}

// Gives the folder part: "/run/kivd/kivd.pid" gives "/run/kivd", while a path with no slash, or
// one directly under root, gives "/".
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

PidFileLock PidFileLock::INSTANCE;

std::string AlreadyRunningMessage(pid_t holder) {
    return "kivd is already running (pid " + std::to_string((long)holder) + ")";
}

bool PidFileLock::adoptInherited(const std::string& path) {
    const char* text = getenv(INHERITED_FD_VARIABLE);
    if (!text) {
        return false;
    }
    int fd = atoi(text);
    // The variable is removed at once, so a later exec does not find a stale number.
    unsetenv(INHERITED_FD_VARIABLE);
    struct stat held, named;
    // Only a descriptor on this very file counts; anything else was not ours to take.
    if (fd < 0 || fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        return false;
    }
    // The description already holds the lock; taking it again through it succeeds at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // Close-on-exec is set again, since PrepareForExec cleared it for the handover.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_fd = fd;
    return true;
}

PidFileLock::Result PidFileLock::Acquire(const std::string& path, pid_t& holder, std::string& problem) {
    holder = 0;
    // A second call while the lock is held returns TAKEN without touching the file.
    if (m_fd >= 0) {
        return Result::TAKEN;
    }
    if (adoptInherited(path)) {
        UpdatePid();
        return Result::TAKEN;
    }
    if (!EnsureRuntimeDir(folderOf(path), problem)) {
        return Result::FAILED;
    }
    // O_NOFOLLOW refuses a symbolic link at the path, and mode 0644 applies only when the file is
    // created.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        problem = "cannot open " + path + ": " + strerror(errno);
        return Result::FAILED;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // EWOULDBLOCK means another process holds the lock, so its PID is read before closing.
        if (err == EWOULDBLOCK) {
            holder = readPid(fd);
            close(fd);
            return Result::HELD_BY_OTHER;
        }
        close(fd);
        problem = "cannot lock " + path + ": " + strerror(err);
        return Result::FAILED;
    }
    m_fd = fd;
    // If the PID cannot be written, the lock is given up again, but the file stays.
    if (!UpdatePid()) {
        problem = "cannot write " + path + ": " + strerror(errno);
        Release();
        return Result::FAILED;
    }
    return Result::TAKEN;
}

bool PidFileLock::UpdatePid() {
    if (m_fd < 0) {
        return false;
    }
    std::string text = std::to_string((long)getpid()) + "\n";
    // Readers take the first number; truncating first keeps no digits of a longer old PID.
    return ftruncate(m_fd, 0) == 0 && pwrite(m_fd, text.data(), text.size(), 0) == (ssize_t)text.size();
}

void PidFileLock::PrepareForExec() {
    if (m_fd < 0) {
        return;
    }
    // Clearing the descriptor flags lets the descriptor, and with it the lock, survive the exec.
    fcntl(m_fd, F_SETFD, 0);
    setenv(INHERITED_FD_VARIABLE, std::to_string(m_fd).c_str(), 1);
}

void PidFileLock::Release() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
