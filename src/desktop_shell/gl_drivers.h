#pragma once

namespace quillmere::desktop_shell {

// Keeps the system's OpenGL drivers out of this process. The windows draw with cairo and the web
// view composites in software, so nothing here uses GL, yet GDK probes GLX for its visuals and the
// web engine's context looks up the EGL vendors once; on a software-rendered display either loads
// the whole driver (and the compiler it links) into the process. The web processes, which do need
// EGL, are started later and inherit the environment as it was.
// Call first, before any thread is started (it changes the environment for a moment) and before
// GTK is initialised.
void keep_gl_drivers_out_of_process();

}  // namespace quillmere::desktop_shell
