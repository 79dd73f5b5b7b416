// The window's dialogs answered in place of a person: what they were told and asked is kept, and
// each question gets the answer the test set (by default the one a person gives who cancels).
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/dialogs.h"

namespace orvik::test {

class RecordingDialogs : public Dialogs {
 public:
  struct Message {
    Kind kind;
    QString title;
    QString text;
    QString detail;
  };

  void show_message(Kind kind, const QString& title, const QString& text,
                    const QString& detail) override {
    messages.push_back({kind, title, text, detail});
  }
  std::optional<std::filesystem::path> choose_save_path(const QString& title,
                                                        const QString& proposed) override {
    asked.push_back(title + QLatin1Char('|') + proposed);
    return answer;
  }
  SaveChoice ask_save_changes(const QString& document) override {
    asked.push_back(QStringLiteral("save changes|") + document);
    if (on_save_question) on_save_question();
    return save_choice;
  }
  RecoverChoice ask_recover(const QString& document, const QDateTime&) override {
    asked.push_back(QStringLiteral("recover|") + document);
    return recover_choice;
  }
  DiskChoice ask_changed_on_disk(const QString& document) override {
    asked.push_back(QStringLiteral("changed on disk|") + document);
    if (disk_choices.empty()) return DiskChoice::Cancel;
    const DiskChoice choice = disk_choices.front();
    disk_choices.erase(disk_choices.begin());
    return choice;
  }
  bool ask(const QString& title, const QString& text, const QString& go) override {
    asked.push_back(title + QLatin1Char('|') + text + QLatin1Char('|') + go);
    return ask_answer;
  }
  std::optional<QString> choose_file_to_open(const QString& title, const QString&,
                                             const QString&) override {
    asked.push_back(title);
    return open_answer;
  }
  std::optional<QString> choose_file_to_save(const QString& title, const QString&,
                                             const QString&) override {
    asked.push_back(title);
    return save_answer;
  }

  std::vector<Message> messages;
  std::vector<QString> asked;  // each question: a chooser's title, "title|proposed" for the
                               // export's, "save changes|document" for unsaved changes,
                               // "title|text|go" for a question, "recover|document" and
                               // "changed on disk|document" for those questions
  std::optional<std::filesystem::path> answer;  // the export's chooser
  SaveChoice save_choice = SaveChoice::Cancel;
  bool ask_answer = false;  // a question's answer: Cancel
  std::optional<QString> open_answer;
  std::optional<QString> save_answer;
  RecoverChoice recover_choice = RecoverChoice::Later;
  std::vector<DiskChoice> disk_choices;    // the answers in turn, then Cancel
  std::function<void()> on_save_question;  // what happens while the question is shown
};

}  // namespace orvik::test
