// SPDX-License-Identifier: GPL-3.0-or-later
// What the install step puts on the desktop: the files themselves, checked by the
// desktop's own validators, and the icons against the window's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <set>

#include "platform/ui/app_icon.h"

namespace {

constexpr int kWaitMs = 60000;

struct Outcome {
  bool finished = false;
  int code = -1;
  QString output;  // standard output and error together
};

Outcome RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  Outcome outcome;
  if (!p.waitForFinished(kWaitMs)) {
    p.kill();
    p.waitForFinished(kWaitMs);
    outcome.output = QStringLiteral("did not finish: ") + p.errorString();
    return outcome;
  }
  outcome.finished = p.exitStatus() == QProcess::NormalExit;
  outcome.code = p.exitCode();
  outcome.output = QString::fromLocal8Bit(p.readAll());
  return outcome;
}

/// One entry of the build's CMakeCache.txt, such as CMAKE_HOME_DIRECTORY.
QString CacheEntry(const QString& buildDir, const QString& name) {
  QFile cache(buildDir + QStringLiteral("/CMakeCache.txt"));
  if (!cache.open(QIODevice::ReadOnly)) return {};
  const QRegularExpression re(QStringLiteral("^%1:[A-Z]+=(.*)$").arg(name), QRegularExpression::MultilineOption);
  const auto match = re.match(QString::fromUtf8(cache.readAll()));
  return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

const char* const kIconDir = "share/icons/hicolor";

/// The build installed once into a temporary prefix, shared by the tests below.
class DesktopInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    build_ = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    source_ = CacheEntry(build_, QStringLiteral("CMAKE_HOME_DIRECTORY"));
    prefix_ = new QTemporaryDir();
    install_ = RunTool(CacheEntry(build_, QStringLiteral("CMAKE_COMMAND")),
                       {QStringLiteral("--install"), build_, QStringLiteral("--prefix"), prefix_->path()});
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(prefix_->isValid());
    ASSERT_TRUE(install_.finished && install_.code == 0) << install_.output.toStdString();
  }
  static QString Installed(const QString& relative) { return prefix_->path() + QLatin1Char('/') + relative; }
  static QString MetainfoPath() {
    return Installed(QStringLiteral("share/metainfo/io.github.orvex.cd_mixer.metainfo.xml"));
  }

  static inline QString build_;
  static inline QString source_;
  static inline QTemporaryDir* prefix_ = nullptr;
  static inline Outcome install_;
};

TEST_F(DesktopInstall, InstallsExactlyTheProgramAndItsDesktopFiles) {
  std::set<QString> installed;
  QDirIterator it(prefix_->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) installed.insert(QDir(prefix_->path()).relativeFilePath(it.next()));
  const std::set<QString> expected = {
      QStringLiteral("bin/orvex-cd-mixer"),
      QStringLiteral("share/applications/orvex-cd-mixer.desktop"),
      QStringLiteral("share/metainfo/io.github.orvex.cd_mixer.metainfo.xml"),
      QStringLiteral("share/man/man1/orvex-cd-mixer.1"),
      QStringLiteral("share/icons/hicolor/16x16/apps/orvex-cd-mixer.png"),
      QStringLiteral("share/icons/hicolor/32x32/apps/orvex-cd-mixer.png"),
      QStringLiteral("share/icons/hicolor/48x48/apps/orvex-cd-mixer.png"),
      QStringLiteral("share/icons/hicolor/64x64/apps/orvex-cd-mixer.png"),
      QStringLiteral("share/icons/hicolor/128x128/apps/orvex-cd-mixer.png"),
      QStringLiteral("share/icons/hicolor/scalable/apps/orvex-cd-mixer.svg"),
  };
  EXPECT_EQ(installed, expected);
  EXPECT_TRUE(QFileInfo(Installed(QStringLiteral("bin/orvex-cd-mixer"))).isExecutable());
}

TEST_F(DesktopInstall, DesktopEntryAndAppStreamRecordValidate) {
  const QString desktop = Installed(QStringLiteral("share/applications/orvex-cd-mixer.desktop"));
  const Outcome entry = RunTool(QStringLiteral("desktop-file-validate"), {desktop});
  EXPECT_TRUE(entry.finished && entry.code == 0 && entry.output.trimmed().isEmpty()) << entry.output.toStdString();

  // --strict fails on warnings as well as errors.
  const Outcome record = RunTool(
      QStringLiteral("appstreamcli"),
      {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--strict"), MetainfoPath()});
  EXPECT_TRUE(record.finished && record.code == 0) << record.output.toStdString();
  // The tree as a whole: the record's launchable names a desktop file that is there.
  const Outcome tree = RunTool(
      QStringLiteral("appstreamcli"),
      {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), QStringLiteral("--strict"), prefix_->path()});
  EXPECT_TRUE(tree.finished && tree.code == 0) << tree.output.toStdString();
}

TEST_F(DesktopInstall, ManualPageFormatsWithoutWarnings) {
  const Outcome man =
      RunTool(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                                        Installed(QStringLiteral("share/man/man1/orvex-cd-mixer.1"))});
  EXPECT_TRUE(man.finished && man.code == 0 && man.output.trimmed().isEmpty()) << man.output.toStdString();
}

TEST_F(DesktopInstall, IconsHaveTheirSizesAndTheWindowShowsTheSameImages) {
  for (int size : {16, 32, 48, 64, 128}) {
    SCOPED_TRACE(size);
    QImage image(
        Installed(QStringLiteral("%1/%2x%2/apps/orvex-cd-mixer.png").arg(QLatin1String(kIconDir)).arg(size)));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(size, size));
  }
  const QIcon window = platform::ui::AppIcon();
  const QList<QSize> sizes = window.availableSizes();
  ASSERT_EQ(sizes.size(), 2);
  for (int size : {32, 16}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(sizes.contains(QSize(size, size)));
    const QImage shown = window.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage installed =
        QImage(
            Installed(QStringLiteral("%1/%2x%2/apps/orvex-cd-mixer.png").arg(QLatin1String(kIconDir)).arg(size)))
            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown, installed);
    // The window's images keep to the 16 VGA colours, each pixel opaque or clear.
    const std::set<QRgb> vga = {0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080,
                                0xff008080, 0xffc0c0c0, 0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00,
                                0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff};
    int off = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QRgb pixel = shown.pixel(x, y);
        if (qAlpha(pixel) != 0 && !vga.count(pixel)) ++off;
      }
    EXPECT_EQ(off, 0) << "pixels off the palette";
  }
}

TEST_F(DesktopInstall, ScreenshotIsCommittedAtTheSizeTheRecordGives) {
  ASSERT_FALSE(source_.isEmpty());
  QFile file(MetainfoPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  int images = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != QLatin1String("image")) continue;
    const int width = xml.attributes().value(QStringLiteral("width")).toInt();
    const int height = xml.attributes().value(QStringLiteral("height")).toInt();
    const QString url = xml.readElementText();
    // The address names the file by its path in the repository, after the branch.
    const qsizetype at = url.indexOf(QStringLiteral("/main/"));
    ASSERT_GE(at, 0) << url.toStdString();
    const QString committed = source_ + QLatin1Char('/') + url.mid(at + 6);
    const QImage shot(committed);
    ASSERT_FALSE(shot.isNull()) << committed.toStdString();
    EXPECT_EQ(shot.size(), QSize(width, height));
    EXPECT_LT(QFileInfo(committed).size(), 64 * 1024);
    ++images;
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(images, 1);
}

}  // namespace
