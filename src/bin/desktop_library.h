// The desktop application as a library of its own, loaded by the executable's desktop mode only.
//
// GTK, WebKit and the whole back end live in this library, so the executable's two child modes
// (the executor and the confined shell) start without mapping any of them: a child is then a
// small, single-threaded process, as its confinement needs. The library is found relative to the
// executable, never through the loader's search path: beside it in the build tree, in
// ../lib/quillmere once installed.
#pragma once

// Its one entry: runs the desktop application with the process's arguments (program name
// included) and returns the exit status. `user_file_mode_mask` is the file-mode mask the process
// started with, before the executable made its own files private.
extern "C" int quillmere_desktop_run(int argc, char** argv, unsigned user_file_mode_mask);
using QuillmereDesktopRun = int (*)(int argc, char** argv, unsigned user_file_mode_mask);

inline constexpr const char* kDesktopLibraryName = "libquillmere-desktop.so";
inline constexpr const char* kDesktopLibraryInstalledDir = "../lib/quillmere";
inline constexpr const char* kDesktopEntryName = "quillmere_desktop_run";
