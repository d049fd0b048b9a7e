/*
 * Takes one app from nothing to an installed system package: finds the machine's build and the
 * latest release, fetches the checksum list, downloads the package, installs it with elevated
 * rights and checks that the program answers. Each stage is announced through the step callback,
 * and up to the elevation a false from it ends the flow as cancelled. Failures go through one
 * helper that sends a Failed step and returns the same reason, while a cancel returns without a
 * Failed step. The signature covers the checksum list and the list covers the package, so these
 * are fetched and checked in that order.
 */
#include "mcp_installer/install_flow.h"

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "mcp_installer/verified_download.h"
#include "utils/utf8.h"

namespace quillmere::mcp_installer {
namespace {

using Kind = InstallStep::Kind;

constexpr int kFileRedirects = 10;
// A checksum list or a signature is a few lines.
constexpr std::size_t kMaxListBytes = std::size_t{1} << 20;

// The names the page receives under "step", so a change here changes what the page has to
// understand. Failed leaves the switch and shares the final return, which also gives a value
// outside the enum a name.
std::string_view tag_of(Kind kind) {
  switch (kind) {
    case Kind::DetectingMachine: return "detecting_machine";
    case Kind::ChoosingBuild: return "choosing_build";
    case Kind::CheckingRelease: return "checking_release";
    case Kind::Downloading: return "downloading";
    case Kind::VerifyingChecksum: return "verifying_checksum";
    case Kind::Elevating: return "elevating";
    case Kind::Installing: return "installing";
    case Kind::PostInstallCheck: return "post_install_check";
    case Kind::Done: return "done";
    case Kind::Failed: break;
  }
  return "failed";
}

InstallStep step(Kind kind) {
  InstallStep s;
  s.kind = kind;
  return s;
}
InstallStep text_step(Kind kind, std::string text) {
  InstallStep s = step(kind);
  s.text = std::move(text);
  return s;
}
InstallStep build_step(BuildFormat format) {
  InstallStep s = step(Kind::ChoosingBuild);
  s.format = format;
  return s;
}
InstallStep download_step(std::uint64_t percent) {
  InstallStep s = step(Kind::Downloading);
  s.percent = percent;
  return s;
}

// A small release file, whole, following its redirects.
Result<std::string> fetch_release_file(const std::string& url, jobs::Job& job) {
  http_client::Request request;
  request.url = url;
  request.max_body_bytes = kMaxListBytes;
  request.max_redirects = kFileRedirects;
  auto got = http_client::perform(request, job.stop_token());
  if (!got) return fail(got.error().message);
  // A response with an error status still counts as a successful perform(), so it is turned away
  // here; otherwise an error page would be read as a checksum list or a signature.
  if (got->status >= 400) return fail(fmt::format("HTTP status {}", got->status));
  return std::move(got->body);
}

std::string unsigned_release_text(const mcp_host::TesselProfile& profile, const std::filesystem::path& package) {
  const auto data = layout::DataDir::find();
  // Without a data folder the text names the settings file in general words, so the message can
  // still be built.
  const std::string settings = data ? installer_settings_file(*data).string() : "the installer's settings file";
  return fmt::format(
      "{} was downloaded and matches its release's checksum, but it was not installed: no release signing key is "
      "configured, so nothing proves that the release comes from its makers, and an unproven package is never run "
      "as administrator. If you trust its source, install {} yourself with your package manager; or add the makers' "
      "Ed25519 public key (PEM) as \"release_signing_key\" in {} and install again.",
      profile.display_name, package.string(), settings);
}

}  // namespace

// `text` serves several kinds: it is the version for CheckingRelease and Done, and the reason for
// Failed. Kinds without a value of their own send only the tag. A download at 42 percent gives
// {"step": "downloading", "percent": 42}.
nlohmann::json InstallStep::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["step"] = tag_of(kind);
  switch (kind) {
    case Kind::ChoosingBuild: j["format"] = extension(format); break;
    case Kind::CheckingRelease:
    case Kind::Done: j["version"] = text; break;
    case Kind::Downloading: j["percent"] = percent; break;
    case Kind::Failed: j["reason"] = text; break;
    default: break;
  }
  return j;
}

std::string cancelled_reason() { return "The installation was cancelled: the flow stopped at the next step boundary."; }

// Turns the callback's false into the cancelled error, which makes a sent step also a point where
// the flow can stop.
Status emit_step(const StepCallback& callback, InstallStep step) {
  if (!callback(std::move(step))) return fail(cancelled_reason());
  return {};
}

// Rounded down: 50 of 200 bytes gives 25, and 199 of 200 gives 99, so 100 is not shown before the
// last byte. An unknown or zero total gives 0, which also avoids a division by zero.
std::uint64_t download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  return received * 100 / *total;
}

Result<mcp_host::InstallFormat> run_install_flow(const mcp_host::TesselProfile& profile, const StepCallback& callback,
                                                 const FlowContext& context) {
  return run_package_flow(
      FlowPlan{.profile = &profile,
               .unsupported_text =
                   "this distro base is not supported yet (only Debian-base and RPM-base) — no AppImage fallback, by design"},
      callback, context);
}

