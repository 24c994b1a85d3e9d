#pragma once

#include <string>

// The one place the OLED utility reboots or shuts down the board. `what` is "reboot" or
// "shutdown". When the environment names a replacement in KIV_POWER_COMMAND, that program
// is run with `what` as its argument instead (tests always set it, so a test can never
// reboot the machine); otherwise "/sbin/reboot" or "/sbin/shutdown -h now". File systems are
// synced first. Returns the command's exit status.
int runPowerCommand(const std::string& what);
