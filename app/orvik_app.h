// The program's window: it builds the controls, wires the buttons, and shows what the generation
// run and the export report. The work itself lives in run/. Each control's object name is its
// member's name, so tests find it with findChild().
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/worksheet.h"

class QCheckBox;
class QComboBox;
class QIcon;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace orvik {

class Dialogs;
class GenerationRun;
struct RunOutcome;
struct RunProgress;
struct RunRequest;

class OrvikApp : public QMainWindow {
  Q_OBJECT

 public:
  explicit OrvikApp(Dialogs& dialogs, QWidget* parent = nullptr);
  ~OrvikApp() override;

  // GENERATE PDF: starts a generation, or cancels the one that is running.
  void process();
  // View PDF: opens the last PDF in the desktop's viewer.
  void view_pdf();
  // Export: copies the last report's PDF, LaTeX source and pictures into a chosen folder.
  void save_all();
  // Quit: ends a running generation and everything it started, then stops the event loop.
  void quit();

  // The scale the slider stands at, 0.1 to 1.0.
  double scale() const;
  // What GENERATE PDF asks for: the editor's text and the report options as they stand.
  RunRequest run_request() const;

  // How the editor's text is read: one command per line, or a Maxima worksheet. Remembered.
  ReadingMode reading_mode() const;
  void set_reading_mode(ReadingMode mode);
  // For a file opened or dropped: Maxima's batch, worksheet and demo files (.mac, .max, .dem)
  // switch to worksheet reading; other files leave the mode as it is.
  void adopt_reading_mode_of(const QString& path);
  bool generating() const { return run_ != nullptr; }
  // The last report made, and the working directory of the last run.
  const std::optional<std::filesystem::path>& last_pdf() const { return pdf_generated_path; }
  const std::optional<std::filesystem::path>& last_working_dir() const { return tmp_dir; }

 private:
  QWidget* build_controls();
  void connect_controls();
  void set_generating(bool generating);
  void show_progress(const RunProgress& progress);
  void on_finished(const RunOutcome& outcome);
  void show_scale();
  void stop_generation();
  // The report options after the original four cells, and their settings.
  void build_report_options(QVBoxLayout* frame);
  void load_report_settings();
  void save_report_settings() const;
  // The status line between runs: the reading mode when it is not the usual one.
  QString idle_status() const;

  QPlainTextEdit* txt_input = nullptr;
  QComboBox* font_size = nullptr;
  QSlider* img_scale = nullptr;
  QLabel* scale_label = nullptr;
  QComboBox* reading = nullptr;
  QComboBox* paper = nullptr;
  QLineEdit* title = nullptr;
  QCheckBox* show_messages = nullptr;
  QPushButton* btn_gen = nullptr;
  QPushButton* btn_view = nullptr;
  QPushButton* btn_save = nullptr;
  QPushButton* btn_quit = nullptr;
  QLabel* status = nullptr;
  std::optional<std::filesystem::path> pdf_generated_path;
  std::optional<std::filesystem::path> tmp_dir;

  Dialogs& dialogs_;
  GenerationRun* run_ = nullptr;
  QElapsedTimer run_started_;
};

// A click on Cancel this soon after the start is taken for the rest of a double click.
inline constexpr std::chrono::milliseconds kCancelClickGuard{500};

// The program's icon: the desktop theme's, else the one built into the program.
QIcon window_icon();

// The editor's text at start.
extern const char* const kDefaultCommands;

}  // namespace orvik
