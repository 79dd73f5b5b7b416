#include "run/tex_sandbox.h"

namespace orvik {

QStringList pdflatex_arguments() {
  return {QStringLiteral("-no-shell-escape"), QStringLiteral("-interaction=nonstopmode"),
          QStringLiteral("out.tex")};
}

QProcessEnvironment pdflatex_environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("openin_any"), QStringLiteral("p"));
  environment.insert(QStringLiteral("openout_any"), QStringLiteral("p"));
  return environment;
}

}  // namespace orvik
