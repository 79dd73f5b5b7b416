// The private working folder of one run, "orvik-XXXXXX" in the temporary area.
//
// Its path goes into Maxima's strings, Maxima's file-name matching and the commands gnuplot hands
// to its shell, so it holds only letters, digits and "/ . _ -". When the temporary area's path
// (TMPDIR) holds anything else, the folder is made under /tmp instead and the log says so. Before
// a folder is made, this user's own working folders older than a week are removed, and so are
// those whose run died while it ran (killed, say): a run holds a lock on its folder's ".running"
// file until it ends, and removes the file then. Others' folders are never touched. A face removes
// the folders it made when it ends: the batch command each run's, the window all of its own at
// exit (WorkingFoldersOfThisProcess).
#pragma once

#include <QString>
#include <chrono>
#include <filesystem>

#include "core/expected.h"

namespace orvik {

// True when `path` holds only ASCII letters, digits and "/ . _ -".
bool is_safe_folder_path(const QString& path);

// Working folders left in the temporary area are removed after this long.
inline constexpr std::chrono::hours kOldWorkingFolderAge{24 * 7};

// Removes the "orvik-XXXXXX" folders in `base` that this user owns and that have not changed for
// `age`, or whose run died before it ended. Links, files and others' folders stay.
void remove_old_working_folders(const std::filesystem::path& base,
                                std::chrono::hours age = kOldWorkingFolderAge);

struct WorkingFolder {
  std::filesystem::path path;
  QString note;  // a log line when the folder could not be made in TMPDIR's path; else empty
};

// A new private (0700) working folder, kept after the run; or why it cannot be made.
Expected<WorkingFolder> make_working_folder();

// While it lives, notes each working folder that this process makes, and removes them all when it
// goes: the window, which keeps its folders while it shows their reports, holds one for its whole
// life (made before the window, so that the runs have ended by the time it goes). One at a time.
class WorkingFoldersOfThisProcess {
 public:
  WorkingFoldersOfThisProcess();
  ~WorkingFoldersOfThisProcess();
  WorkingFoldersOfThisProcess(const WorkingFoldersOfThisProcess&) = delete;
  WorkingFoldersOfThisProcess& operator=(const WorkingFoldersOfThisProcess&) = delete;
};

// The folder Maxima runs in, inside the run's working folder `working_folder`: what a command
// writes under a name without a folder (a picture of its own, say), and gnuplot's scripts and
// data, go there, apart from the report's own files and pictures beside it.
std::filesystem::path maxima_folder(const std::filesystem::path& working_folder);

// Marks `folder` as the folder of a run under way, until end_of_run; gives what end_of_run takes
// (-1 when the mark could not be made: the folder then only ages out).
int mark_run_under_way(const std::filesystem::path& folder);

// The run of `folder` has ended: its mark goes. `mark` becomes -1.
void end_of_run(const std::filesystem::path& folder, int& mark);

}  // namespace orvik
