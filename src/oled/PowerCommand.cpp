/*
 * Builds the reboot or shutdown command, runs it through the shell with system(), and turns the
 * wait status into an exit code.
 */
#include "oled/PowerCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

int runPowerCommand(const std::string& what) {
    sync();
    const char* replacement = getenv("KIV_POWER_COMMAND");
    std::string command;
    if (replacement && *replacement) {
        command = "'" + std::string(replacement) + "' " + (what == "reboot" ? "reboot" : "shutdown");
    } else {
        command = what == "reboot" ? "/sbin/reboot" : "/sbin/shutdown -h now";
    }
    int status = system(command.c_str());
    // Returns -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
