// SPDX-License-Identifier: GPL-3.0-or-later
// What the install step puts on the desktop: the files themselves, checked by the
// desktop's own validators, the icons against the window's own, the records of
// the program (version, file types, settings) against the build and sources,
// and a CUE sheet opened from the desktop as a file manager opens it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <chrono>
#include <set>
#include <string>

#include "platform/ui/app_icon.h"
#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/qt_printing.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "support/x_session.h"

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

QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// The first capture of `pattern`'s first match in `text`, lines matched one by one.
QString FirstCapture(const QString& text, const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text).captured(1);
}

/// The ;-separated values of a desktop entry's key.
std::set<QString> EntryList(const QString& entry, const QString& key) {
  const QString value = FirstCapture(entry, QStringLiteral("^%1=(.*)$").arg(key));
  const QStringList items = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  return {items.begin(), items.end()};
}

/// Every environment variable the program's sources read by name.
std::set<QString> SettingsRead(const QString& sourceDir) {
  std::set<QString> names;
  const QRegularExpression read(
      QStringLiteral(R"re((?:getenv|qEnvironmentVariable\w*)\("([A-Z][A-Z0-9_]*)"\))re"));
  QDirIterator it(sourceDir + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    auto matches = read.globalMatch(ReadText(it.next()));
    while (matches.hasNext()) names.insert(matches.next().captured(1));
  }
  return names;
}

/// The variables a manual page's ENVIRONMENT section has an item for.
std::set<QString> ManualPageSettings(const QString& page) {
  const qsizetype from = page.indexOf(QStringLiteral("\n.SH ENVIRONMENT\n"));
  if (from < 0) return {};
  const qsizetype to = page.indexOf(QStringLiteral("\n.SH "), from + 1);
  const QString section = page.mid(from, to < 0 ? -1 : to - from);
  std::set<QString> names;
  auto items =
      QRegularExpression(QStringLiteral(R"(^\.TP\n\.BI? ([A-Z][A-Z0-9_]*))"), QRegularExpression::MultilineOption)
          .globalMatch(section);
  while (items.hasNext()) names.insert(items.next().captured(1));
  return names;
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
  static QString DesktopEntryPath() {
    return Installed(QStringLiteral("share/applications/orvex-cd-mixer.desktop"));
  }
  static QString ManualPagePath() { return Installed(QStringLiteral("share/man/man1/orvex-cd-mixer.1")); }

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
  const Outcome entry = RunTool(QStringLiteral("desktop-file-validate"), {DesktopEntryPath()});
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
  const Outcome man = RunTool(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-ww"),
                                                        QStringLiteral("-z"), ManualPagePath()});
  EXPECT_TRUE(man.finished && man.code == 0 && man.output.trimmed().isEmpty()) << man.output.toStdString();
}

TEST_F(DesktopInstall, DesktopEntryTakesAFileOfEachImageTypeTheDesktopKnows) {
  const QString entry = ReadText(DesktopEntryPath());
  // %u: one URI, a rip's file:// or an audio CD's cdda://, which the program opens as its disc.
  EXPECT_EQ(FirstCapture(entry, QStringLiteral("^Exec=(.*)$")), QStringLiteral("orvex-cd-mixer %u"));
  const std::set<QString> offered = EntryList(entry, QStringLiteral("MimeType"));
  EXPECT_TRUE(offered.contains(QStringLiteral("x-content/audio-cdda")));
  // The types as shared-mime-info names them; it has none for Nero's .nrg.
  const QMimeDatabase types;
  for (const char* name : {"album.cue", "album.toc"}) {
    SCOPED_TRACE(name);
    const QMimeType type = types.mimeTypeForFile(QLatin1String(name), QMimeDatabase::MatchExtension);
    ASSERT_FALSE(type.isDefault()) << "shared-mime-info has no type for it";
    EXPECT_TRUE(offered.contains(type.name())) << type.name().toStdString();
  }
  // The software centre offers what the desktop entry does.
  std::set<QString> provided;
  auto mediatypes =
      QRegularExpression(QStringLiteral("<mediatype>([^<]+)</mediatype>")).globalMatch(ReadText(MetainfoPath()));
  while (mediatypes.hasNext()) provided.insert(mediatypes.next().captured(1));
  EXPECT_EQ(provided, offered);
}

