/*
 * Defines the Run Script command, which starts a script from the media directory's scripts folder
 * with optional arguments and does not wait for it. run checks the name, builds an argument
 * vector, reserves a place under the shared count, then spawns the child with stdin from
 * /dev/null, higher descriptors closed and the scripts folder as its working directory. A reaper,
 * normally a detached thread, waits for the child, logs how it ended and frees the place. The
 * count lives in a Running object held through shared_ptr, so reapers still have it after the
 * command is destroyed.
 */
#include "RunScriptCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common.h"
#include "log.h"
#include "settings.h"

// The environment handed unchanged to each script.
extern char** environ;

// The count of scripts started and not yet reaped, guarded by the mutex and shared with every
// reaper.
struct RunScriptCommand::Running {
    std::mutex lock;
    int count = 0;
};

RunScriptCommand::RunScriptCommand()
    : Command("Run Script", "Run a script of the media directory's scripts folder"),
      m_running(std::make_shared<Running>()) {
    CommandArg script("Script", "string", "Script");
    script.contentListUrl = "files/scripts";
    args.push_back(script);
    // Optional; each value is split on blanks, with quotes keeping words together.
    args.emplace_back("Arguments", "string", "Script arguments (quote those with blanks)", true);
}

// Running scripts are not waited for: they may run for the life of the show.
RunScriptCommand::~RunScriptCommand() = default;

namespace {

// A plain file name: no folders, nothing hidden, nothing that climbs out of scripts/.
bool validScriptName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

} // namespace

Command::ResultPtr RunScriptCommand::run(const std::vector<std::string>& a) {
    if (a.empty() || !validScriptName(a[0])) {
        return std::make_shared<ErrorResult>("Run Script needs the name of a script in the scripts folder");
    }
    // All script paths are built inside this folder, which also becomes the child's working
    // directory.
    std::string dir = getKIVMediaDir("/scripts");
    std::string path = dir + "/" + a[0];
    struct stat st;
    // The path must exist and be a regular file; a folder or a device is reported as missing.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LogWarn(kivlog::Command, "Script %s not found\n", path.c_str());
        return std::make_shared<ErrorResult>("No script named " + a[0]);
    }

    std::vector<std::string> argv;
    // A file without execute permission is run as an argument of /bin/sh, so cargv[0] is always
    // the program to spawn.
    if (access(path.c_str(), X_OK) != 0) {
        argv.push_back("/bin/sh");
    }
    argv.push_back(path);
    for (size_t i = 1; i < a.size(); i++) {
        // For example, a b "c d" gives three arguments: a, b and c d. Empty pieces from doubled
        // blanks are dropped.
        for (const auto& piece : splitWithQuotes(a[i], ' ')) {
            if (!piece.empty()) {
                argv.push_back(piece);
            }
        }
    }
    std::vector<char*> cargv;
    for (auto& s : argv) {
        // Pointers into argv's strings stay valid because argv is not changed again before the
        // spawn.
        cargv.push_back(s.data());
    }
    cargv.push_back(nullptr);

    {
        std::lock_guard<std::mutex> lock(m_running->lock);
        // The check and the increment happen under one lock, so concurrent runs cannot go past
        // MAX_RUNNING.
        if (m_running->count >= MAX_RUNNING) {
            return std::make_shared<ErrorResult>("Too many scripts running");
        }
        m_running->count++;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdin is redirected; stdout and stderr are inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number rather than setting errno, so rc goes to strerror. The
    // place reserved above is given back.
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(m_running->lock);
        m_running->count--;
        LogErr(kivlog::Command, "Unable to run script %s: %s\n", path.c_str(), strerror(rc));
        return std::make_shared<ErrorResult>("Unable to run " + a[0] + ": " + strerror(rc));
    }
    LogInfo(kivlog::Command, "Started script %s (pid %d)\n", a[0].c_str(), (int)pid);

    // The lambda copies the shared pointer, pid and name rather than capturing this.
    std::shared_ptr<Running> running = m_running;
    std::string name = a[0];
    auto reap = [running, pid, name] {
        int status = 0;
        // Retries only when interrupted by a signal; any other failure leaves status at 0.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            LogDebug(kivlog::Command, "Script %s exited with %d\n", name.c_str(), WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            LogWarn(kivlog::Command, "Script %s ended by signal %d\n", name.c_str(), WTERMSIG(status));
        }
        // The place is freed only after the child has ended.
        std::lock_guard<std::mutex> lock(running->lock);
        running->count--;
    };
    // One detached reaper per script. If no thread can be made, this call blocks until the script
    // exits.
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        reap();  // no thread to spare: wait here rather than leave a zombie
    }
    return std::make_shared<Result>("Script started");
}
