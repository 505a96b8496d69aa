#pragma once

// What the tests of the real windows share: the real Qt window system with fakes for every
// other service, and a user's mouse.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "fakes/Fakes.h"
#include "platform/qt/QtWindowSystem.h"
#include "start/Context.h"

namespace tolvane::qttest {

struct QtWorld {
    fake::FakeServices sys;
    QtWindowSystem windows;
    fake::FakeSettingsStore store;
    fake::FakeHttpClient http;
    fake::FakeShellFactory shell;
    Context ctx{sys, windows, store, http, shell, "http://vendor.test"};
};

inline void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void click(QWidget* w, QPoint pos) {
    mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

inline void click(QWidget* w) { click(w, w->rect().center()); }

inline void doubleClick(QWidget* w, QPoint pos) {
    click(w, pos);
    mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

// Runs `step` from the event loop every few milliseconds until it returns true; for acting
// inside a modal show.
inline void whenReady(std::function<bool()> step) {
    auto* timer = new QTimer;
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

inline void processFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` holds, for at most `ms`; whether it holds.
inline bool waitFor(const std::function<bool()>& done, int ms = 1000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The visible top-level window of that name, if any.
inline QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

inline bool hasPixel(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

struct Expected {
    const char* name;
    QRect rect;    // pixels at 96 dpi: twips / 15
    QString text;  // null: not checked
};

inline void expectControls(QtWindowSystem& ws, const Form& form,
                           std::initializer_list<Expected> all) {
    for (const auto& e : all) {
        SCOPED_TRACE(e.name);
        QWidget* w = ws.widget(form, e.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), e.rect);
        if (e.text.isNull()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), e.text);
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), e.text);
        }
    }
}

// The controls that take the focus, in the order Tab visits them, from `first`.
inline QStringList focusChain(QtWindowSystem& ws, const Form& form, QWidget* first) {
    QStringList chain;
    QWidget* w = first;
    do {
        const std::string name = w->objectName().toStdString();
        if (w->focusPolicy() & Qt::TabFocus && !name.empty() && ws.widget(form, name) == w)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first && chain.size() < 20);
    return chain;
}

}  // namespace tolvane::qttest
