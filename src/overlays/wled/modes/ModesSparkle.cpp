#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
const ModeEntry kSparkleModes[] = {
    {0, nullptr, nullptr},
};
} // namespace wledmodes
