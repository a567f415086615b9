// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers between runs in its own section of the configuration file: its
// place and size, and the folder each kind of file dialog was last used in. Other keys of the
// file are left as they are.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <optional>

namespace qv {

inline constexpr const char* kWindowSection = "window";

struct TWindowPlace {
  QRect Geometry;  // the normal (not maximised) frame geometry
  bool Maximized = false;
};

// Empty when nothing usable is stored.
[[nodiscard]] std::optional<TWindowPlace> ReadWindowPlace();
void WriteWindowPlace(const TWindowPlace& place);

// The folder last used by the file dialogs of one kind ("image-open", "image-save",
// "data-open", "data-save"); empty when none is stored.
[[nodiscard]] QString ReadDialogFolder(const char* kind);
void WriteDialogFolder(const char* kind, const QString& folder);

}  // namespace qv
