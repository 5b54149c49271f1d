#include "BarMotion.h"

namespace Tellwave {

BarTick TickBar(BarTwips bar)
{
    bar.width += BarStepTwips;
    // The width is compared after widening, so from the tick that first
    // overshoots on, the bar keeps its full width and only moves.
    if (bar.width > BarFullWidthTwips) {
        bar.width = BarFullWidthTwips;
        bar.left += BarStepTwips;
    }
    return BarTick {bar, bar.left > BarLastLeftTwips};
}

} // namespace Tellwave
