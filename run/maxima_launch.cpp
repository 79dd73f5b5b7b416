#include "run/maxima_launch.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "run/platform.h"

namespace orvik {
namespace {

// The lines by which the script picks <prefix>/lib/maxima/<version>/binary-gcl/maxima and runs it.
constexpr const char* kChoosingLines[] = {
    "exec_prefix=`unixize \"${prefix}\"`",
    "PACKAGE=maxima",
    "libdir=`unixize \"${exec_prefix}/lib\"`",
    "layout_autotools=true",
    "MAXIMA_DEFAULT_IMAGESDIR=$libdir/$PACKAGE/$MAXIMA_VERSION",
    "MAXIMA_DEFAULT_LISP=gcl",
    "maxima_image_base=\"$MAXIMA_IMAGESDIR/binary-$MAXIMA_LISP/maxima\"",
    "exec \"$maxima_image_base\" -eval '(cl-user::run)' $MAXIMA_LISP_OPTIONS -f -- \"$@\"",
};

// The script's arguments ahead of Maxima's own options.
constexpr const char* kImageArguments[] = {"-eval", "(cl-user::run)", "-f", "--"};

// What the script reads from the environment to choose another image, Lisp or arguments, or to
// change folder: set at all, the script runs.
constexpr const char* kChoosingVariables[] = {"MAXIMA_VERSION", "MAXIMA_LAYOUT_AUTOTOOLS",
                                              "MAXIMA_LISP_OPTIONS", "MAXIMA_INITIAL_FOLDER",
                                              "MAXIMA_IMAGESDIR"};

// The script's own options (which choose the Lisp, the version or the user folder).
constexpr const char* kScriptOptions[] = {
    "-l", "--lisp", "-u", "--use-version", "-X", "--lisp-options", "--userdir", "-v", "--verbose"};

// The variables the script exports that the image may see: those it passes on unchanged, and
// GCL's memory settings, which it gives a value when they have none.
constexpr const char* kPassedOn[] = {"MAXIMA_USERDIR", "MAXIMA_PREFIX", "MAXIMA_LISP_OPTIONS",
                                     "MAXIMA_IMAGESDIR"};

struct KnownScript {
  QString image;
  std::vector<std::pair<QString, QString>> defaults;  // GCL's settings and their values
};

bool is_line_of(const QStringList& lines, const QString& wanted) {
  for (const QString& line : lines) {
    if (line.trimmed() == wanted) return true;
  }
  return false;
}

// What the script `text` runs, when it is the known one for GCL and its image is there.
std::optional<KnownScript> read_script(const QString& text) {
  if (!text.startsWith(QStringLiteral("#!/bin/sh\n"))) return std::nullopt;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const char* wanted : kChoosingLines) {
    if (!is_line_of(lines, QString::fromLatin1(wanted))) return std::nullopt;
  }
  const QRegularExpressionMatch version =
      QRegularExpression(QStringLiteral(R"re(^\s*MAXIMA_VERSION="([0-9][0-9A-Za-z.+-]*)"\s*$)re"),
                         QRegularExpression::MultilineOption)
          .match(text);
  const QRegularExpressionMatch prefix =
      QRegularExpression(QStringLiteral(R"re(^\s*prefix=`unixize "(/[^"`$\\]*)"`\s*$)re"),
                         QRegularExpression::MultilineOption)
          .match(text);
  if (!version.hasMatch() || !prefix.hasMatch()) return std::nullopt;

  KnownScript known;
  const QRegularExpression gcl_default(QStringLiteral(R"(^\s*export (GCL_[A-Z_]+)=([0-9.]+)\s*$)"));
  for (const QString& line : lines) {
    const qsizetype at = line.indexOf(QStringLiteral("export "));
    if (at < 0 || line.left(at).contains(QLatin1Char('#'))) continue;
    if (const QRegularExpressionMatch m = gcl_default.match(line); m.hasMatch()) {
      // Given only when unset or empty: `if [ -z "$GCL_..." ]; then`.
      if (!text.contains(QStringLiteral("if [ -z \"$%1\" ]; then").arg(m.captured(1)))) {
        return std::nullopt;
      }
      known.defaults.emplace_back(m.captured(1), m.captured(2));
      continue;
    }
    bool passed_on = false;
    for (const char* name : kPassedOn) {
      passed_on = passed_on || line.trimmed() == QStringLiteral("export ") + QLatin1String(name);
    }
    if (!passed_on) return std::nullopt;
  }

  const QString images = prefix.captured(1) + QStringLiteral("/lib/maxima/") + version.captured(1);
  known.image = images + QStringLiteral("/binary-gcl/maxima");
  const QFileInfo image(known.image);
  if (!QFileInfo(images).isDir() || !image.isFile() ||
      ::access(QFile::encodeName(known.image).constData(), X_OK) != 0) {
    return std::nullopt;
  }
  return known;
}

bool changes_the_choice(const QStringList& options, const QProcessEnvironment& environment) {
  for (const char* name : kChoosingVariables) {
    if (environment.contains(QString::fromLatin1(name))) return true;
  }
  const QString lisp = environment.value(QStringLiteral("MAXIMA_LISP"));
  if (!lisp.isEmpty() && lisp != QStringLiteral("gcl")) return true;
  for (const QString& option : options) {
    for (const char* own : kScriptOptions) {
      const QString name = QString::fromLatin1(own);
      if (option == name ||
          (name.startsWith(QStringLiteral("--")) && option.startsWith(name + QLatin1Char('=')))) {
        return true;
      }
    }
  }
  const QString userdir = environment.value(QStringLiteral("MAXIMA_USERDIR"));
  const QString maximarc =
      (userdir.isEmpty() ? environment.value(QStringLiteral("HOME")) + QStringLiteral("/.maxima")
                         : userdir) +
      QStringLiteral("/maximarc");
  return QFileInfo::exists(maximarc);
}

}  // namespace

MaximaStart maxima_start(const QStringList& options, const QProcessEnvironment& environment,
                         const QString& working_dir) {
  const MaximaStart script{maxima_program(), options, environment, false};
  const QString path = environment.value(QStringLiteral("PATH"));
  if (path.isEmpty() || changes_the_choice(options, environment)) return script;
  const QString found = QStandardPaths::findExecutable(
      maxima_program(), path.split(QLatin1Char(':'), Qt::SkipEmptyParts));
  QFile file(found);
  if (found.isEmpty() || !file.open(QIODevice::ReadOnly)) return script;
  const std::optional<KnownScript> known = read_script(QString::fromUtf8(file.read(1 << 16)));
  if (!known) return script;

  MaximaStart direct{known->image, {}, environment, true};
  for (const char* argument : kImageArguments) direct.arguments << QString::fromLatin1(argument);
  direct.arguments << options;
  for (const auto& [name, value] : known->defaults) {
    if (direct.environment.value(name).isEmpty()) direct.environment.insert(name, value);
  }
  // The script unsets an empty MAXIMA_DIRECTORY, and its shell sets PWD to where it runs.
  if (direct.environment.contains(QStringLiteral("MAXIMA_DIRECTORY")) &&
      direct.environment.value(QStringLiteral("MAXIMA_DIRECTORY")).isEmpty()) {
    direct.environment.remove(QStringLiteral("MAXIMA_DIRECTORY"));
  }
  const QString here = QFileInfo(working_dir).canonicalFilePath();
  direct.environment.insert(QStringLiteral("PWD"), here.isEmpty() ? working_dir : here);
  return direct;
}

void set_gc_threshold(QProcessEnvironment& environment, std::uint64_t physical_memory) {
  constexpr double kScriptThreshold = 0.2;   // the script's GCL_GC_PAGE_THRESH
  constexpr double kScriptMultiple = 0.2;    // the script's GCL_MEM_MULTIPLE
  constexpr double kFirstCollection = 256.0 * 1024 * 1024;
  const QString threshold = QStringLiteral("GCL_GC_PAGE_THRESH");
  if (physical_memory == 0 || !environment.value(threshold).isEmpty()) return;
  bool read = false;
  double multiple = environment.value(QStringLiteral("GCL_MEM_MULTIPLE")).toDouble(&read);
  if (!read || !(multiple > 0) || multiple > 1) multiple = kScriptMultiple;
  const double fraction = kFirstCollection / (multiple * static_cast<double>(physical_memory));
  if (!(fraction < kScriptThreshold)) return;
  // Three decimals, never 0: GCL reads the value as a number.
  environment.insert(threshold, QString::number(std::max(fraction, 0.001), 'f', 3));
}

QProcessEnvironment run_maxima_environment(const QProcessEnvironment& setup,
                                           const QString& maxima_dir) {
  QProcessEnvironment environment = setup;
  environment.insert(QStringLiteral("MAXIMA_TEMPDIR"), maxima_dir);
  environment.insert(QStringLiteral("TMPDIR"), maxima_dir);
  set_gc_threshold(environment, physical_memory());
  return environment;
}

}  // namespace orvik
