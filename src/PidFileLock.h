#pragma once

#include <sys/types.h>

#include <string>

// One daemon at a time: kivd holds an exclusive flock on its PID file for its whole life.
// The file holds the PID of the process that holds the lock, for service managers.
//
// Lifetime: taken once at start-up, before daemonising (so a refused start is seen by the
// caller's shell); the lock belongs to the open file description, so the forked daemon keeps
// it when the parents exit, and UpdatePid() then writes the daemon's own PID. A restart
// replaces the process by exec: PrepareForExec() hands the descriptor over and the new
// process adopts it in Acquire(), so no other kivd can slip in between. The descriptor is
// close-on-exec otherwise, so scripts the daemon runs never inherit the lock.
// Used from the main thread only.

constexpr const char* KIVD_RUN_DIR = "/run/kivd";
constexpr const char* KIVD_PID_FILE = "/run/kivd/kivd.pid";

class PidFileLock {
public:
    enum class Result { TAKEN, HELD_BY_OTHER, FAILED };

    // Takes the lock on `path` (creating its folder) and writes this process's PID.
    // HELD_BY_OTHER: `holder` is the PID written in the file (0 when unreadable).
    // FAILED: `problem` says which path and why.
    Result Acquire(const std::string& path, pid_t& holder, std::string& problem);
    // Rewrites the file with the current PID (after daemonising).
    bool UpdatePid();
    // Keeps the descriptor open across the coming exec and tells the new process where it is.
    void PrepareForExec();
    // Closes the descriptor (the lock goes with it); the file stays, so a reader never sees
    // a missing file while a new daemon starts.
    void Release();

    int Descriptor() const { return m_fd; }

    static PidFileLock INSTANCE;

private:
    bool adoptInherited(const std::string& path);

    int m_fd = -1;
};

// The text printed when the lock is held: "kivd is already running (pid N)".
std::string AlreadyRunningMessage(pid_t holder);
