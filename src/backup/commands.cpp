/*
 * Runs the backup commands: export and restore each go to a background thread as a registered job,
 * while inspection answers on the calling thread. run_job ties the job, its thread and the
 * command's reply together; the bodies it runs call the backup and restore cores, emit progress
 * events and pass on stop requests. Export also listens to a cancel flag of its own, which is
 * cleared when an export starts.
 */
#include "backup/commands.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "app/lanes.h"
#include "backup/restore.h"
#include "backup/zip_archive.h"
#include "codec/nlohmann_bridge.h"
#include "jobs/job_registry.h"
#include "layout/data_folders.h"
#include "user/wipe.h"
#include "utils/data_dir.h"

namespace quillmere::backup {

namespace {

std::atomic<bool> g_export_cancel{false};

// Allocated once and never deleted, so no destructor runs at program exit while a thread may still
// use the group; stop_backup_threads is the way to stop it.
app::ThreadGroup& backup_threads() {
  static app::ThreadGroup* group = new app::ThreadGroup("backup");
  return *group;
}

// One conversion for both progress events keeps their payloads alike.
nlohmann::json figures_json(const BackupProgress& figures) {
  return codec::to_plain_json(codec::to_value(figures));
}

// Runs `body` on a thread of the module as a job of `kind`; the reply gets its outcome. An
// exception of the body is the command's "Task panicked: {}".
template <class Body>
void run_job(app::Reply reply, std::string_view kind, Body body) {
  // Shared between the thread and this function, because a refused spawn must still be able to
  // fail the job here.
  auto job = std::make_shared<jobs::Job>(jobs::job_registry().start(std::string(kind), reply.context().handle, reply.stop()));
  const bool started = backup_threads().spawn([reply, job, body = std::move(body)](std::stop_token stop) mutable {
    Status outcome;
    nlohmann::json value;
    try {
      auto result = body(*job, stop);
      if (!result) outcome = fail(result.error());
      else value = std::move(*result);
    } catch (const std::exception& e) {
      outcome = fail(fmt::format("Task panicked: {}", e.what()));
    }
    // The job is closed before the reply goes out, so whoever acts on the reply finds the job
    // already ended.
    if (outcome) {
      job->succeed();
      reply.finish(Result<nlohmann::json>(std::move(value)));
    } else {
      job->fail(outcome.error());
      reply.finish(Result<nlohmann::json>(fail(outcome.error())));
    }
  });
  // The body never runs in this case, so the reply has to be finished here or the command would
  // stay unanswered.
  if (!started) {
    job->fail("the program is exiting");
    reply.finish(Result<nlohmann::json>(fail("Task panicked: the program is exiting")));
  }
}

}  // namespace

nlohmann::json BackupProgressEvent::payload() const { return figures_json(figures); }
nlohmann::json RestoreProgressEvent::payload() const { return figures_json(figures); }

bool export_cancel_requested() { return g_export_cancel.load(); }

void backup_cancel_export() { g_export_cancel.store(true); }

void backup_create(app::Reply reply, std::string target_path) {
  // Cleared before the thread starts and not in the body, so that a cancel arriving between the
  // two is not wiped.
  g_export_cancel.store(false);
  // Captured by value below, since the body may run after this function has returned.
  auto handle = reply.context().handle;
  run_job(reply, "backup_export",
          [handle, target = std::move(target_path)](jobs::Job& job, std::stop_token stop) -> Result<nlohmann::json> {
            auto data_dir = layout::DataDir::find();
            if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
            auto result = create_backup_core(
                *data_dir, target,
                [&](const BackupProgress& figures) {
                  app::emit_event(handle, BackupProgressEvent{figures});
                  job.progress(figures.bytes_done, figures.bytes_total);
                },
                [&] { return export_cancel_requested() || stop.stop_requested() || job.stop_requested(); });
            if (!result) return fail(result.error());
            return codec::to_plain_json(codec::to_value(*result));
          });
}

Result<BackupManifest> backup_inspect(const std::string& archive_path) {
  auto archive = ZipReader::open(archive_path);
  if (!archive) return fail(archive.error());
  return archive->read_manifest();
}

// Stops only for its thread or its job: backup_cancel_export has no effect on a restore. Success
// is answered with null.
void backup_restore(app::Reply reply, std::string archive_path, bool confirm) {
  auto handle = reply.context().handle;
  run_job(reply, "backup_restore",
          [handle, archive = std::move(archive_path), confirm](jobs::Job& job,
                                                               std::stop_token stop) -> Result<nlohmann::json> {
            auto data_dir = layout::DataDir::find();
            if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
            auto restored = restore_backup_core(
                archive, *data_dir, confirm,
                [&](std::uint64_t done, std::uint64_t total) {
                  // The callback receives only these two numbers, so the remaining two figures are
                  // 0.
                  const BackupProgress figures{"restore", done, total, 0, 0};
                  app::emit_event(handle, RestoreProgressEvent{figures});
                  job.progress(done, total);
                },
                [](const layout::DataDir& data) -> Status {
                  user::forget_session_keys(data);
                  return {};
                },
                [&] { return stop.stop_requested() || job.stop_requested(); });
            if (!restored) return fail(restored.error());
            return nlohmann::json(nullptr);
          });
}

void stop_backup_threads() { backup_threads().stop(); }

}  // namespace quillmere::backup
