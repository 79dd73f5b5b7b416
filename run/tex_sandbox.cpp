#include "run/tex_sandbox.h"

namespace orvik {

QStringList pdflatex_arguments(const QString& input) {
  // The first line is not read ahead for a format name: a pipe can be read only once.
  return {QStringLiteral("-no-shell-escape"), QStringLiteral("-interaction=nonstopmode"),
          QStringLiteral("-no-parse-first-line"), QStringLiteral("-jobname=out"), input};
}

QProcessEnvironment pdflatex_environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("openin_any"), QStringLiteral("p"));
  environment.insert(QStringLiteral("openout_any"), QStringLiteral("p"));
  return environment;
}

}  // namespace orvik
