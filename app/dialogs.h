// The one seam through which the window asks and tells the user something, so that tests can
// answer in place of a person.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

class QWidget;

namespace orvik {

class Dialogs {
 public:
  enum class Kind { Information, Warning, Error };

  virtual ~Dialogs() = default;
  // A message box; `detail` (may be empty) goes into its expandable details.
  virtual void show_message(Kind kind, const QString& title, const QString& text,
                            const QString& detail) = 0;
  // A save-file chooser; nothing when the user cancels.
  virtual std::optional<std::filesystem::path> choose_save_path(const QString& title,
                                                                const QString& proposed) = 0;
};

// The real dialogs: Qt's message boxes and file chooser, over `parent`.
class WidgetDialogs : public Dialogs {
 public:
  explicit WidgetDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }
  void show_message(Kind kind, const QString& title, const QString& text,
                    const QString& detail) override;
  std::optional<std::filesystem::path> choose_save_path(const QString& title,
                                                        const QString& proposed) override;

 private:
  QWidget* parent_;
};

}  // namespace orvik
