// Maxima's own description of a name, from its installed manual (the maxima-doc package): Maxima
// runs `describe(<name>, exact)` once, through the program seam, and its answer is cleaned of the
// echo of the question. Nothing goes over the network.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "run/program_runner.h"

namespace orvik {

// Whether `name` can be asked about: a Maxima name (letters, digits, "_", "%"; not a number).
bool describable_name(const QString& name);

// The description in what `describe` printed: without the echoed command and the blank lines
// around it.
QString description_text(const QString& printed);

class MaximaDescribe : public QObject {
  Q_OBJECT

 public:
  // Runs its programs through `programs` (the real ChildProgram when null).
  explicit MaximaDescribe(std::unique_ptr<ProgramRunner> programs = nullptr,
                          QObject* parent = nullptr);
  ~MaximaDescribe() override;

  // Asks about `name`; a question still going is dropped. False (and nothing follows) for a name
  // that is not describable.
  bool describe(const QString& name);
  bool busy() const { return id_.has_value(); }

 signals:
  // Maxima's answer (its "No exact match found" too).
  void described(const QString& name, const QString& text);
  // Maxima could not be asked (it is missing, or gave nothing).
  void failed(const QString& name, const QString& why);

 private:
  void on_done(int id, int status);
  void on_failed_to_start(int id, const QString& message);

  std::unique_ptr<ProgramRunner> programs_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::optional<int> id_;
  QString name_;
};

}  // namespace orvik
