// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/window_state.h"

#include <string>

#include "app/core/ini_file.h"
#include "app/core/settings.h"

namespace qv {

std::optional<TWindowPlace> ReadWindowPlace() {
  const TIniFile ini(ConfigFileName());
  const int32_t width = ini.ReadInteger(kWindowSection, "width", 0);
  const int32_t height = ini.ReadInteger(kWindowSection, "height", 0);
  if (width <= 0 || height <= 0) return std::nullopt;
  TWindowPlace place;
  place.Geometry = QRect(ini.ReadInteger(kWindowSection, "x", 0),
                         ini.ReadInteger(kWindowSection, "y", 0), width, height);
  place.Maximized = ini.ReadBool(kWindowSection, "maximized", false);
  return place;
}

void WriteWindowPlace(const TWindowPlace& place) {
  TIniFile ini(ConfigFileName());
  ini.WriteInteger(kWindowSection, "x", place.Geometry.x());
  ini.WriteInteger(kWindowSection, "y", place.Geometry.y());
  ini.WriteInteger(kWindowSection, "width", place.Geometry.width());
  ini.WriteInteger(kWindowSection, "height", place.Geometry.height());
  ini.WriteBool(kWindowSection, "maximized", place.Maximized);
}

QString ReadDialogFolder(const char* kind) {
  const TIniFile ini(ConfigFileName());
  return QString::fromStdString(ini.ReadString(kWindowSection, std::string("folder-") + kind, ""));
}

void WriteDialogFolder(const char* kind, const QString& folder) {
  TIniFile ini(ConfigFileName());
  ini.WriteString(kWindowSection, std::string("folder-") + kind, folder.toStdString());
}

}  // namespace qv