// The result is the install format found on the machine afterwards. plan.profile, context.job and
// context.runner are followed without a null check, so the caller has to set them; the runner is
// first used at the install itself.
Result<mcp_host::InstallFormat> run_package_flow(const FlowPlan& plan, const StepCallback& callback,
                                                 const FlowContext& context) {
  const mcp_host::TesselProfile& profile = *plan.profile;
  jobs::Job& job = *context.job;
  // The callback's answer is ignored, since the flow ends here in either case. The reason is
  // copied into the step first and then moved into the error.
  auto failed = [&](std::string reason) -> Result<mcp_host::InstallFormat> {
    callback(text_step(Kind::Failed, reason));
    return fail(std::move(reason));
  };
  // For steps where the flow may still stop; later steps call the callback directly and ignore
  // what it returns.
  auto guarded = [&](InstallStep s) { return emit_step(callback, std::move(s)); };

  if (Status st = guarded(step(Kind::DetectingMachine)); !st) return fail(st.error());
  const Machine machine = detect_machine(context.os_release);
  const auto build = build_choice(profile, machine.base);
  if (!build) return failed(std::string(plan.unsupported_text));
  if (Status st = guarded(build_step(*build)); !st) return fail(st.error());

  const std::string origin = context.settings.origin();
  auto latest = latest_version(origin, profile.app_id, job.stop_token());
  if (!latest) return failed(std::move(latest.error()));
  if (Status st = guarded(text_step(Kind::CheckingRelease, *latest)); !st) return fail(st.error());

  if (plan.up_to_date_shortcut) {
    const mcp_host::InstallState state = mcp_host::resolve(profile);
    // Only a system package counts here. An app installed as a Flatpak goes on to the download
    // even when its version is the latest.
    const bool native = state.format == mcp_host::InstallFormat::Deb || state.format == mcp_host::InstallFormat::Rpm;
    if (native && is_current(state.version, *latest)) {
      callback(text_step(Kind::Done, *latest));
      return state.format;
    }
  }

  // Both names come from the version fetched above, so the package and its checksum list belong to
  // one release even if a newer one appears meanwhile.
  const AssetNames names = asset_names(profile.app_id, *latest, machine.arch, extension(*build));
  const std::string package_url = asset_url(origin, profile.app_id, *latest, names.asset);
  const std::string sums_url = asset_url(origin, profile.app_id, *latest, names.sums);
  auto sums = fetch_release_file(sums_url, job);
  if (!sums) {
    // A stopped job also shows up as a failed transfer. Asking the job first reports it as a
    // cancel, and not as a download error with a Failed step.
    if (job.stop_requested()) return fail(cancelled_reason());
    return failed(fmt::format("checksums download failed: {}", sums.error()));
  }
  if (!utils::is_valid_utf8(*sums)) return failed("checksums unreadable: the list is not valid UTF-8 text");
  const std::optional<std::string>& key = context.settings.release_signing_key;
  // An empty key counts as no key. The package is then still downloaded and matched, but the flow
  // ends before the elevation.
  const bool signed_release = key && !key->empty();
  if (signed_release) {
    auto signature = fetch_release_file(sums_url + std::string(kSignatureSuffix), job);
    if (!signature) {
      if (job.stop_requested()) return fail(cancelled_reason());
      return failed(fmt::format("signature download failed: {}", signature.error()));
    }
    // Checked before a hash is read from the list, so a list whose signature does not match ends
    // the flow before the package is downloaded.
    if (Status st = verify_signature(*sums, *signature, *key); !st) return failed(st.error());
  }
  auto expected = expected_hash(*sums, names.asset);
  if (!expected) return failed(std::move(expected.error()));

  if (Status st = guarded(download_step(0)); !st) return fail(st.error());
  auto package = download_and_verify(
      package_url, names.asset, *expected,
      [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // The answer of the callback is not used here; a cancel during the download works through
        // `job`, whose stop is looked at after the call.
        callback(download_step(download_percent(received, total)));
      },
      job);
  if (!package) {
    if (job.stop_requested()) return fail(cancelled_reason());
    return failed(std::move(package.error()));
  }
  // Reports the stage and gives one more chance to cancel; the hash itself was already handed to
  // download_and_verify() above.
  if (Status st = guarded(step(Kind::VerifyingChecksum)); !st) return fail(st.error());
  // The package is left on disk, because the message gives its path for an install by hand.
  if (!signed_release) return failed(unsigned_release_text(profile, *package));
  // The last point where a cancel ends the flow, ahead of the package manager being run.
  if (Status st = guarded(step(Kind::Elevating)); !st) return fail(st.error());

  // From here on the install runs to its end whatever is asked.
  callback(step(Kind::Installing));
  // The last argument picks the RPM form of the install: true for an RPM build, false for the
  // other.
  if (Status st = install_package(*context.runner, package->string(), *build == BuildFormat::Rpm); !st)
    return failed(st.error());
  callback(step(Kind::PostInstallCheck));
  // The install counts as done only if the app's command-line program answers within answer_limit;
  // its answer can serve as the version shown at the end.
  auto answered = post_install_check(profile, profile.cli_program, context.answer_limit);
  if (!answered) return failed(std::move(answered.error()));
  (void)fsio::remove_file(*package);
  // Resolved again after the install, so the returned format is what the machine now has and not
  // what the build choice expected. The downloaded file has been removed by then, and a failure to
  // delete it does not fail the install.
  const mcp_host::InstallState after = mcp_host::resolve(profile);
  callback(text_step(Kind::Done, plan.done_with_release_version ? *latest : *answered));
  return after.format;
}

}  // namespace quillmere::mcp_installer
