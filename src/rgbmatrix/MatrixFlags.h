#pragma once

#include <cstdio>

#include "RGBMatrix.h"

// "--led-" command-line flags for programs that drive panels directly.
// Both functions run on the caller's thread and keep no state.

namespace rgb_matrix {

// Sets the fields of *options and *runtime from the "--led-" flags in argv. A null record is
// replaced by a scratch one, so its flags are still consumed. Everything from "--" on is left
// alone. Problems are printed to standard error. Returns false on any bad flag value or on
// "--led-help"; otherwise true, and with remove_consumed *argc and *argv are rewritten in
// place to the arguments that were not flags (program name first, order kept).
bool ParseOptionsFromFlags(int* argc, char*** argv, RGBMatrix::Options* options,
                           RuntimeOptions* runtime, bool remove_consumed = true);

// Prints the help text of the "--led-" flags, showing the current values of the records.
void PrintMatrixFlags(FILE* out, const RGBMatrix::Options& options = RGBMatrix::Options(),
                      const RuntimeOptions& runtime = RuntimeOptions());

}  // namespace rgb_matrix
