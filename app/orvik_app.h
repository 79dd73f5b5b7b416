// The program's window: it builds the controls and the menus, wires them, and shows what the
// generation run and the export report. The work itself lives in run/, the commands file in
// command_file.*, the editor in code_editor.*, the options frame in report_options.*. Each
// control's object name is its member's name, so tests find it with findChild(); each menu
// action's object name starts with "action_".
//
// The title is "<document name>[*] — Maxima Editor to LaTeX and PDF - v<version>". Settings
// (QSettings) are read once at start and written when they change; the window's geometry and the
// splitter's, which change with every drag, are written when the window closes.
//
// The text typed and not saved is kept on disk (recovery.*) a moment after typing pauses, before
// the save question is asked and when a stop signal ends the window; it goes when the text is
// saved or given up. Saving over a file that another program changed since it was opened or saved
// asks first.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_file.h"
#include "app/dialogs.h"
#include "core/worksheet.h"

class QAction;
class QDockWidget;
class QFileSystemWatcher;
class QPlainTextEdit;
class QHBoxLayout;
class QMenu;
class QIcon;
class QLabel;
class QPushButton;
class QSplitter;
class QTimer;

namespace orvik {

class CodeEditor;
class EditorFile;
class FindBar;
class Recovery;
struct RecoveredText;
class MaximaDescribe;
class GenerationRun;
class PreviewPane;
class ReadyProcesses;
class ReportOptions;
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
  // Esc and Cancel: stops the run that is going on, the live preview's too.
  void cancel();
  // View PDF: opens the last PDF in the desktop's viewer.
  void view_pdf();
  // Export: copies the last report's PDF, LaTeX source and pictures into a chosen folder.
  void save_all();
  // Ends a running generation and everything it started, then stops the event loop, asking
  // nothing (a stop signal from outside): the unsaved text is kept on disk, and asked about only
  // if it cannot be. The Quit button and menu close the window instead, which asks about unsaved
  // changes first.
  void quit();

  // File actions. Each one that would drop unsaved changes asks first; false when the user
  // cancelled or the file could not be read or written (the user has been told).
  bool new_file();
  bool open_file();
  bool open_path(const QString& path);
  // The example worksheet that comes with the program (Help > Example), as new untitled text.
  bool open_example();
  bool save();
  bool save_as();
  // The commands file, empty before the commands have one.
  const QString& file_path() const { return file_path_; }

  // Keeps the unsaved text in `folder` from now on (the window keeps none without it).
  void set_recovery_folder(const QString& folder);
  // Offers back, one by one, the unsaved texts that windows no longer running left; the first one
  // taken becomes the document, modified.
  void offer_recovery();
  // The unsaved text is written this long after typing pauses, and at the latest this long after
  // the first change that is not written.
  static constexpr int kRecoveryPauseMs = 2000;
  static constexpr int kRecoveryLongestWaitMs = 20000;

  // Live preview: a new report when typing has paused and the text changed since the last run;
  // such a run keeps the editor live, shows no dialog, and is cancelled when the text changes.
  void set_live_preview(bool on);
  static constexpr int kLivePauseMs = 500;
  // How long after a run's end the next run's programs start, so that its report is drawn first.
  static constexpr std::chrono::milliseconds kPrepareAfterRun{150};

  // The scale the slider stands at, 0.1 to 1.0.
  double scale() const;
  // What GENERATE PDF asks for: the editor's text and the report options as they stand.
  RunRequest run_request() const;
  // The editor's text as the command readers take it, lines ended by "\n".
  std::string editor_text() const;

  // How the editor's text is read: one command per line, or a Maxima worksheet. Remembered.
  ReadingMode reading_mode() const;
  void set_reading_mode(ReadingMode mode);
  // For a file opened or dropped: the mode it was last read in, else worksheet reading when its
  // text reads as one (statements ended by ; or $), else one command per line. The status line
  // says which, and the file's mode is remembered from here on.
  void adopt_reading_mode_of(const QString& path, const QString& text);
  bool generating() const { return run_ != nullptr; }
  // The export folder's name proposed: the file's name in its folder, else "export_session" in
  // the last folder used.
  QString export_proposal() const;
  // The last report made, and the working directory of the last run.
  const std::optional<std::filesystem::path>& last_pdf() const { return pdf_generated_path; }
  const std::optional<std::filesystem::path>& last_working_dir() const { return tmp_dir; }

 signals:
  // A generation started (`live`: by the live preview).
  void run_started(bool live);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* build_controls();
  CodeEditor* build_editor();
  QPushButton* build_generate_button();
  QHBoxLayout* build_report_buttons();
  QPushButton* build_quit_button();
  void build_status_bar();
  // Once the window is shown with its frame: the frame within the screen's free room, shorter
  // (not below its least height) and higher up where it does not fit.
  void keep_frame_on_screen();
  void build_help_dock();
  // F1: Maxima's description of the name at the editor's cursor, in the help dock.
  void describe_name();
  void build_menus();
  void build_file_menu();
  void build_edit_menu();
  void build_view_menu();
  void build_run_menu();
  void connect_controls();
  void read_settings();
  void write_geometry() const;
  // Sets the enabled state of every button and action, and the controls a run locks, from the
  // window's state.
  void update_actions();
  // The commands file's name, or "untitled.mac" before the commands have a file.
  QString document_name() const;
  bool write_to(const QString& path);
  bool settle_changes();
  // Before the file is written over: true when it is as it was opened or saved, or the user
  // chooses to keep the window's text; Reload reads the file again.
  bool settle_change_on_disk();
  // Puts `file`, read from `path` (empty for none), into the editor as the document.
  void show_document(const CommandFile& file, const QString& path);
  void take_recovered(const RecoveredText& text);
  void watch_file();
  void on_file_changed();
  void schedule_recovery();
  // Writes the unsaved text to its record (removes the record when there is none); true when
  // the text is safe: saved, or in its record.
  bool keep_unsaved_text();
  void show_file_name();
  void forget_report_in_view();
  void fill_recent_menu();
  void show_about();
  void start_run(bool live);
  void on_text_changed();
  // An option of the report changed: the live preview makes it again, as after an edit.
  void on_options_changed();
  void on_live_pause();
  void follow_cursor();
  void go_to_command(std::size_t n);
  void show_preview(bool visible);
  void remember_folder(const QString& path);
  void show_progress(const RunProgress& progress);
  void on_finished(const RunOutcome& outcome);
  void stop_generation();
  // A message through the dialog seam; the keyboard focus goes back where it was afterwards.
  void tell(Dialogs::Kind kind, const QString& title, const QString& text,
            const QString& detail = {});
  // Gives the focus back to the widget that had it before a run or a dialog (the editor when
  // that one is gone or cannot take it).
  void restore_focus(QWidget* before);
  // The status line between runs: the reading mode when it is not the usual one.
  QString idle_status() const;

