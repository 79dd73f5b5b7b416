#include "run/tex_sandbox.h"

namespace orvik {

QStringList pdflatex_arguments(const QString& input) {
  // The first line is not read ahead for a format name: a pipe can be read only once. Nothing is
  // written on the terminal but what pdflatex cannot write into its log.
  return {QStringLiteral("-no-shell-escape"), QStringLiteral("-interaction=batchmode"),
          QStringLiteral("-no-parse-first-line"), QStringLiteral("-jobname=out"), input};
}

QProcessEnvironment pdflatex_environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("openin_any"), QStringLiteral("p"));
  environment.insert(QStringLiteral("openout_any"), QStringLiteral("p"));
  for (const char* maker : {"MKTEXTFM", "MKTEXPK", "MKTEXMF", "MKTEXTEX"}) {
    environment.insert(QLatin1String(maker), QStringLiteral("0"));
  }
  environment.insert(QStringLiteral("max_print_line"), QStringLiteral("100000"));
  return environment;
}

}  // namespace orvik
