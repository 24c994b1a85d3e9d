/*
 * Opens a non-blocking Unix datagram socket for local control requests, answers them from the main
 * loop, and removes it on close. Command_Initialize stores the descriptor in the file-scoped
 * socket_fd and the bound address in server_address. CommandProc reads a bounded number of
 * datagrams per call, passes each to ProcessCommand and sends the reply back to the sender's
 * address. CloseCommand uses the stored address to unlink the file. Initializing again closes the
 * earlier socket first, so at most one is open.
 */
#include "ControlSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ControlCommand.h"
#include "common.h"
#include "log.h"

namespace {

// -1 means no socket is open; CommandProc and CloseCommand do nothing while it is negative.
int socket_fd = -1;
sockaddr_un server_address;
// Requests answered per CommandProc call.
constexpr int REQUESTS_PER_CALL = 64;

} // namespace

int Command_Initialize() {
    // Any negative result ends the process here; the overload itself only returns -1.
    int fd = Command_Initialize(CONTROL_SOCKET_DIR, CONTROL_SOCKET_PATH, CONTROL_SOCKET_LINK);
    if (fd < 0) {
        exit(1);
    }
    return fd;
}

int Command_Initialize(const std::string& dir, const std::string& socketPath, const std::string& linkPath) {
    LogInfo(kivlog::Command, "Initializing Command Module\n");
    // Closes and unlinks the earlier socket so its descriptor is not leaked.
    if (socket_fd >= 0) {
        CloseCommand();
    }
    memset(&server_address, 0, sizeof(server_address));
    server_address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of exactly sizeof(sun_path) bytes is
    // rejected.
    if (socketPath.empty() || socketPath.size() >= sizeof(server_address.sun_path)) {
        fprintf(stderr, "command socket bind: path too long: %s\n", socketPath.c_str());
        return -1;
    }
    memcpy(server_address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("server: socket");
        return -1;
    }
    // Writable for every local user, sticky so only the owner can unlink or replace it.
    std::string dirProblem;
    // chmod runs only when EnsureRuntimeDir succeeds; otherwise dirProblem holds its reason for
    // the bind error message.
    if (EnsureRuntimeDir(dir, dirProblem)) {
        chmod(dir.c_str(), 01777);
    }

    // A socket file left from an earlier run would make bind fail, so it is removed first.
    unlink(socketPath.c_str());
    // bind creates the file as 0777 minus the umask, so 011 gives 0766: group and others keep the
    // write permission they need to send.
    mode_t old = umask(011);
    int rc = bind(fd, (sockaddr*)&server_address, sizeof(server_address));
    // Saved at once so that the restoring umask and the logging calls cannot change it.
    int err = errno;
    umask(old);
    if (rc < 0) {
        // The bare errno ("No such file or directory") says neither where nor why.
        std::string cause = dirProblem.empty() ? std::string(strerror(err)) : dirProblem;
        fprintf(stderr, "command socket bind %s: %s\n", socketPath.c_str(), cause.c_str());
        LogErr(kivlog::Command, "Cannot open the command socket %s: %s\n", socketPath.c_str(), cause.c_str());
        close(fd);
        return -1;
    }
    // EEXIST is accepted because the link is never removed and stays from an earlier run.
    if (!linkPath.empty() && symlink(socketPath.c_str(), linkPath.c_str()) != 0 && errno != EEXIST) {
        LogWarn(kivlog::Command, "Could not link %s to %s: %s\n", linkPath.c_str(), socketPath.c_str(),
                strerror(errno));
    }
    SetControlSocketStartTime((long)time(nullptr));
    socket_fd = fd;
    return fd;
}

void CommandProc() {
    if (socket_fd < 0) {
        return;
    }
    for (int i = 0; i < REQUESTS_PER_CALL; i++) {
        char request[CONTROL_REQUEST_MAX + 1];
        // The buffer is one byte longer than the read and zeroed, so the LogDebug %s below always
        // finds a NUL.
        memset(request, 0, sizeof(request));
        sockaddr_un from;
        socklen_t fromLen = sizeof(from);
        memset(&from, 0, sizeof(from));
        ssize_t n = recvfrom(socket_fd, request, CONTROL_REQUEST_MAX, MSG_DONTWAIT, (sockaddr*)&from, &fromLen);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A failure on the first pass means the call found nothing to read; later passes
            // simply ran out of requests.
            if (i == 0) {
                LogWarn(kivlog::Command, "Command socket received but no bytes\n");
            }
            return;
        }
        // n <= CONTROL_REQUEST_MAX, so the text is terminated; ProcessCommand also stops
        // at an embedded NUL.
        std::string reply = ProcessCommand(std::string_view(request, (size_t)n));
        ssize_t sent = -1;
        int err = 0;
        // A sender that bound no name has an address of only the family field, so there is nowhere
        // to reply.
        if (fromLen > sizeof(sa_family_t)) {
            sent = sendto(socket_fd, reply.data(), reply.size(), MSG_DONTWAIT, (sockaddr*)&from, fromLen);
            err = sent < 0 ? errno : 0;
        } else {
            err = EDESTADDRREQ; // an unnamed sender cannot be answered
        }
        LogDebug(kivlog::Command, "%s - (%d %d %s) %s", request, (int)sent, err, err ? strerror(err) : "Success",
                 reply.c_str());
    }
}

void CloseCommand() {
    if (socket_fd >= 0) {
        close(socket_fd);
        unlink(server_address.sun_path);
        socket_fd = -1;
    }
}