  CodeEditor* txt_input = nullptr;
  FindBar* find_bar_ = nullptr;
  QDockWidget* help_dock_ = nullptr;
  QPlainTextEdit* help_text_ = nullptr;
  MaximaDescribe* describe_ = nullptr;
  QAction* action_describe_ = nullptr;
  ReportOptions* options_ = nullptr;
  QPushButton* btn_gen = nullptr;
  QPushButton* btn_view = nullptr;
  QPushButton* btn_save = nullptr;
  QPushButton* btn_quit = nullptr;
  QLabel* status = nullptr;
  std::optional<std::filesystem::path> pdf_generated_path;
  std::optional<std::filesystem::path> tmp_dir;
  QDateTime pdf_time_;  // when the last report was made
  QString pdf_text_;    // the commands that made it
  QString run_text_;    // the commands of the run in progress
  // The commands of the last run that went to its end (its report, or its failures, is in view).
  QString shown_text_;
  // Maxima and pdflatex started ahead for the next run, once a run has ended or with the live
  // preview; the user's Cancel and Quit end them.
  ReadyProcesses* ready_ = nullptr;
  bool user_cancelled_ = false;  // the run in progress was cancelled by the user
  // The run that made the last report, for its web page.
  std::shared_ptr<const RunOutcome> pdf_outcome_;

  QString file_path_;
  EditorFile* editor_file_ = nullptr;
  QByteArray disk_digest_;  // of the file as it was opened or last saved
  QFileSystemWatcher* file_watch_ = nullptr;
  std::unique_ptr<Recovery> recovery_;
  QTimer* recovery_timer_ = nullptr;
  QElapsedTimer recovery_waits_;  // since the first change not yet kept
  bool stopping_ = false;         // a stop signal is ending the window
  bool settled_ = false;          // the window closes with its changes saved or given up
  QString last_folder_;
  QAction* action_generate = nullptr;
  QAction* action_cancel = nullptr;
  QAction* action_view = nullptr;
  QAction* action_export = nullptr;
  QMenu* recent_menu_ = nullptr;
  QAction* action_preview = nullptr;
  QAction* action_live = nullptr;
  QSplitter* splitter = nullptr;
  PreviewPane* preview = nullptr;
  QTimer* live_timer_ = nullptr;
  bool live_run_ = false;   // the run in progress was started by the live preview
  bool following_ = false;  // the editor's cursor is being moved from the preview
  // The reading mode is guessed from the text at the next run: a document made with File ▸ New
  // whose reading nobody chose.
  bool guess_reading_ = false;
  QString reading_why_;  // why the text is read as it is, when it was guessed or remembered

  Dialogs& dialogs_;
  GenerationRun* run_ = nullptr;
  QElapsedTimer run_started_;
  QPointer<QWidget> focus_before_run_;  // where the keyboard focus was when the run started
  int width_before_preview_ = 0;        // the width before the window grew for the preview
  std::size_t running_command_ = 0;  // the calculation Maxima is on in the run, from 1
  bool placed_ = false;                 // the frame was kept on the screen at the first show
};

// The window's width once the preview is shown beside the controls: the preview takes as much
// again as the window had (at least `kPreviewMinWidth`), within the `available` width of the
// screen less the window's `frame`; a window that cannot grow keeps its width and is split.
inline constexpr int kPreviewMinWidth = 500;
// The room the window's title bar and frame take above and below it, kept free on small screens.
inline constexpr int kTitleBarRoom = 40;
int width_with_preview(int width, int available, int frame);
// Whether a first start shows the preview: on a screen at least `kWideScreen` wide.
inline constexpr int kWideScreen = 1200;
bool preview_at_first_start(int screen_width);

// A click on Cancel this soon after the start is taken for the rest of a double click.
inline constexpr std::chrono::milliseconds kCancelClickGuard{500};

// How the window tells of a run's end: the dialog's kind, title and text, the status line, and
// the lines marked as failed (`errors`) and as warned of (`warnings`: maths of the text shown as
// typed, a link shown as text, a character the fonts lack). A report made with warnings is not
// called plain success.
struct RunTelling {
  Dialogs::Kind kind = Dialogs::Kind::Information;
  QString title;
  QString text;
  QString status;
  std::vector<std::pair<int, QString>> errors;
  std::vector<std::pair<int, QString>> warnings;
};
RunTelling telling_of(const RunOutcome& outcome);

// The program's icon: the desktop theme's, else the one built into the program.
QIcon window_icon();

// The editor's text at start.
extern const char* const kDefaultCommands;

}  // namespace orvik
