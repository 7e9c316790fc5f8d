// The frame window, its client and icon, and the application's run.
#include "host/frame_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/window/full_screen.h"

namespace tolp::host {
namespace {

std::atomic<bool> g_starting_application{false};

/// While the application starts, a fatal message (no display to connect to) ends the program
/// with -1 instead of aborting it.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg && g_starting_application.load()) std::_Exit(-1);
}

bool DisplayConfigured(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && QByteArray(argv[i]) == "-platform") return true;
  }
#if defined(__linux__) || defined(__FreeBSD__)
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

}  // namespace

QIcon MakeIcon() {
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(24, 32, 96));
  p.drawRoundedRect(QRectF(1, 1, 38, 38), 7, 7);
  // Four bars in the colours of a 16-colour palette, under a white "T".
  const QColor bars[] = {QColor(255, 95, 95), QColor(255, 223, 95), QColor(95, 223, 127),
                         QColor(95, 159, 255)};
  for (int i = 0; i < 4; ++i) p.fillRect(QRectF(6 + i * 7, 29, 6, 5), bars[i]);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(8, 6, 24, 5));
  p.drawRect(QRectF(17, 6, 6, 20));
  p.end();
  return QIcon(pixmap);
}

ClientWindow::ClientWindow(const EngineEntries& entries, QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kClientClassName));
  resize(kClientWidth, kClientHeight);
  if (entries.create_window) {
    engine_window_ = entries.create_window(reinterpret_cast<std::intptr_t>(this), 0, 0,
                                           kClientWidth, kClientHeight);
  }
}

void ClientWindow::resizeEvent(QResizeEvent* event) {
  // The engine window keeps its position and takes the client's new size.
  if (engine_window_) reinterpret_cast<QWidget*>(engine_window_)->resize(event->size());
  QWidget::resizeEvent(event);
}

FrameWindow::FrameWindow(const EngineEntries& entries, bool full_screen_available)
    : QWidget(nullptr), full_screen_available_(full_screen_available) {
  setWindowTitle(QString::fromLatin1(kFrameTitle));
  setWindowIcon(MakeIcon());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  client_ = new ClientWindow(entries, this);
  layout->addWidget(client_);
  resize(kClientWidth, kClientHeight);
  if (full_screen_available_) qApp->installEventFilter(this);
}

FrameWindow::~FrameWindow() {
  if (full_screen_available_ && qApp) qApp->removeEventFilter(this);
}

bool FrameWindow::full_screen() const { return window::IsFullScreen(this); }

bool FrameWindow::eventFilter(QObject* watched, QEvent* event) {
  // Alt+Home switches full screen on and off; the keystroke goes on to its window all the same.
  if (event->type() == QEvent::KeyPress) {
    // Seen once per keystroke: as it reaches this frame's platform window.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Home && (key->modifiers() & Qt::AltModifier) &&
        watched == windowHandle()) {
      // The same state as the engine window's F11 and Esc.
      window::SetFullScreen(this, !window::IsFullScreen(this));
    }
  }
  return QWidget::eventFilter(watched, event);
}

int RunFrame(int& argc, char** argv, const EngineEntries& entries, const std::intptr_t* options,
             const ShownHook& on_shown) {
  std::unique_ptr<QApplication> owned_app;
  QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    if (!DisplayConfigured(argc, argv)) {
      std::fprintf(stderr, "%s: no display to open a window on\n", argc > 0 ? argv[0] : "tolp");
      return -1;
    }
    QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
    g_starting_application.store(true);
    owned_app = std::make_unique<QApplication>(argc, argv);
    g_starting_application.store(false);
    qInstallMessageHandler(previous);
    app = owned_app.get();
  }
  app->setWindowIcon(MakeIcon());

  entries.register_class(reinterpret_cast<std::intptr_t>(app));
  if (options) entries.set_param(options);

  int exit_code = 0;
  {
    const bool full_screen_available = options && options[0] != 0;
    FrameWindow frame(entries, full_screen_available);
    frame.move(0, 0);
    frame.show();
    frame.raise();
    frame.activateWindow();
    if (on_shown && !on_shown(frame.client()->engine_window())) {
      exit_code = kPlayLoadFailed;
    } else {
      app->exec();
    }
  }
  return exit_code;
}

}  // namespace tolp::host
