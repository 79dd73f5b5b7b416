/*
 * Puts the window's questions to the user as modal Qt boxes and file choosers, and turns the
 * button or path picked into an enum value, a bool or an optional. A message box is built on the
 * stack, run with exec(), which blocks until it closes, and then asked what was clicked. Closing a
 * question unanswered ends in the outcome that decides nothing: Cancel, Later, false or no path.
 * settle_unsaved_changes talks to the abstract interface alone, so it works the same with any
 * implementation of Dialogs.
 */
#include "app/dialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include "run/paths.h"

namespace orvik {

// Has a body in the base class, so an implementation with no one to ask may leave it out; the
// answer neither brings the text back nor throws it away.
Dialogs::RecoverChoice Dialogs::ask_recover(const QString&, const QDateTime&) {
  return RecoverChoice::Later;
}

// Cancel gives up neither text, where Reload would drop the window's and KeepMine the one on disk.
Dialogs::DiskChoice Dialogs::ask_changed_on_disk(const QString&) {
  return DiskChoice::Cancel;
}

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
    // Cancel and whatever else exec() may return land here, so that losing the changes takes an
    // explicit Discard.
    default:
      return SaveChoice::Cancel;
  }
}

Dialogs::RecoverChoice WidgetDialogs::ask_recover(const QString& document, const QDateTime& when) {
  // No standard buttons here: the box gets its own below, and exec() returns no meaningful value
  // for those, so clickedButton() is compared with the pointers that addButton() gave. The box
  // owns the buttons, which live until the function returns.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Unsaved text"),
                  QStringLiteral("Recover the text you had not saved?"), QMessageBox::NoButton,
                  parent_);
  // Both values go in with one arg() call, which fills the places in a single pass: a document
  // named "a%2.mac" keeps its %2, where chained calls would put the date there.
  box.setInformativeText(QStringLiteral("A window that ended without saving left the text of %1, "
                                        "last changed %2.")
                             .arg(document, QLocale().toString(when, QLocale::ShortFormat)));
  QPushButton* recover = box.addButton(QStringLiteral("Recover"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(QMessageBox::Discard);
  QPushButton* later = box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
  box.setDefaultButton(recover);
  box.setEscapeButton(later);
  box.exec();
  if (box.clickedButton() == recover) return RecoverChoice::Recover;
  if (box.clickedButton() == discard) return RecoverChoice::Discard;
  return RecoverChoice::Later;
}

Dialogs::DiskChoice WidgetDialogs::ask_changed_on_disk(const QString& document) {
  QMessageBox box(
      QMessageBox::Warning, QStringLiteral("Changed on disk"),
      QStringLiteral("%1 was changed on disk by another program since it was opened or saved.")
          .arg(document),
      QMessageBox::NoButton, parent_);
  box.setInformativeText(
      QStringLiteral("Reload it (your changes are lost), keep yours (the other program's are "
                     "lost), or compare the two first?"));
  QPushButton* reload = box.addButton(QStringLiteral("Reload"), QMessageBox::DestructiveRole);
  QPushButton* mine = box.addButton(QStringLiteral("Keep Mine"), QMessageBox::AcceptRole);
  QPushButton* compare = box.addButton(QStringLiteral("Compare"), QMessageBox::ActionRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  // Return lands on Compare, which overwrites nothing; Reload and Keep Mine would each lose one
  // side's text.
  box.setDefaultButton(compare);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == reload) return DiskChoice::Reload;
  if (box.clickedButton() == mine) return DiskChoice::KeepMine;
  if (box.clickedButton() == compare) return DiskChoice::Compare;
  return DiskChoice::Cancel;
}

bool WidgetDialogs::ask(const QString& title, const QString& text, const QString& go) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent_);
  QPushButton* yes = box.addButton(go, QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  // Return does not go ahead: the user has to pick `go` on purpose.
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
  // An object instead of the static getSaveFileName(), which has no way to set a default suffix.
  QFileDialog dialog(parent_, title, proposed, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Taken after the last dot: proposing "plot.mac" turns a typed "run" into "run.mac". A proposal
  // without a dot gives an empty suffix, and names stay as typed.
  dialog.setDefaultSuffix(QFileInfo(proposed).suffix());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

bool settle_unsaved_changes(Dialogs& dialogs, bool modified, const QString& document,
                            const std::function<bool()>& save) {
  if (!modified) return true;
  switch (dialogs.ask_save_changes(document)) {
    case Dialogs::SaveChoice::Save:
      // `save` must hold a callable, as an empty std::function throws here; what it returns is the
      // answer.
      return save();
    case Dialogs::SaveChoice::Discard:
      return true;
    case Dialogs::SaveChoice::Cancel:
      return false;
  }
  // Reached just by a value outside the enum; it counts as Cancel, which keeps the changes.
  return false;
}

}  // namespace orvik
