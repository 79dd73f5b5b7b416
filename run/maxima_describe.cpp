/*
 * Asks Maxima about one name at a time by running it as a child process and turning its output
 * file into a signal. describe() starts the program under a fresh id in a fresh temporary folder,
 * and the runner's signals lead back to the two handlers. An engaged id_ means a question is
 * going. The handlers ignore other ids, so a replaced question stays silent.
 */
#include "run/maxima_describe.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include "run/child_program.h"
#include "run/platform.h"

namespace orvik {

// "%pi" passes, while "2x" and an empty name fail.
bool describable_name(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_%][A-Za-z0-9_%]*$"));
  return name.size() <= 200 && pattern.match(name).hasMatch();
}

// For "\ndescribe(sin, exact)$\n\n -- Function: sin\n" this gives " -- Function: sin"; indentation
// is kept. Output with nothing but echo and blank lines becomes empty, which on_done reports as a
// failure.
QString description_text(const QString& printed) {
  QStringList lines = printed.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  }
  // Maxima echoes the command it read from the batch string.
  while (!lines.isEmpty() && (lines.front().trimmed().isEmpty() ||
                              lines.front().trimmed().startsWith(QStringLiteral("describe(")))) {
    lines.pop_front();
  }
  while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.pop_back();
  return lines.join(QLatin1Char('\n'));
}

MaximaDescribe::MaximaDescribe(std::unique_ptr<ProgramRunner> programs, QObject* parent)
    : QObject(parent), programs_(std::move(programs)) {
  if (!programs_) programs_ = std::make_unique<ChildProgram>();
  // The unique_ptr is the sole owner; a QObject parent would delete the runner a second time.
  programs_->setParent(nullptr);
  connect(programs_.get(), &ProgramRunner::done, this, &MaximaDescribe::on_done);
  connect(programs_.get(), &ProgramRunner::failedToStart, this,
          &MaximaDescribe::on_failed_to_start);
}

MaximaDescribe::~MaximaDescribe() {
  // Disconnected first, so that nothing stop() emits reaches an object being destroyed.
  disconnect(programs_.get(), nullptr, this, nullptr);
  if (id_) programs_->stop(*id_);
}

bool MaximaDescribe::describe(const QString& name) {
  if (!describable_name(name)) return false;
  if (id_) {
    const int old = *id_;
    id_.reset();  // its end is no answer any more
    programs_->stop(old);
  }
  folder_ = std::make_unique<QTemporaryDir>();
  if (!folder_->isValid()) {
    // Returns true all the same, because the caller does get a signal, here before describe()
    // returns.
    emit failed(name, QStringLiteral("No temporary folder for Maxima's answer."));
    return true;
  }
  name_ = name;
  ProgramCall call;
  call.program = maxima_program();
  // The name is checked above to be a plain Maxima name, so it reads as one in the command.
  call.arguments = {QStringLiteral("--very-quiet"),
                    QStringLiteral("--batch-string=describe(%1, exact)$").arg(name)};
  call.working_dir = folder_->path();
  call.environment = QProcessEnvironment::systemEnvironment();
  call.output_file = folder_->filePath(QStringLiteral("answer.txt"));
  // Stored before start(), so that a failure reported from inside that call still matches.
  id_ = programs_->new_id();
  programs_->start(*id_, call);
  return true;
}

// The exit status is ignored: the text in the answer file decides.
void MaximaDescribe::on_done(int id, int) {
  if (!id_ || id != *id_) return;
  id_.reset();
  QFile answer(folder_->filePath(QStringLiteral("answer.txt")));
  const QString text = answer.open(QIODevice::ReadOnly)
                           ? description_text(QString::fromLocal8Bit(answer.readAll()))
                           : QString();
  // Released before the signals, since a slot may call describe() again and would otherwise lose
  // its new folder.
  folder_.reset();
  if (text.isEmpty()) {
    emit failed(name_, QStringLiteral("Maxima gave no description of %1.").arg(name_));
  } else if (text.contains(QStringLiteral("Cannot open")) &&
             text.contains(QStringLiteral("maxima.info"))) {
    emit failed(name_, QStringLiteral("Maxima's manual is not installed (the maxima-doc "
                                      "package)."));
  } else {
    emit described(name_, text);
  }
}

void MaximaDescribe::on_failed_to_start(int id, const QString& message) {
  if (!id_ || id != *id_) return;
  id_.reset();
  folder_.reset();
  emit failed(name_, QStringLiteral("Cannot run %1: %2").arg(maxima_program(), message));
}

}  // namespace orvik
