// Finds a child widget by objectName; a missing child ends the test run.
#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

template <typename T>
T* child(QWidget& parent, const char* name) {
    T* widget = parent.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}
