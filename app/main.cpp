#include <QApplication>
#include <QWidget>

#include "app/dialogs.h"
#include "app/orvik_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orvik"));
  QApplication::setOrganizationName(QStringLiteral("Orvik"));
  QApplication::setDesktopFileName(QStringLiteral("org.orvik.Orvik"));
  QApplication::setWindowIcon(orvik::window_icon());

  QWidget root;
  orvik::WidgetDialogs dialogs(&root);
  orvik::OrvikApp app(&root, dialogs);
  root.show();
  return QApplication::exec();
}
