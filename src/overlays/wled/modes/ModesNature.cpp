#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kNatureModes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
