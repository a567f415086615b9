// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/image_view.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/gui/picture.h"

namespace qv {

TImageView::TImageView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImageView::LoadFromFile(const std::filesystem::path& path) {
  SetPicture(ReadPicture(path, DevicePixelSize()));
}

QSize TImageView::DevicePixelSize() const {
  const qreal dpr = devicePixelRatioF();
  return {qRound(width() * dpr), qRound(height() * dpr)};
}

void TImageView::SetPicture(const QImage& picture) {
  FPicture = picture;
  FScaled = QPixmap();
  update();
}

QRect TImageView::PictureRect() const {
  if (FPicture.isNull()) return {};
  const QSize fitted = FPicture.size().scaled(size(), Qt::KeepAspectRatio);
  return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void TImageView::paintEvent(QPaintEvent*) {
  if (FPicture.isNull()) return;
  const QRect target = PictureRect();
  if (target.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  const QSize device(qRound(target.width() * dpr), qRound(target.height() * dpr));
  // Scaling a big photo is slow; it is done once per size, not at every repaint.
  if (FScaled.isNull() || FScaled.size() != device) {
    FScaled = QPixmap::fromImage(
        FPicture.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    FScaled.setDevicePixelRatio(dpr);
  }
  QPainter painter(this);
  painter.drawPixmap(target.topLeft(), FScaled);
}

void TImageView::resizeEvent(QResizeEvent* event) {
  FScaled = QPixmap();
  QWidget::resizeEvent(event);
}

}  // namespace qv
