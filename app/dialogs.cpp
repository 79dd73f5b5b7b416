#include "app/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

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

Dialogs::SaveChoice WidgetDialogs::ask_save_changes(const QString& document) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Unsaved changes"),
                  QStringLiteral("%1 has changes that are not saved.").arg(document),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent_);
  box.setInformativeText(QStringLiteral("Do you want to save them?"));
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveChoice::Save;
    case QMessageBox::Discard:
      return SaveChoice::Discard;
    default:
      return SaveChoice::Cancel;
  }
}

bool WidgetDialogs::ask(const QString& title, const QString& text, const QString& go) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent_);
  QPushButton* yes = box.addButton(go, QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == yes;
}

std::optional<QString> WidgetDialogs::choose_file_to_open(const QString& title,
                                                          const QString& folder,
                                                          const QString& filter) {
  const QString chosen = QFileDialog::getOpenFileName(parent_, title, folder, filter);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QString> WidgetDialogs::choose_file_to_save(const QString& title,
                                                          const QString& proposed,
                                                          const QString& filter) {
  QFileDialog dialog(parent_, title, proposed, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QFileInfo(proposed).suffix());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

bool settle_unsaved_changes(Dialogs& dialogs, bool modified, const QString& document,
                            const std::function<bool()>& save) {
  if (!modified) return true;
  switch (dialogs.ask_save_changes(document)) {
    case Dialogs::SaveChoice::Save:
      return save();
    case Dialogs::SaveChoice::Discard:
      return true;
    case Dialogs::SaveChoice::Cancel:
      return false;
  }
  return false;
}

}  // namespace orvik
