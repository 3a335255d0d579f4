#pragma once

// Runs another program and waits for it, for tests of the command line,
// the package and the PDF tools.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ProcessRun {
    int code = -1; // -1 when the program crashed or was still running at the time limit
    QString out;
    QString err;
    qint64 ms = 0; // how long it ran
};

inline ProcessRun run_process(const QString &program, const QStringList &args,
                              const QString &cwd = QString(), int timeout_ms = 120000) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    QElapsedTimer clock;
    clock.start();
    p.start();
    ProcessRun r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ms = clock.elapsed();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    return r;
}

// A tool's standard output, or an empty text when it failed or did not end.
inline QString tool_output(const QString &tool, const QStringList &args, int timeout_ms = 60000) {
    const ProcessRun r = run_process(tool, args, QString(), timeout_ms);
    return r.code == -1 ? QString() : r.out;
}
