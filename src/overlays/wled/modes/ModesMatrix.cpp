#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kMatrixModes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
