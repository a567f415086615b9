#include "app/gui/picture.h"

#include <QFile>
#include <QImageReader>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "jpeg/display.h"

namespace qv {

namespace {

// Pictures up to this many megabytes decode in full; the view needs far less, so larger ones
// are read scaled down where the format allows it.
constexpr int kReaderAllocationLimitMB = 1024;

}  // namespace

bool DrawnByOwnCodec(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() != 4) return false;
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".jpg";
}

QImage ReadPicture(const std::filesystem::path& path, QSize fitInto) {
  return DrawnByOwnCodec(path) ? ReadJpgPicture(path, fitInto) : ReadPictureWithQt(path, fitInto);
}

QImage ReadJpgPicture(const std::filesystem::path& path, QSize fitInto) {
  const bool sized = fitInto.isValid() && !fitInto.isEmpty();
  TsdBitmap bitmap;
  try {
    bitmap = RenderJpegForView(path, sized ? fitInto.width() : 0, sized ? fitInto.height() : 0);
  } catch (const std::system_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot read picture '" + path.string() + "': " + e.what());
  }
  const QImage view(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
                    static_cast<qsizetype>(bitmap.ScanStride()), QImage::Format_BGR888);
  return view.copy();  // the bitmap's memory ends with this function
}

QImage ReadPictureWithQt(const std::filesystem::path& path, QSize fitInto) {
  // Opened here, so that a missing or unreadable file is told apart from an undecodable one.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "Cannot open picture '" + path.string() + "'");
  }
  std::fclose(probe);

  QImageReader reader(QString::fromStdString(path.string()));
  reader.setAllocationLimit(kReaderAllocationLimitMB);
  const QSize full = reader.size();
  if (fitInto.isValid() && full.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
    const QSize fitted = full.scaled(fitInto, Qt::KeepAspectRatio);
    if (fitted.width() < full.width() && fitted.height() < full.height() && !fitted.isEmpty()) {
      reader.setScaledSize(fitted);
    }
  }
  QImage image = reader.read();
  if (image.isNull()) {
    throw std::runtime_error("Cannot read picture '" + path.string() +
                             "': " + reader.errorString().toStdString());
  }
  return image;
}

}  // namespace qv
