#include "device_preview/chains.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "android_adb/adb.h"
#include "android_adb/emulator_children.h"
#include "device_preview/device_ops.h"
#include "device_preview/devices.h"
#include "device_preview/emulator.h"
#include "device_preview/verdicts.h"
#include "device_stream/session.h"
#include "editor_plugin/paths.h"
#include "fsio/file_io.h"
#include "jobs/job_registry.h"
#include "toolchain_env/toolchain_env.h"
#include "toolchain_sdk_bootstrap/avd.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::device_preview {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

bool blank(const std::optional<std::string>& s) { return !s || utils::trim_whitespace(*s).empty(); }

std::string avd_list(const std::vector<std::string>& avds) {
  if (avds.empty()) return "(none)";
  std::string out;
  for (const auto& a : avds) out += (out.empty() ? "" : ", ") + a;
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

void add_session(const std::string& agent, const std::string& session) {
  std::lock_guard lock(agent_sessions().mutex);
  agent_sessions().by_agent[agent].push_back(session);
}

// The SDK bootstrap for the preview AVD, its stages forwarded to the page.
Status provision(std::uint32_t api, const ProgressReporter& progress) {
  jobs::Job job = jobs::job_registry().start("device_preview_provision", nullptr);
  auto r = toolchain_sdk_bootstrap::sdk_bootstrap_avd_reported(
      static_cast<int>(api),
      [&](std::string_view stage, std::string_view detail, std::optional<std::uint64_t> cur,
          std::optional<std::uint64_t> total) { progress.report(stage, detail, cur, total); },
      job);
  if (!r) {
    job.fail(r.error());
    return fail(r.error());
  }
  job.succeed();
  return {};
}

struct InstallLaunch {
  bool installed = false, launched = false;
  std::uint64_t install_ms = 0, launch_ms = 0;
};

Result<InstallLaunch> install_and_launch(const std::string& serial, const std::optional<fs::path>& apk,
                                         const std::optional<std::string>& package, std::vector<std::string>& notes,
                                         const ProgressReporter& progress) {
  InstallLaunch r;
  if (apk) {
    progress.report("installing_apk", "installing the APK on the device");
    const auto t = Clock::now();
    if (Status s = install_apk(serial, *apk); !s) return fail(s.error());
    r.install_ms = ms_since(t);
    r.installed = true;
  }
  if (package) {
    if (!r.installed)
      notes.push_back(
          "the package was named but no APK was resolved: the launch needs the install (pass apk_path or "
          "build_outputs_dir)");
    progress.report("launching", fmt::format("launching {}", *package));
    const auto t = Clock::now();
    if (Status s = launch_package(serial, *package); !s) return fail(s.error());
    r.launch_ms = ms_since(t);
    r.launched = true;
  }
  return r;
}

Result<json> chain_inner(const StartRequest& req, const ProgressReporter& progress) {
  const auto start = Clock::now();
  AvdProbe probe = probe_avd();
  auto rows = list_devices();
  if (!rows) return fail(rows.error());
  PreviewSource source = req.source;
  const std::string avd_name = req.avd_name.value_or("");
  if (std::holds_alternative<SourceAuto>(source) && !avd_name.empty()) source = SourceAvd{avd_name};
  else if (auto* a = std::get_if<SourceAvd>(&source); a && a->name.empty()) a->name = avd_name;
  std::string meminfo = fsio::read_file("/proc/meminfo").value_or("");
  const bool allowed = auto_avd_allowed(meminfo);
  auto pick = select_device(source, probe, *rows, allowed);
  if (!pick) return fail(pick.error());
  std::vector<std::string> notes;
  std::optional<fs::path> apk;
  bool provisioned = false;
  std::optional<std::string> package;
  if (!blank(req.package)) package = req.package;
  if (!blank(req.apk_path)) {
    auto p = editor_plugin::resolve_workspace_path(req.workspace_root, *req.apk_path);
    if (!p) return fail(p.error());
    apk = *p;
  } else if (!blank(req.build_outputs_dir)) {
    auto r = resolve_apk_from_build_dir(req.workspace_root, *req.build_outputs_dir);
    if (!r) return fail(r.error());
    if (!package) package = r->application_id;
    notes.push_back(fmt::format("resolved the APK from the build's output-metadata.json: {} (package {}, versionCode {})",
                                utils::utf8_lossy(r->apk_path.native()), r->application_id, r->version_code));
    apk = r->apk_path;
  }

  if (auto* usb = std::get_if<UsbPick>(&*pick)) {
    const std::string serial = usb->serial;
    if (!allowed && std::holds_alternative<SourceAuto>(source) && probe.kvm_host)
      notes.push_back(
          "the AVD track was available but the machine is low on memory: a ready USB device took the preview (the "
          "explicit source avd forces the emulator)");
    std::string label = serial;
    for (const DeviceRow& r : *rows) {
      if (r.serial == serial) {
        if (r.model) label = *r.model;
        break;
      }
    }
    const auto w = Clock::now();
    if (Status s = wake_screen(serial); !s) return fail(s.error());
    const std::uint64_t wake_ms = ms_since(w);
    auto il = install_and_launch(serial, apk, package, notes, progress);
    if (!il) return fail(il.error());
    auto stream = device_stream::stream_start(serial);
    if (!stream) return fail(stream.error());
    add_session(req.agent_id, stream->session_id);
    progress.report("streaming", "the live stream is up: the panel shows the device");
    return json{{"session", stream->session_id},
                {"endpoint", stream->endpoint()},
                {"serial", serial},
                {"device_label", label},
                {"provisioned", false},
                {"installed", il->installed},
                {"launched", il->launched},
                {"timings",
                 {{"wake_ms", wake_ms}, {"install_ms", il->install_ms}, {"launch_ms", il->launch_ms},
                  {"total_ms", ms_since(start)}}},
                {"notes", notes}};
  }

  const auto track = Clock::now();
  auto provision_noted = [&]() -> Status {
    const std::uint32_t api = detect_project_api(req.workspace_root);
    if (Status s = provision(api, progress); !s) return s;
    notes.push_back(fmt::format("provisioned the emulator + the API {} system image + the AVD", api));
    provisioned = true;
    return {};
  };
  if (!probe.emulator_binary) {
    if (Status s = provision_noted(); !s) return fail(s.error());
  }
  std::string name;
  if (auto named = std::get<AvdPick>(*pick).name) {
    name = *named;
  } else {
    if (probe_avd().avds.empty()) {
      if (Status s = provision_noted(); !s) return fail(s.error());
    }
    name = std::string(toolchain_sdk_bootstrap::kPreviewAvdName);
  }
  AvdProbe again = probe_avd();
  if (!contains(again.avds, name))
    return fail(fmt::format("no AVD named `{}`: the available AVDs: {}", name, avd_list(again.avds)));
  const auto boot = Clock::now();
  std::optional<std::string> serial = attachable_serial(name, *rows, &emu_avd_name);
  pid_t child = -1;
  std::uint64_t boot_ms = 0;
  if (serial) {
    notes.push_back(fmt::format("attached to the live emulator {} for AVD {}: no spawn (the boot stage is skipped)",
                                *serial, name));
  } else {
    auto lock = avd_lock_path(name);
    if (!lock) return fail(lock.error());
    if (Status s = avd_lock_verdict(name, *lock); !s) return fail(s.error());
    if (name == toolchain_sdk_bootstrap::kPreviewAvdName) {
      std::optional<fs::path> cache = toolchain_env::toolchain_cache_root();
      if (!cache) return fail("the toolchain cache root is unresolvable: no android-user home");
      const fs::path folder = *cache / "android-user" / "avd";
      std::optional<std::string> existing;
      if (auto text = fsio::read_file(folder / (name + ".avd") / "config.ini"))
        existing = toolchain_sdk_bootstrap::avd_image_flavor(*text);
      const std::string wanted = toolchain_sdk_bootstrap::preview_image_flavor();
      if (toolchain_sdk_bootstrap::avd_reuse_verdict(existing, wanted)) {
        const std::string shown = existing.value_or("unparseable");
        progress.report("recreating_avd",
                        fmt::format("the {} AVD's image flavor ({}) does not match the settings flavor ({}) — "
                                    "recreating it",
                                    name, shown, wanted));
        if (auto r = toolchain_sdk_bootstrap::recreate_engine_avd(folder, name); !r) return fail(r.error());
        provisioned = true;
        notes.push_back(fmt::format("recreated the {} AVD: its image flavor ({}) did not match the settings flavor ({})",
                                    name, shown, wanted));
        if (Status s = provision(detect_project_api(req.workspace_root), progress); !s) return fail(s.error());
        AvdProbe after = probe_avd();
        if (!contains(after.avds, name))
          return fail(fmt::format("the {} AVD recreation did not land: the available AVDs: {}", name,
                                  avd_list(after.avds)));
      }
    }
    progress.report("booting", "booting the headless emulator (cold boot)");
    auto booted = boot_avd_headless_returning_child(name, [&](std::uint64_t elapsed, std::uint64_t total) {
      progress.report("booting",
                      fmt::format("booting the headless emulator: {}s elapsed (deadline {}s)", elapsed, total),
                      elapsed, total);
    });
    if (!booted) return fail(booted.error());
    serial = booted->serial;
    child = booted->child;
    boot_ms = ms_since(boot);
  }
  auto after_boot = [&]() -> Result<std::pair<InstallLaunch, device_stream::StreamSession>> {
    if (Status s = wake_screen(*serial); !s) return fail(s.error());
    auto il = install_and_launch(*serial, apk, package, notes, progress);
    if (!il) return fail(il.error());
    auto stream = device_stream::stream_start(*serial);
    if (!stream) return fail(stream.error());
    return std::pair{*il, *stream};
  };
  auto done = after_boot();
  if (!done) {
    // Only an emulator this run started is stopped; an attached one keeps running.
    if (child > 0) android_adb::kill_and_reap(child);
    return fail(done.error());
  }
  auto& [il, stream] = *done;
  if (child > 0) {
    std::lock_guard lock(android_adb::emulator_children().mutex);
    android_adb::emulator_children().by_session[stream.session_id] = child;
  }
  add_session(req.agent_id, stream.session_id);
  const std::uint64_t total_ms = ms_since(start);
  progress.report("streaming", "the live stream is up: the panel shows the device");
  const std::uint64_t track_ms = ms_since(track);
  return json{{"session", stream.session_id},
              {"endpoint", stream.endpoint()},
              {"serial", *serial},
              {"device_label", fmt::format("AVD {}", name)},
              {"avd", name},
              {"provisioned", provisioned},
              {"installed", il.installed},
              {"launched", il.launched},
              {"timings",
               {{"provision_ms", track_ms > boot_ms ? track_ms - boot_ms : 0},
                {"boot_ms", boot_ms},
                {"install_ms", il.install_ms},
                {"launch_ms", il.launch_ms},
                {"total_ms", total_ms}}},
              {"notes", notes}};
}

}  // namespace

