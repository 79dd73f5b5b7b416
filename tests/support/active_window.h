// The window offscreen, shown and active so that keys reach it, with its dialogs answered by the
// test, and its controls found by their object names.
#pragma once

#include <QAction>
#include <QLabel>
#include <QTest>

#include "app/code_editor.h"
#include "app/orvik_app.h"
#include "app/preview_pane.h"
#include "support/recording_dialogs.h"

namespace orvik::test {

struct ActiveWindow {
  ActiveWindow() {
    app.show();
    app.activateWindow();
    if (!QTest::qWaitForWindowActive(&app)) qWarning("the window did not become active");
  }
  // The control named `name`; the test ends when there is none.
  template <class T>
  T* control(const char* name) {
    T* found = app.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qFatal("no control named %s", name);
    return found;
  }
  RecordingDialogs dialogs;
  OrvikApp app{dialogs};
  CodeEditor* editor = control<CodeEditor>("txt_input");
  PreviewPane* preview = control<PreviewPane>("preview");
  QLabel* status = control<QLabel>("status");
  QAction* action(const char* name) { return control<QAction>(name); }
};

}  // namespace orvik::test
