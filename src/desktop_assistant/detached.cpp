#include "desktop_assistant/detached.h"

#include "child_process/spawn.h"

namespace quillmere::desktop_assistant {

Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& working_dir) {
  auto resolved = child_process::resolve_program(program);
  if (!resolved) return fail(resolved.error());
  child_process::SpawnSpec plan;
  plan.program = "/bin/sh";
  // The shell starts the program in the background and exits; the program is then adopted by the
  // system's reaper instead of waiting on this process.
  plan.args = {"-c", "\"$@\" </dev/null >/dev/null 2>&1 &", "qm-launch", *resolved};
  plan.args.insert(plan.args.end(), args.begin(), args.end());
  plan.environment = child_process::EnvironmentBase::Inherited;
  plan.file_mode_mask = child_process::user_file_mode_mask();  // the user's program saves with the user's modes
  plan.working_dir = working_dir;
  plan.in = child_process::Stdio::Null;
  plan.out = child_process::Stdio::Null;
  plan.err = child_process::Stdio::Null;
  plan.grouping = child_process::Grouping::OwnSession;
  auto child = child_process::spawn(plan);
  if (!child) return fail(child.error());
  child_process::reap(child->pid);
  return {};
}

}  // namespace quillmere::desktop_assistant