AgentSessions& agent_sessions() {
  static auto* s = new AgentSessions();
  return *s;
}

Result<json> preview_start_chain(const StartRequest& request, const ProgressReporter& progress) {
  auto r = chain_inner(request, progress);
  if (!r) progress.failed(r.error());
  return r;
}

std::string stop_note(bool device_stopped, bool already_ended) {
  if (device_stopped) return "the stream is down and the emulator is stopped: nothing keeps running";
  if (already_ended) return "that session had already ended on its own";
  return "the stream is down — the EMULATOR KEEPS RUNNING: stop it with the panel's Stop device button, or "
         "device_preview_stop with stop_device, or adb emu kill";
}

Result<json> preview_stop_chain(const std::string& agent_id, const std::optional<std::string>& session, bool stop_device) {
  std::string id;
  if (!blank(session)) {
    id = std::string(utils::trim_whitespace(*session));
  } else {
    std::lock_guard lock(agent_sessions().mutex);
    auto it = agent_sessions().by_agent.find(agent_id);
    if (it == agent_sessions().by_agent.end() || it->second.empty())
      return fail("no live device preview session for you — start one with device_preview_start first");
    id = it->second.back();
    it->second.pop_back();
  }
  std::optional<std::string> serial = device_stream::session_serial(id);
  bool already_ended = false;
  if (Status s = device_stream::stream_stop(id); !s) {
    if (s.error().find("no live stream session") == std::string::npos) return fail(s.error());
    already_ended = true;
  }
  const bool killed = android_adb::kill_emulator_for_session(id);
  bool device_stopped = killed;
  std::optional<std::string> device_note;
  if (stop_device && !killed) {
    if (serial) {
      if (auto r = android_adb::run_adb({"-s", *serial, "emu", "kill"})) {
        device_stopped = true;
        device_note = fmt::format("the attached emulator {} was stopped (adb emu kill)", *serial);
      } else {
        device_note = fmt::format("the attached emulator {} could not be stopped: {}", *serial, r.error());
      }
    } else {
      device_note = "the session's device serial is unknown: no emulator was stopped";
    }
  }
  json out = {{"stopped", id},
              {"emulator_killed", killed},
              {"device_stopped", device_stopped},
              {"note", stop_note(device_stopped, already_ended)}};
  if (device_note) out["device_note"] = *device_note;
  if (already_ended) out["already_ended"] = true;
  return out;
}

}  // namespace quillmere::device_preview
