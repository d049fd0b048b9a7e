/*
 * Regenerates the model catalogue kept in the source tree and reports how it differs from the one
 * it replaces. catalog_refresh_for_dev loads the old catalogue, runs a forced sync with the
 * configured fetchers, replaces the file and then prints the text that refresh_summary builds.
 * That function only compares its two arguments and formats the result, touching no file, so it
 * can be used on its own.
 */
#include "catalog_sync/catalog_refresh.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "catalog_sync/installed.h"
#include "fsio/file_io.h"
#include "model_catalog/catalog_store.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::catalog_sync {

namespace {

using model_catalog::CatalogModel;

// The provider is part of the key, so the same model id offered by two providers counts as two
// models: "a:m1" and "b:m1".
std::string model_key(const CatalogModel& m) { return m.provider_id + ":" + m.model_id; }

// `text` padded with blanks to `width` characters (characters, not bytes), on the left or right.
std::string pad(std::string_view text, std::size_t width, bool right_align) {
  const std::size_t n = utils::utf8_char_count(text);
  const std::string blanks(n < width ? width - n : 0, ' ');
  return right_align ? blanks + std::string(text) : std::string(text) + blanks;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string table_row(std::string_view first, std::string_view a, std::string_view b, std::string_view c) {
  return fmt::format("  {} {} {} {}\n", pad(first, 20, false), pad(a, 8, true), pad(b, 8, true), pad(c, 8, true));
}

std::string category_or_dash(const CatalogModel& m) { return m.category.empty() ? "\u2014" : m.category; }

// Models grouped by provider id (ascending), each group in the list's order.
std::map<std::string, std::vector<const CatalogModel*>> by_provider(const std::vector<const CatalogModel*>& models) {
  // The groups hold pointers into the catalogues passed to refresh_summary, so they must not
  // outlive those.
  std::map<std::string, std::vector<const CatalogModel*>> out;
  for (const auto* m : models) out[m->provider_id].push_back(m);
  return out;
}

}  // namespace

std::string refresh_summary(const model_catalog::ModelCatalog* before, const model_catalog::ModelCatalog& after,
                            const std::filesystem::path& written_to) {
  std::set<std::string> previous_keys, current_keys;
  if (before)
    for (const auto& m : before->models) previous_keys.insert(model_key(m));
  for (const auto& m : after.models) current_keys.insert(model_key(m));
  // Without an earlier catalogue previous_keys is empty, so every model counts as added and none
  // as removed. Matching is by key alone: a model whose label or price changed appears in neither
  // list.
  std::vector<const CatalogModel*> added, removed;
  for (const auto& m : after.models)
    if (!previous_keys.contains(model_key(m))) added.push_back(&m);
  if (before)
    for (const auto& m : before->models)
      if (!current_keys.contains(model_key(m))) removed.push_back(&m);

  std::string out = "\n";
  out += "\u2554" + repeat("\u2550", 66) + "\u2557\n";
  out += "\u2551         MODEL CATALOG UPDATE SUMMARY                           \u2551\n";
  out += "\u255A" + repeat("\u2550", 66) + "\u255D\n\n";
  out += fmt::format("  Total models: {}\n", after.models.size());
  if (before) {
    out += fmt::format("  Previous:     {}\n", before->models.size());
    out += fmt::format("  Added:        +{}\n", added.size());
    out += fmt::format("  Removed:      -{}\n", removed.size());
    // Signed values are needed because the catalogue can shrink: 8 models after 10 give -2, where
    // unsigned subtraction would wrap.
    const auto net = static_cast<long long>(after.models.size()) - static_cast<long long>(before->models.size());
    if (net == 0) {
      out += "  Net change:   0 (models added and removed)\n";
    } else {
      // A negative number brings its own sign, so just the plus is added: 12 after 10 prints "+2".
      out += fmt::format("  Net change:   {}{}\n", net > 0 ? "+" : "", net);
    }
  }
  out += "\n  Per-provider breakdown:\n";
  out += table_row("Provider", "Total", "New", "Removed");
  out += table_row(repeat("\u2500", 20), repeat("\u2500", 7), repeat("\u2500", 7), repeat("\u2500", 7));
  std::map<std::string, std::size_t> totals, news, gones;
  for (const auto& m : after.models) ++totals[m.provider_id];
  for (const auto* m : added) ++news[m->provider_id];
  for (const auto* m : removed) ++gones[m->provider_id];
  // Rows follow the providers of the new catalogue. One that lost its last model has no row here
  // and shows up in the removed list below. Indexing news and gones creates a zero for a provider
  // without changes.
  for (const auto& [id, total] : totals) {
    // A provider without an entry in the catalogue's provider table is labelled by its id, as in
    // "x (x)".
    auto p = after.providers.find(id);
    const std::string label = p == after.providers.end() ? id : p->second.label;
    out += table_row(fmt::format("{} ({})", label, id), std::to_string(total), std::to_string(news[id]),
                     std::to_string(gones[id]));
  }
  out += "\n";
  if (added.empty()) {
    out += "  No new models since last update.\n";
  } else {
    out += "  New models fetched:\n";
    for (const auto& [id, models] : by_provider(added)) {
      out += fmt::format("  \u2500 {} ({}) \u2500\n", id, models.size());
      for (const auto* m : models) {
        std::string modalities;
        if (!m->input_modalities.empty()) modalities = fmt::format(" [{}]", fmt::join(m->input_modalities, ","));
        out += fmt::format("    \u2022 {} ({}){} \u2014 {}\n", m->label, category_or_dash(*m), modalities, m->model_id);
      }
    }
  }
  out += "\n";
  if (removed.empty()) {
    out += "  No models removed.\n";
  } else {
    out += "  Removed models (no longer in catalog):\n";
    for (const auto& [id, models] : by_provider(removed)) {
      out += fmt::format("  \u2500 {} ({}) \u2500\n", id, models.size());
      for (const auto* m : models)
        out += fmt::format("    \u2717 {} ({}) \u2014 {}\n", m->label, category_or_dash(*m), m->model_id);
    }
  }
  out += fmt::format("\n  Catalog written to: {}\n\n", written_to.string());
  return out;
}

Result<std::size_t> catalog_refresh_for_dev(const std::filesystem::path& source_dir) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kRefreshNoDataDir));
  utils::log_info("quillmere_engine", "starting catalog update...");
  const auto target = model_catalog::bundled_catalog_path(source_dir);

  // The old catalogue has to be read before the replacement further down overwrites it. One that
  // is missing or does not parse is no error: the summary then treats this as a first run.
  std::optional<model_catalog::ModelCatalog> before;
  if (auto text = fsio::read_file(target)) {
    if (auto parsed = model_catalog::parse_catalog(*text)) before = std::move(*parsed);
  }

  auto fetchers = settings_fetchers()(*data);
  if (!fetchers) return fail(std::move(fetchers.error()));
  SyncOptions options;
  options.fetchers = std::move(*fetchers);
  options.progress = [](std::size_t step, std::size_t total, std::string_view provider) {
    // Steps count from zero, so step 0 of 5 is logged as "[1/5]". A report with an empty provider
    // name is not logged.
    if (!provider.empty()) utils::log_info("quillmere_engine", "[{}/{}] fetching {}", step + 1, total, provider);
  };
  auto after = sync_catalog(*data, source_dir, /*force=*/true, options);
  if (!after) return fail(std::move(after.error()));

  const std::string text = model_catalog::write_catalog_pretty(*after);
  std::error_code ec;
  // A missing parent folder ends the run with the system's text for ENOENT before the replacement
  // is tried.
  if (!std::filesystem::is_directory(target.parent_path(), ec))
    return fail(fmt::format("Failed to write {}: {}", target.string(), std::generic_category().message(ENOENT)));
  if (auto written = fsio::atomic_replace(target, text); !written)
    return fail(fmt::format("Failed to write {}: {}", target.string(), written.error()));

  // Reached only after the file was replaced, so a printed summary means that the new catalogue is
  // on disk.
  const std::string summary = refresh_summary(before ? &*before : nullptr, *after, target);
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  std::fflush(stdout);
  return after->models.size();
}

}  // namespace quillmere::catalog_sync
