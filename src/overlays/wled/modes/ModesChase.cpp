#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kChaseModes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
