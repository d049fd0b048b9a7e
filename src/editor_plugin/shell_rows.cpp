/*
 * Fills the tool table with the shell, toolchain, SDK and device preview rows, pairing the
 * descriptions an agent reads with small bodies. Some bodies are fixed refusals for calls that
 * belong to the chat tool loop; the others answer through hooks kept in one process-wide object
 * under one mutex. A hook is looked up when its tool is called, not when the row is added, so rows
 * and hooks may be installed in either order. A hook that is not installed gives an error text.
 */
#include "editor_plugin/shell_rows.h"

#include <mutex>

#include "codec/nlohmann_bridge.h"

namespace quillmere::editor_plugin {

namespace {

// Shared by the texts of shell_run and shell_run_interactive, so an edit here changes what both
// say about a denial inside the workspace.
constexpr std::string_view kRunHonesty =
    "If a command fails with 'Permission denied' INSIDE the workspace or on a runtime binary, that is an "
    "environment/sandbox incident: report it to the user as such: never as an intended behavior, never work around it "
    "silently.";

// Built during static initialisation, since joining the shared passage needs a std::string.
// add_shell_rows must therefore not be called from another file's static initialiser, which could
// run before this string exists. The shared passage ends without a space, so the literal that
// follows it has to start with one.
const std::string kShellRun = std::string(
    "Run one shell command in the workspace (non-interactive sh -c; timed, stoppable from the tool card). ") +
    std::string(kRunHonesty) +
    " DENIAL CLASSIFICATION: a sandbox denial OUTSIDE the workspace arrives with a structured denial_note field naming "
    "the tool and the engine mechanism involved: read it and report it as named, never decode a bare EACCES yourself "
    "and never improvise a workaround. VALIDATION HONESTY: a passing build, typecheck or export is COMPILE evidence "
    "only: claim 'works' only after a runtime render check; when you cannot run that check, say 'compile-verified "
    "only' and name what you verified instead of 'validated end-to-end'. SANDBOX NETWORK HONESTY: the sandbox does not "
    "read ~/.ssh/config: remote operations relying on SSH-config aliases (git ls-remote origin, ssh myhost) FAIL here "
    "with a hostname-resolution error; that failure is the terrain, not the repo's truth: prefer explicit URLs "
    "(https://…) for remote verification, or request shell_run_privileged when the alias is required. ECHO-MASKING "
    "HONESTY: a `cmd | grep X || echo \"absent\"` pattern conflates 'no match' with 'command failed': the || fires on "
    "ANY non-zero exit (a network error reports as a semantic absence, exit 0); check the exit_code and read the "
    "stderr field instead of masking failures with || echo.";

// The .ssh check is a text filter that another spelling of the path passes; the description says
// so, and names the approval of the exact command as what guards this tool.
constexpr std::string_view kShellRunPrivileged =
    "Run ONE command that REQUIRES the user's SSH identity or credentials (git push over SSH, ssh, scp, rsync "
    "deploys). Everything else stays on shell_run (the sandboxed surface). This tool runs WITHOUT the workspace "
    "sandbox — the command executes with the user's full permissions — and NEVER without an explicit user approval of "
    "the exact command, the variables you add (env) and the folder you name (cwd), all three shown on the approval "
    "card (no always-allow: the identity is delegated per command). Variables that change which program runs or "
    "what the shell reads first (PATH, LD_*, BASH_ENV and the like) are refused. A command that names an .ssh "
    "directory (~/.ssh) is turned back as a reminder: that check reads the command's text only and is a hint, not a "
    "protection: another spelling of the same path passes it. It is no wall; the user's approval of the exact command "
    "is the guard. The identity is USED by the ssh/git binaries, "
    "never READ by the agent.";

// Joined like kShellRun, with the same rule about start-up order. The denial passage is not
// shared, because the signal differs: shell_run returns a denial_note field, while here the agent
// has to find the denial in the screen output.
const std::string kShellRunInteractive = std::string(
    "Spawn an interactive shell session in the workspace (confined); the terminal streams live in the chat. ") +
    std::string(kRunHonesty) +
    " DENIAL CLASSIFICATION: on the blocking shell surface (shell_run) a sandbox denial OUTSIDE the workspace arrives "
    "with a structured denial_note naming the tool and the fix: here, a denial rides the SCREEN output; read it and "
    "report it as an incident, never work around it silently.";

// The waiting and cursor rules are a contract kept by whatever serves the call above this plugin:
// this row's body is a plain refusal and reads no wait_ms. When the states, the reasons in
// wait_ended or the 60 second limit change there, this text has to be changed by hand.
constexpr std::string_view kShellRead =
    "Read the CURRENT SCREEN of one of YOUR live interactive shell sessions (the last lines, ANSI-stripped): the "
    "wizard prompts, the build output, the dev server's URL. The payload carries the STATE machine: \"running\" = "
    "output is mid-flight, \"prompt\" = idle and ready for your next shell_send, \"starting\" = the session is still "
    "booting (first prompt not yet seen). The FRESHNESS contract: output_cursor is the session's monotonic output "
    "total, new_bytes counts what arrived since YOUR previous read. THE COMPLETION WAIT: pass wait_ms (1-60000) to wait "
    "for the command to COMPLETE (the session returns to its prompt), the session to exit, or the budget to expire: "
    "new output alone does NOT end the wait (a streaming build stays coalesced inside it; re-issue the read for longer "
    "builds: each call covers up to 60 s). ONE send + ONE waiting read = executed AND completed: never send an empty "
    "Enter to unblock, never re-read on a cadence. The reason is TYPED in wait_ended (completed / exit / quiet / "
    "timeout); quiet means the session may be waiting for your input: read the tail, answer it with shell_send, or "
    "re-issue the wait if it is still working. Without pty_id: your single live session (pass the id when several "
    "run: see shell_list).";

// The doubled backslashes keep the two characters of the escape visible to the agent; a single one
// would put a real line break into the description.
constexpr std::string_view kShellSend =
    "Send KEYSTROKES to one of YOUR live interactive shell sessions: the wizard answering (e.g. \"my-project\\n\" to a "
    "package-name prompt, \"\\n\" for the default, the arrow keys as escape sequences). Include the trailing newline "
    "when the prompt expects Enter: each send ending with a newline executes immediately when the session is at a "
    "prompt (state \"prompt\") and the read-back's command row names it. The user SEES every keystroke in the live "
    "terminal card. The session was approved at spawn: the typing is never silent.";

// The report itself comes from the toolchain_report hook, so the names told here, such as
// cache_hygiene, have to agree with what that hook returns.
constexpr std::string_view kDevToolchainStatus =
    "The dev toolchain truth for this machine: the engine-managed cache root every confined shell is born with "
    "(GRADLE_USER_HOME, ANDROID_USER_HOME, ANDROID_SDK_ROOT, npm_config_cache, MAVEN_OPTS: which carries "
    "-Dmaven.repo.local, GOPATH/GOMODCACHE/GOCACHE, PIP_CACHE_DIR: all already set in EVERY shell you spawn; never "
    "export them yourself, never point them at $HOME), the Android SDK inventory at that root (cmdline-tools, "
    "platforms, build-tools: with versions), the JDK/JVM presence, the sandbox's carve-outs (the cache paths are "
    "ReadWrite; $HOME dotfiles are NOT), and the CACHE HYGIENE row (cache_hygiene: the sizes per subdir, the "
    "reserve-floor policy, the free space: the engine manages the cache AUTONOMOUSLY: cold rebuildable caches are "
    "evicted only under disk pressure, never mid-run, never the SDK; never delete cache content yourself). Call this "
    "BEFORE a first build attempt on a new project: an empty SDK inventory means android_sdk_bootstrap first. "
    "Read-only, cheap.";

// The quoted package names show the form the hook receives: the body hands each string on without
// parsing or checking it.
constexpr std::string_view kAndroidSdkBootstrap =
    "Provision the engine-managed Android SDK (idempotent: re-running installs nothing new). Pass the packages the "
    "PROJECT needs, read from its build files: NEVER guessed: e.g. [\"platform-tools\", \"platforms;android-36\", "
    "\"build-tools;36.0.0\"] from the version catalog (gradle/libs.versions.toml's compileSDKVersion) and the AGP's "
    "build-tools expectation. Downloads into the engine's toolchain cache (persistent, reboot-safe). LONG-RUNNING "
    "(minutes on a first provision; seconds when everything is already there): check dev_toolchain_status after. The "
    "licenses are accepted non-interactively as part of the bootstrap.";

// The order of preference among the parameters, such as apk_path before build_outputs_dir, is
// carried out where the chat loop serves the call; this row's own body reads no parameter.
constexpr std::string_view kDevicePreviewStart =
    "Start a LIVE MOBILE-app preview: select a device, wake its screen, optionally install an APK and launch a "
    "package, stream the screen live into the Phone Preview panel (it opens in the workspace's ThimraEditor window): "
    "ONE call for the whole chain. TARGETING DISCIPLINE: the Phone Preview is for MOBILE apps ONLY: a web app is "
    "previewed by its dev server in a browser (preview_open), a desktop app by running its own development command in "
    "the shell: never force a website into the phone preview, EXCEPT to judge how a web page renders in MOBILE format "
    "(that check is the one legitimate web use). Params: source avd / usb / auto (auto prefers the AVD emulator: no "
    "cable: and falls back to a USB device; both are first-class), avd_name (optional, pins the emulator), "
    "build_outputs_dir (optional, workspace-relative: the build's APK output dir, e.g. app/build/outputs/apk: the "
    "engine resolves the EXACT APK + applicationId from the build's own output-metadata.json: NEVER guess an APK "
    "name), apk_path (optional, workspace-relative: the exact APK path when you already know it; wins over "
    "build_outputs_dir), package (optional: the Android package id to launch; when omitted with build_outputs_dir, the "
    "metadata's applicationId rides it). On the avd/auto track the engine PROVISIONS ITSELF when pieces are missing "
    "(the emulator + the system image for the project's API + its own quillmere-preview AVD: a multi-GB first-run "
    "download) and boots it headless; requires KVM (/dev/kvm: check dev_toolchain_status's avd row; there is no "
    "fallback for a broken KVM). Requires an Android build first (assembleDebug / assembleFossDebug via the shell) "
    "when you pass apk_path or build_outputs_dir. Lifecycle: a running emulator for the requested AVD is REUSED "
    "(attached), never re-spawned: and an AVD whose lock is held by another emulator refuses immediately (stop it "
    "first with device_preview_stop or adb emu kill). LONG-RUNNING (a first run can take MINUTES: the image download "
    "+ the cold boot; later runs are much faster: an attach takes seconds). The result carries the session id, the "
    "stream endpoint, the device label and the install/launch timings; the stop is device_preview_stop.";

constexpr std::string_view kDevicePreviewStop =
    "Stop a live device preview stream (and close the Phone Preview panel). Without a session id: YOUR last started "
    "session. Two stop LEVELS: the STREAM always ends; pass stop_device=true to ALSO stop the emulator itself (an "
    "attached one included: a full stop, nothing keeps running). Without stop_device: the emulator the preview SPAWNED "
    "is stopped too, but one that was ALREADY RUNNING before the preview (attached) keeps running: the result's note "
    "names the exact posture either way (nothing is ever left running silently). The dev-server discipline does not "
    "apply here: a web app's dev server is stopped from its terminal, never by this tool (it only ever touches device "
    "streams).";

// The device preview tools run in the chat's tool loop (its approval gates the chain, and the
// panel opens with it); a call that reaches this plugin is refused.
constexpr std::string_view kDevicePreviewLoopOnly =
    "the device preview tools only dispatch through the chat tool loop (the approval gates the device chain, and the "
    "panel open/close rides the preview channel) — this backstop refuses typed";

// The answer to an empty package list. It repeats the hint and the examples of the tool's
// description, so the agent can correct the call from the error alone; keep the two alike.
constexpr std::string_view kNoPackages =
    "Missing required parameter: packages (the SDK packages the PROJECT needs, read from its build files: never "
    "guessed: e.g. [\"platform-tools\", \"platforms;android-36\", \"build-tools;36.0.0\"])";

// Guards the object that hooks() returns. As a local static it is built on first use, so it is
// ready even for a caller that runs during start-up.
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
// Allocated once and never deleted, so the stored functions and what they capture are not
// destroyed at exit. It takes no lock itself: the caller must hold hooks_mutex for as long as it
// uses the reference.
ShellRowHooks& hooks() {
  static auto* h = new ShellRowHooks();
  return *h;
}

// A row served above the plugin: no session, no workspace root and no typed errors here.
ToolEntry served_row(std::string_view name, std::string_view description, ToolCategory listed_as,
                     ToolCategory reported_as, bool approval, bool takes_root, ToolBody body) {
  // The info fields are filled by position, and approval and takes_root are both bools, so
  // swapping them would compile without a warning. The two texts are copied, so the arguments need
  // not outlive the call.
  return ToolEntry{.info = {std::string(name), std::string(description), listed_as, approval, "read_only", takes_root},
                   .category = reported_as,
                   .map_errors = false,
                   .needs_session = false,
                   .reads_root = false,
                   .run = std::move(body)};
}

// Ignores the call's parameters: a badly formed shell call gets the same answer as a good one, and
// nothing is started.
Result<codec::Value> refuse(const ToolContext&) { return fail(std::string(kShellLoopOnly)); }
// Kept apart from refuse because the reason differs: the shell lacks its bound sandbox here, a
// preview lacks its approval and its panel.
Result<codec::Value> refuse_device(const ToolContext&) { return fail(std::string(kDevicePreviewLoopOnly)); }

}  // namespace

// Replaces all hooks together: a member left empty in h removes the one set earlier instead of
// keeping it. A call that has already copied its hook finishes with the old one.
void set_shell_row_hooks(ShellRowHooks h) {
  std::lock_guard lock(hooks_mutex());
  hooks() = std::move(h);
}

// After the two texts, the arguments of served_row are the listed category, the reported category,
// the approval flag, the workspace root flag and the body. So "Execute, Execute, true, true" for
// shell_run means listed and reported as Execute, with approval and with a root.
void add_shell_rows(ToolTable& table) {
  using enum ToolCategory;
  table.add(served_row("shell_run", kShellRun, Execute, Execute, true, true, &refuse));
  // The approval flag has to stay true: the description promises that no command runs without the
  // user's approval and names that approval as the guard.
  table.add(served_row("shell_run_privileged", kShellRunPrivileged, Execute, Execute, true, true, &refuse));
  table.add(served_row("shell_list", "List this session's live shell runs (id, command, cwd, age)", Execute, Execute,
                       false, false, [](const ToolContext& ctx) -> Result<codec::Value> {
                         // The hook is copied under the lock and called after it is released. A
                         // slow list then holds up no other tool, and a hook that itself calls
                         // set_shell_row_hooks does not deadlock on the mutex.
                         std::function<nlohmann::json(const std::string&)> list;
                         {
                           std::lock_guard lock(hooks_mutex());
                           list = hooks().list_runs;
                         }
                         // Without a hook the agent gets the same refusal as for shell_run, not an
                         // empty list that would read as "nothing is running".
                         if (!list) return fail(std::string(kShellLoopOnly));
                         return codec::from_json(list(ctx.agent_id.value_or("")));
                       }));
  // Approval is asked at the spawn; shell_send has none, and its description tells the agent that
  // the session was approved here.
  table.add(served_row("shell_run_interactive", kShellRunInteractive, Execute, Execute, true, true, &refuse));
  // The only row whose two categories differ: it is listed as Read but reported as Execute, like
  // the other shell tools.
  table.add(served_row("shell_read", kShellRead, Read, Execute, false, false, &refuse));
  table.add(served_row("shell_send", kShellSend, Execute, Execute, false, false, &refuse));
  table.add(served_row("shell_stop",
                       "Stop one of this agent's live interactive shell sessions (the whole process group)", Execute,
                       Execute, false, false, &refuse));
  // The body ignores its context, so the report concerns the machine and does not depend on the
  // calling agent. The hook is copied and called as in shell_list.
  table.add(served_row("dev_toolchain_status", kDevToolchainStatus, Read, Read, false, false,
                       [](const ToolContext&) -> Result<codec::Value> {
                         std::function<nlohmann::json()> report;
                         {
                           std::lock_guard lock(hooks_mutex());
                           report = hooks().toolchain_report;
                         }
                         // Not the shell refusal: the cause is a program that installed no report
                         // hook, not a call that took the wrong road.
                         if (!report) return fail("the toolchain report is not available in this program");
                         return codec::from_json(report());
                       }));
  table.add(served_row("android_sdk_bootstrap", kAndroidSdkBootstrap, Execute, Execute, true, false,
                       [](const ToolContext& ctx) -> Result<codec::Value> {
                         const std::vector<std::string> packages = get_string_list(ctx.params, "packages");
                         // Checked before the hook is looked up. This keeps the hook's rule that
                         // its list is not empty, and a call without packages gets the parameter
                         // error even in a program that has no bootstrap.
                         if (packages.empty()) return fail(std::string(kNoPackages));
                         // The type is taken from the struct's member, so a change of the hook's
                         // signature has to be followed only in the call below.
                         decltype(ShellRowHooks::sdk_bootstrap) bootstrap;
                         {
                           std::lock_guard lock(hooks_mutex());
                           bootstrap = hooks().sdk_bootstrap;
                         }
                         if (!bootstrap) return fail("the SDK bootstrap is not available in this program");
                         // Running outside the lock matters most here: a first provision can take
                         // minutes, and other tools must still reach their hooks meanwhile. The
                         // stop token is handed on so that the hook can end early; this body does
                         // not watch it.
                         auto summary = bootstrap(packages, ctx.stop);
                         // The hook's error text reaches the agent as it is, since these rows turn
                         // error mapping off.
                         if (!summary) return fail(summary.error());
                         return codec::from_json(*summary);
                       }));
  // Starting needs approval, stopping does not; both are refused here in any case.
  table.add(served_row("device_preview_start", kDevicePreviewStart, Execute, Execute, true, true, &refuse_device));
  table.add(served_row("device_preview_stop", kDevicePreviewStop, Execute, Execute, false, true, &refuse_device));
}

}  // namespace quillmere::editor_plugin
