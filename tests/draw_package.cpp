// Compiles Maxima's drawing package for this account as the programs do (waiting for a compile
// under way, in any program, rather than starting a second one), so that the tests that run the
// real Maxima directly find it compiled. Exits with 0 once the package is in place.
#include <QCoreApplication>
#include <QProcessEnvironment>

#include "run/maxima_setup.h"

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  const orvik::MaximaSetup setup = orvik::prepare_maxima(QProcessEnvironment::systemEnvironment());
  return orvik::compile_draw_and_wait(setup) ? 0 : 1;
}
