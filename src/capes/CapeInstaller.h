#pragma once

#include <string>

#include "capes/CapeEeprom.h"

// Installs a parsed board description into the media directory: its files (each written to
// a temporary name and renamed into place), its default settings (added to the settings
// file only when the setting is not there yet) and "tmp/cape-info.json" with the board's
// name, version, serial and installed files. Paths are walked one folder at a time without
// following links, so nothing is ever written outside mediaDir. False with `error` set when
// something could not be written; what was written stays.
bool installCape(const CapeDescription& d, const std::string& mediaDir, std::string& error);