TEST_F(DesktopInstall, EveryReleaseRecordNamesTheProjectVersion) {
  const QString version = CacheEntry(build_, QStringLiteral("CMAKE_PROJECT_VERSION"));
  ASSERT_FALSE(version.isEmpty());
  ASSERT_FALSE(source_.isEmpty());
  struct Place {
    const char* what;
    QString path;
    QString pattern;  // captures the version
  };
  const Place places[] = {
      // AppStream lists the newest release first, as the Debian changelog does.
      {"the AppStream record's newest release", MetainfoPath(),
       QStringLiteral(R"re(<release\s+version="([^"]*)")re")},
      {"the Debian changelog's newest entry", source_ + QStringLiteral("/debian/changelog"),
       QStringLiteral(R"(^orvex-cd-mixer \(([^-)]*)-[^)]*\))")},
      {"the manual page's header", ManualPagePath(),
       QStringLiteral(R"re(^\.TH \S+ 1 \S+ "Orvex CD Player \+ Mixer ([^"]*)")re")},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    const QString text = ReadText(place.path);
    ASSERT_FALSE(text.isEmpty()) << place.path.toStdString();
    EXPECT_EQ(FirstCapture(text, place.pattern), version);
  }
}

TEST_F(DesktopInstall, ManualPageAndReadmeDescribeEverySettingTheProgramReads) {
  ASSERT_FALSE(source_.isEmpty());
  const std::set<QString> read = SettingsRead(source_);
  ASSERT_TRUE(read.contains(QStringLiteral("ORVEX_CDAUDIO"))) << "the sources were not found";
  // Both ways: a setting added without its item, or an item left after its setting went.
  EXPECT_EQ(ManualPageSettings(ReadText(ManualPagePath())), read);
  const QString readme = ReadText(source_ + QStringLiteral("/README.md"));
  for (const QString& name : read)
    EXPECT_TRUE(readme.contains(QRegularExpression(QStringLiteral("`\\$?%1\\b").arg(name))))
        << name.toStdString() << " is not in the README";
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

/// The running processes whose parent is this one and whose executable is `program`.
std::vector<pid_t> ChildrenRunning(const QString& program) {
  std::vector<pid_t> found;
  const QString self = QString::number(::getpid());
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    const QString stat = ReadText(QStringLiteral("/proc/%1/stat").arg(entry));
    // "PID (NAME) STATE PPID ...", NAME possibly holding spaces and parentheses.
    const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    if (fields.size() < 2 || fields[0] == QLatin1String("Z") || fields[1] != self) continue;
    if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == program) found.push_back(pid);
  }
  return found;
}

/// A private desktop: its own data, configuration and runtime folders, a
/// session bus and an X display with a window manager, and the build
/// installed into a prefix of its own whose entry is the desktop's only
/// copy of the program.
class DesktopOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program gio starts outlives gio; as its subreaper this test is its
    // parent, so it can be ended and waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(root_.ok()) << root_.error();
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    ASSERT_TRUE(x_.ok()) << x_.error();
    ASSERT_TRUE(images_.ok()) << images_.error();
    const QString build = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    prefix_ = root_.mkdir("prefix");
    const Outcome install =
        RunTool(CacheEntry(build, QStringLiteral("CMAKE_COMMAND")),
                {QStringLiteral("--install"), build, QStringLiteral("--prefix"), QString::fromStdString(prefix_)});
    ASSERT_TRUE(install.finished && install.code == 0) << install.output;

    env_.set("HOME", root_.mkdir("home"));
    env_.set("XDG_DATA_HOME", root_.mkdir("data"));
    env_.set("XDG_CONFIG_HOME", root_.mkdir("config"));
    env_.set("XDG_CONFIG_DIRS", root_.mkdir("config-dirs"));
    env_.set("XDG_CACHE_HOME", root_.mkdir("cache"));
    // The system's folder stays for its MIME database.
    env_.set("XDG_DATA_DIRS", prefix_ + "/share:/usr/share");
    env_.set("XDG_RUNTIME_DIR", bus_.runtimeDir());
    env_.set("XDG_CURRENT_DESKTOP", std::nullopt);
    env_.set("DE", std::nullopt);
    env_.set("PATH", prefix_ + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    env_.set("DISPLAY", x_.display());
    env_.set("QT_QPA_PLATFORM", "xcb");
    // Only the file opened names the disc.
    env_.set("ORVEX_CDAUDIO", std::nullopt);
    env_.set("ORVEX_MIXER", "sim");
  }
  void TearDown() override {
    std::set<pid_t> left(started_.begin(), started_.end());
    for (pid_t pid : ChildrenRunning(Program())) left.insert(pid);
    for (pid_t pid : left) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  QString Program() const { return QString::fromStdString(prefix_ + "/bin/orvex-cd-mixer"); }

  testkit::TempDir root_{"orvex-desktop"};
  testkit::SessionBus bus_;
  testkit::XSession x_{true};
  testkit::DiscImages images_;
  testkit::EnvStack env_;
  std::string prefix_;
  std::vector<pid_t> started_;
};

TEST_F(DesktopOpen, GioOpenOfACueSheetStartsTheInstalledProgramOnThatDisc) {
  using testkit::ProcessResult;
  using testkit::RunProcess;
  // As a package's install would: the entry's types into the cache, then the
  // user picks the program for CUE sheets.
  const ProcessResult cache = RunProcess({"update-desktop-database", prefix_ + "/share/applications"});
  ASSERT_EQ(cache.exitCode, 0) << cache.err;
  const ProcessResult chosen = RunProcess({"xdg-mime", "default", "orvex-cd-mixer.desktop", "application/x-cue"});
  ASSERT_EQ(chosen.exitCode, 0) << chosen.err;

  // A name with a space, as rips have: the entry must pass it as one file.
  testkit::TestDisc album;
  ASSERT_TRUE(images_.write("Night Drive", {440, 550, 660}, 2.0, album)) << images_.error();
  testkit::TraceFile trace;
  testkit::ChildProcess gio;
  std::string error;
  ASSERT_TRUE(gio.startEndingWithThisThread({"gio", "open", album.cue},
                                            {.env = {}, .logPath = root_.path("gio.log")}, error))
      << error;
  std::optional<int> gioEnded;
  ASSERT_TRUE(testkit::WaitUntil(std::chrono::seconds(30), [&] { return (gioEnded = gio.exited()).has_value(); }))
      << "gio open did not end";
  ASSERT_TRUE(WIFEXITED(*gioEnded) && WEXITSTATUS(*gioEnded) == 0) << gio.log();

  // The program it started is the one installed in the prefix, and it holds the sheet's three tracks.
  ASSERT_TRUE(testkit::WaitUntil(std::chrono::seconds(30),
                                 [&] {
                                   started_ = ChildrenRunning(Program());
                                   return !started_.empty();
                                 }))
      << "no " << Program() << " started; gio said: " << gio.log();
  EXPECT_EQ(started_.size(), 1u);
  const auto reply = [&](const std::string& command) -> std::optional<testkit::MciLine> {
    for (const testkit::MciLine& line : trace.mciLines())
      if (line.command.starts_with(command)) return line;
    return std::nullopt;
  };
  ASSERT_TRUE(testkit::WaitUntil(std::chrono::seconds(30), [&] { return reply("open cdaudio").has_value(); }))
      << "the program opened no CD device; it said: " << gio.log();
  ASSERT_EQ(reply("open cdaudio")->code, 0) << gio.log();
  ASSERT_TRUE(testkit::WaitUntil(std::chrono::seconds(30),
                                 [&] { return reply("status cd number of tracks").has_value(); }))
      << "the program read no disc; it said: " << gio.log();
  EXPECT_EQ(reply("status cd number of tracks")->reply, "3");
}

}  // namespace
