#pragma once

#include "core/report_values.h"

#include <QObject>
#include <QString>

// A text value held outside any widget. Every write calls the listeners
// synchronously (also when the text does not change, as a typed edit would).
// A listener connected with a widget as context is dropped with that widget.
class ObservableText : public QObject {
    Q_OBJECT
public:
    explicit ObservableText(QString value = {}, QObject *parent = nullptr);

    const QString &get() const { return m_value; }
    void set(const QString &value);

Q_SIGNALS:
    void changed(const QString &value);

private:
    QString m_value;
};

// The same for a true/false value (a check button's state).
class ObservableFlag : public QObject {
    Q_OBJECT
public:
    explicit ObservableFlag(bool value = true, QObject *parent = nullptr);

    bool get() const { return m_value; }
    void set(bool value);

Q_SIGNALS:
    void changed(bool value);

private:
    bool m_value;
};

// The same for the page orientation (the preview's radio buttons).
class ObservableOrientation : public QObject {
    Q_OBJECT
public:
    explicit ObservableOrientation(Orientation value = Orientation::Portrait,
                                   QObject *parent = nullptr);

    Orientation get() const { return m_value; }
    void set(Orientation value);

Q_SIGNALS:
    void changed(Orientation value);

private:
    Orientation m_value;
};
