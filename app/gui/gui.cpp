#include "app/gui/gui.h"

#include <QApplication>

#include "app/gui/artwork.h"
#include "app/gui/form1.h"
#include "app/gui/guard.h"
#include "app/gui/themes.h"
#include "quorvex_version.h"

namespace qv {

std::string BuildStampText() {
  return "Build stamp: " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
         "." + std::to_string(kVersionRelease) + "." + std::to_string(kVersionBuild);
}

void InitGuiApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvex"));
  QApplication::setApplicationVersion(QString::fromLatin1(kQuorvexVersion));
  // Lets Wayland desktops find the icon of the installed .desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvex"));
  QApplication::setWindowIcon(MakeAppIcon());
  CallGuarded(nullptr, [] { SetTheme(kStartTheme); });
}

int RunGui(int argc, char** argv) {
  QApplication app(argc, argv);
  InitGuiApplication();
  TForm1 form;
  form.show();
  const int code = QApplication::exec();
  form.FormDestroy();
  return code;
}

}  // namespace qv
