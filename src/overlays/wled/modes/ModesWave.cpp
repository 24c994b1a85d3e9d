#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kWaveModes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
