#pragma once

// The moving bar of the thank-you window, in twips. A tick is a plain
// function of the bar's place: it widens the bar until it reaches its full
// width, then slides it to the right, and says when the window is to close.
namespace Tellwave {

struct BarTwips
{
    int left = 0;
    int width = 0;

    friend bool operator==(const BarTwips &, const BarTwips &) = default;
};

// Where the bar stands when the window is built.
inline constexpr BarTwips BarAtStart {840, 135};
inline constexpr int BarStepTwips = 70;
inline constexpr int BarFullWidthTwips = 3615;
inline constexpr int BarLastLeftTwips = 7000;

struct BarTick
{
    BarTwips bar;
    bool closeWindow = false;
};

// One tick of Timer1: widen by 70; past the full width, clamp it and move the
// bar 70 to the right; once the left edge is beyond 7000 the window closes.
BarTick TickBar(BarTwips bar);

} // namespace Tellwave
