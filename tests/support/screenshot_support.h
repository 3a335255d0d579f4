#pragma once

// What the screenshot programs share: let pending paints land, then save a
// window's picture and say where it went.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdio>

inline void settle(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) // let every pending paint land
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline bool save(QWidget &window, const QString &path) {
    settle();
    const bool ok = window.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}
