#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "run/paths.h"

namespace orvik {

void WidgetDialogs::show_message(Kind kind, const QString& title, const QString& text,
                                 const QString& detail) {
  const QMessageBox::Icon icon = kind == Kind::Error     ? QMessageBox::Critical
                                 : kind == Kind::Warning ? QMessageBox::Warning
                                                         : QMessageBox::Information;
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent_);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.exec();
}

std::optional<std::filesystem::path> WidgetDialogs::choose_save_path(const QString& title,
                                                                     const QString& proposed) {
  const QString chosen = QFileDialog::getSaveFileName(parent_, title, proposed);
  if (chosen.isEmpty()) return std::nullopt;
  return to_path(chosen);
}

}  // namespace orvik
