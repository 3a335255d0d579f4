#pragma once

#include <QString>

// The folder of the test fixtures (tests/data) and a file in it.
inline QString test_data_dir() {
    return QStringLiteral(ROWCRAFT_TEST_DATA);
}

inline QString fixture(const QString &name) {
    return test_data_dir() + u'/' + name;
}
