// The program's window: it builds the controls, wires the buttons, and shows what the generation
// run and the export report. The work itself lives in app/run/.
#pragma once

#include <filesystem>
#include <optional>

class QComboBox;
class QIcon;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace orvik {

class Dialogs;
class GenerationRun;
struct RunOutcome;

class OrvikApp {
 public:
  OrvikApp(QWidget* root, Dialogs& dialogs);
  ~OrvikApp();
  OrvikApp(const OrvikApp&) = delete;
  OrvikApp& operator=(const OrvikApp&) = delete;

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
  bool generating() const { return run_ != nullptr; }

  QWidget* root;
  QPlainTextEdit* txt_input;
  QComboBox* font_size;
  QSlider* img_scale;
  QLabel* scale_label;
  QPushButton* btn_gen;
  QPushButton* btn_view;
  QPushButton* btn_save;
  QPushButton* btn_quit;
  QLabel* status;
  std::optional<std::filesystem::path> pdf_generated_path;
  std::optional<std::filesystem::path> tmp_dir;

 private:
  void build_controls();
  void set_generating(bool generating);
  void on_finished(const RunOutcome& outcome);
  void stop_generation();

  Dialogs& dialogs_;
  GenerationRun* run_ = nullptr;
};

// The program's icon: the desktop theme's, else the one built into the program.
QIcon window_icon();

// The editor's text at start.
extern const char* const kDefaultCommands;

}  // namespace orvik
