// quorvex_screenshots <folder> [image]: shows the main window at start and with an image loaded,
// the password dialog, both settings pages and the about box, and saves a PNG of each into
// <folder>. Used by
// scripts/screenshots under Xvfb; not installed. The configuration and work folders it uses are
// temporary, so the user's own settings are never read or written.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/gui/main_window.h"
#include "app/gui/password_dialog.h"
#include "app/gui/about_box.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/gui.h"
#include "app/gui/themes.h"

namespace {

void Settle(int ms = 150) {
  QTimer wait;
  wait.start(ms);
  QEventLoop loop;
  QObject::connect(&wait, &QTimer::timeout, &loop, &QEventLoop::quit);
  loop.exec();
}

bool Save(QWidget* widget, const QDir& folder, const char* name) {
  Settle();
  const QString path = folder.filePath(QString::fromLatin1(name));
  const bool ok = widget->grab().save(path);
  std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "saved" : "cannot save", qPrintable(path));
  return ok;
}

// A landscape-like picture, written as a JPEG cover.
QString MakeCover(const QDir& folder) {
  QImage img(800, 600, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 420);
  sky.setColorAt(0, QColor("#5b88b8"));
  sky.setColorAt(1, QColor("#e8d3b0"));
  p.fillRect(img.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#f4c46a"));
  p.drawEllipse(QPointF(590, 170), 60, 60);
  p.setBrush(QColor("#4b5d6e"));
  p.drawPolygon(
      QPolygonF({{0, 460}, {220, 250}, {380, 400}, {520, 300}, {800, 480}, {800, 600}, {0, 600}}));
  p.setBrush(QColor("#2f5a3c"));
  p.drawPolygon(QPolygonF({{0, 520}, {300, 430}, {800, 540}, {800, 600}, {0, 600}}));
  p.end();
  const QString path = folder.filePath(QStringLiteral("lake.jpg"));
  img.save(path, "JPEG", 88);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorvex_screenshots <folder> [image]\n");
    return 2;
  }
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  for (const char* sub : {"config", "runtime"}) QDir(scratch.path()).mkpath(sub);
  ::setenv("XDG_CONFIG_HOME", qPrintable(scratch.filePath("config")), 1);
  ::setenv("XDG_RUNTIME_DIR", qPrintable(scratch.filePath("runtime")), 1);

  QApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) return 1;
  const QString image =
      argc > 2 ? QString::fromLocal8Bit(argv[2]) : MakeCover(QDir(scratch.path()));

  // A tour must never wait for a user: any message box it causes is logged and closed.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      std::fprintf(stderr, "closing dialog: %s\n", qPrintable(modal->windowTitle()));
      modal->close();
    }
  });
  closer.start(500);

  qv::InitGuiApplication();
  bool ok = true;
  {
    qv::TForm1 main;
    main.show();
    Settle(300);
    ok &= Save(&main, out, "main-window-start.png");
    main.LoadDroppedFile(image.toStdString());
    ok &= Save(&main, out, "main-window.png");

    qv::TForm2 password(&main);
    password.StaticText1->setText(QStringLiteral("Main password:"));
    password.Edit1->setText(QStringLiteral("correct horse"));
    password.Edit2->setText(QStringLiteral("correct horse"));
    password.show();
    ok &= Save(&password, out, "password-dialog.png");
    password.hide();

    qv::TForm4 settings(&main);
    settings.show();
    ok &= Save(&settings, out, "settings-options.png");
    settings.PageControl1->setCurrentIndex(1);
    settings.ListBox1->setCurrentRow(0);
    ok &= Save(&settings, out, "settings-themes.png");
    settings.hide();

    qv::TForm3 about(&main);
    about.show();
    ok &= Save(&about, out, "about-box.png");
    about.hide();

    qv::SetTheme("Carbon");
    ok &= Save(&main, out, "main-window-carbon.png");
    main.FormDestroy();
  }
  return ok ? 0 : 1;
}
