// The image view: reading pictures for display and placing them in the view.
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/gui/image_view.h"
#include "app/gui/picture.h"
#include "gui_test_env.h"
#include "tests/support/jpeg_oracle.h"

namespace qv::test {
namespace {

TEST(ImageView, ScalesProportionallyAndCentres) {
  struct Case {
    QSize picture;
    QRect expected;
  };
  const Case cases[] = {
      {{100, 50}, {0, 50, 400, 200}},    // wide: scaled up to the full width
      {{30, 60}, {125, 0, 150, 300}},    // tall: full height
      {{4000, 3000}, {0, 0, 400, 300}},  // same shape: scaled down to fill
      {{800, 100}, {0, 125, 400, 50}},
  };
  TImageView view;
  view.resize(400, 300);
  for (const auto& c : cases) {
    QImage picture(c.picture, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    view.SetPicture(picture);
    EXPECT_EQ(view.PictureRect(), c.expected) << c.picture.width() << "x" << c.picture.height();
  }
}

TEST(ImageView, PicksTheReaderByExtension) {
  for (const char* name : {"a.jpg", "a.JPG", "dir.png/a.Jpg"}) EXPECT_TRUE(DrawnByOwnCodec(name));
  for (const char* name : {"a.jpeg", "a.png", "a.jpg.bmp", "jpg", "a.jp"}) {
    EXPECT_FALSE(DrawnByOwnCodec(name)) << name;
  }
}

TEST(ImageView, ReadsPicturesAndReportsFailures) {
  TempDir dir;
  const auto jpeg = MakeJpeg(test::FixtureRecipe(800, 600));
  for (const char* name : {"photo.JPG", "photo.jpeg"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(dir.File(name), jpeg);
    EXPECT_EQ(ReadPicture(dir.File(name)).size(), QSize(800, 600));
    // A big photo is decoded no larger than the view needs.
    EXPECT_EQ(ReadPicture(dir.File(name), QSize(200, 200)).size(), QSize(200, 150));
  }

  EXPECT_THROW((void)ReadPicture(dir.File("missing.png")), std::system_error);
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  WriteFileBytes(dir.File("junk.jpg"), junk);
  try {
    (void)ReadPicture(dir.File("junk.jpg"));
    FAIL() << "no error";
  } catch (const std::system_error&) {
    FAIL() << "a file that opens is no open failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("junk.jpg"), std::string::npos) << e.what();
  }

  TImageView view;
  view.resize(400, 300);
  view.LoadFromFile(dir.File("photo.jpeg"));
  const QImage shown = view.Picture();
  EXPECT_THROW(view.LoadFromFile(dir.File("junk.jpg")), std::runtime_error);
  EXPECT_EQ(view.Picture(), shown) << "a failed load keeps the picture";
}

// ".jpg" files are drawn by our own codec; the picture must match what Qt's reader shows.
TEST(ImageView, OwnCodecDrawsLikeQtsReader) {
  TempDir dir;
  const auto jpeg = MakeJpeg(test::FixtureRecipe(640, 480));
  WriteFileBytes(dir.File("photo.jpg"), jpeg);
  WriteFileBytes(dir.File("photo.jpeg"), jpeg);
  for (const QSize fit : {QSize(), QSize(320, 240)}) {
    const QImage ours =
        ReadPicture(dir.File("photo.jpg"), fit).convertToFormat(QImage::Format_RGB888);
    const QImage qts =
        ReadPicture(dir.File("photo.jpeg"), fit).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(ours.size(), qts.size());
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < ours.height(); ++y) {
      const uchar* a = ours.constScanLine(y);
      const uchar* b = qts.constScanLine(y);
      for (int x = 0; x < ours.width() * 3; ++x) {
        const int d = std::abs(int(a[x]) - int(b[x]));
        sum += d;
        worst = std::max(worst, d);
      }
    }
    const double mean = sum / (ours.width() * ours.height() * 3.0);
    // Upsampling and scaling differ a little; a swapped channel or a misplaced block does not.
    EXPECT_LT(mean, 4.0) << fit.width();
    EXPECT_LT(worst, 96) << fit.width();
  }
}

}  // namespace
}  // namespace qv::test
