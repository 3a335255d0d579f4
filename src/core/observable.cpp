/*
 * Stores each new value before emitting changed, so a listener that calls get() already reads it;
 * a listener that writes back to the same object triggers the signal again, even with an equal
 * value.
 */
#include "core/observable.h"

ObservableText::ObservableText(QString value, QObject *parent)
    : QObject(parent), m_value(std::move(value)) {}

void ObservableText::set(const QString &value) {
    m_value = value;
    Q_EMIT changed(m_value);
}

ObservableFlag::ObservableFlag(bool value, QObject *parent) : QObject(parent), m_value(value) {}

void ObservableFlag::set(bool value) {
    m_value = value;
    Q_EMIT changed(m_value);
}

ObservableOrientation::ObservableOrientation(Orientation value, QObject *parent)
    : QObject(parent), m_value(value) {}

void ObservableOrientation::set(Orientation value) {
    m_value = value;
    Q_EMIT changed(m_value);
}
