#pragma once

#include <string>
#include <vector>

// The EEPROM files a board may carry a description in, tried in order when no file is given.
std::vector<std::string> defaultCapeEepromPaths();

enum class CapeDetectResult { INSTALLED, NONE, INVALID };

// Reads the description from eepromPath (or the first of the default paths that exists
// when it is empty), checks it whole, then installs it into mediaDir. `message` says what
// happened, for one log or console line.
CapeDetectResult detectAndInstallCape(const std::string& eepromPath, const std::string& mediaDir,
                                      std::string& message);
