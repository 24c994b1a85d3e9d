#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kSoundModes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
