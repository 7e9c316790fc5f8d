// The window tests' QApplication on Qt's offscreen platform, and waiting on the event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

#include "tests/support/presentation_builder.h"

namespace tolp::testing {

/// The process's QApplication, created on first use on the offscreen platform.
inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  // The player's kept settings go to a folder of the test run's own, never the user's.
  static TempDir config;
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    return new QApplication(argc, argv);
  }();
  return *app;
}

/// Runs the event loop until `done` holds or `limit_ms` of real time have passed.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int limit_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace tolp::testing
