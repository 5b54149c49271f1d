#include "BarMotion.h"

namespace Tellwave {

BarTick TickBar(BarTwips bar)
{
    bar.width += kBarStepTwips;
    // The width is compared after widening, so from the tick that first
    // overshoots on, the bar keeps its full width and only moves.
    if (bar.width > kBarFullWidthTwips) {
        bar.width = kBarFullWidthTwips;
        bar.left += kBarStepTwips;
    }
    return BarTick {bar, bar.left > kBarLastLeftTwips};
}

} // namespace Tellwave
