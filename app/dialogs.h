// The one seam through which the window asks and tells the user something, so that tests can
// answer in place of a person.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

class QDateTime;
class QWidget;

namespace orvik {

class Dialogs {
 public:
  enum class Kind { Information, Warning, Error };
  enum class SaveChoice { Save, Discard, Cancel };
  enum class RecoverChoice { Recover, Discard, Later };
  enum class DiskChoice { Reload, KeepMine, Compare, Cancel };

  virtual ~Dialogs() = default;
  // A message box; `detail` (may be empty) goes into its expandable details.
  virtual void show_message(Kind kind, const QString& title, const QString& text,
                            const QString& detail) = 0;
  // A save-file chooser; nothing when the user cancels.
  virtual std::optional<std::filesystem::path> choose_save_path(const QString& title,
                                                                const QString& proposed) = 0;
  // Asks whether to save the changes to `document` before they are lost; Cancel when the
  // question is closed.
  virtual SaveChoice ask_save_changes(const QString& document) = 0;
  // Asks "Recover the text you had not saved?" of `document`'s text that a window left at `when`;
  // Later (kept for the next start) when the question is closed, and where no one can answer.
  virtual RecoverChoice ask_recover(const QString& document, const QDateTime& when);
  // Says that `document` was changed on disk by another program, before it is written over, and
  // asks what to do: reload it, keep the window's text, compare the two; Cancel when closed, and
  // where no one can answer.
  virtual DiskChoice ask_changed_on_disk(const QString& document);
  // A question with one button that goes ahead, saying `go`, and Cancel; true for `go`.
  virtual bool ask(const QString& title, const QString& text, const QString& go) = 0;
  // An open-file chooser starting in `folder`, offering the types of `filter`; nothing when the
  // user cancels.
  virtual std::optional<QString> choose_file_to_open(const QString& title, const QString& folder,
                                                     const QString& filter) = 0;
  // A save-file chooser proposing `proposed`; a name typed without a suffix gets the proposed
  // name's suffix, and replacing a file is confirmed. Nothing when the user cancels.
  virtual std::optional<QString> choose_file_to_save(const QString& title, const QString& proposed,
                                                     const QString& filter) = 0;
};

// Whether unsaved changes to `document` may go: true when there are none (`modified` false), when
// the user chooses Discard, or when they choose Save and `save` succeeds; false on Cancel or a
// failed save.
bool settle_unsaved_changes(Dialogs& dialogs, bool modified, const QString& document,
                            const std::function<bool()>& save);

// The real dialogs: Qt's message boxes and file chooser, over `parent`.
class WidgetDialogs : public Dialogs {
 public:
  explicit WidgetDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }
  void show_message(Kind kind, const QString& title, const QString& text,
                    const QString& detail) override;
  std::optional<std::filesystem::path> choose_save_path(const QString& title,
                                                        const QString& proposed) override;
  SaveChoice ask_save_changes(const QString& document) override;
  RecoverChoice ask_recover(const QString& document, const QDateTime& when) override;
  DiskChoice ask_changed_on_disk(const QString& document) override;
  bool ask(const QString& title, const QString& text, const QString& go) override;
  std::optional<QString> choose_file_to_open(const QString& title, const QString& folder,
                                             const QString& filter) override;
  std::optional<QString> choose_file_to_save(const QString& title, const QString& proposed,
                                             const QString& filter) override;

 private:
  QWidget* parent_;
};

}  // namespace orvik
