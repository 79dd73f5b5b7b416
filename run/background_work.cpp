/*
 * Ties background work to the program's life: the constructor connects the stop signal before
 * allowing draw compiles, and the destructor withdraws that permission without calling stop() or
 * finish().
 */
#include "run/background_work.h"

#include "run/maxima_setup.h"
#include "run/tex_format.h"

namespace orvik {

BackgroundWork::BackgroundWork(const StopSignals& stop_signals, QObject* parent)
    : QObject(parent) {
  connect(&stop_signals, &StopSignals::received, this, &BackgroundWork::stop);
  allow_background_draw_compile();
}

BackgroundWork::~BackgroundWork() { allow_background_draw_compile(false); }

void BackgroundWork::stop() {
  stop_format_maker();
  stop_draw_compile();
}

void BackgroundWork::finish() { wait_for_format_maker(); }

}  // namespace orvik
