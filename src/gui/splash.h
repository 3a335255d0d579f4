#pragma once

#include <QPoint>
#include <QSize>

#include <functional>

class QWidget;

// Splash window geometry.
inline constexpr int SPLASH_WIDTH = 420;
inline constexpr int SPLASH_HEIGHT = 260;

// Top left corner of the splash on a screen of the given size, relative to
// the screen's own corner: the window centred, rounded down.
QPoint splash_position(const QSize &screen_size);

// Opens the borderless splash window (a child window of `root`, which stays
// hidden) and returns at once. Event-loop timers then fade it in (20 steps of
// 30 ms), move the "Loading" dots (every 400 ms), fill the bar from 0 to 100
// (every 20 ms) and fade it out (19 steps of 30 ms). About 2.6 s after the
// call the window is destroyed and then `on_done` (optional) is called. If
// `root` is destroyed first, nothing more happens.
void show_splash(QWidget *root, std::function<void()> on_done = {});
