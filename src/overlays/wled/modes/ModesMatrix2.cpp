#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kMatrixModes2[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
