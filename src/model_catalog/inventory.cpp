/*
 * Loads, checks and saves the user model inventory, and converts compute choices to and from text.
 * Reading goes through read_user_models, which separates "nothing stored" from "stored but
 * unreadable"; load_user_models hides that difference, while the writers depend on it to refuse a
 * save. Override changes are built on update_user_models, which holds the lock from the read to
 * the write.
 */
#include "model_catalog/inventory.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "model_catalog/catalog_store.h"
#include "utils/utf8.h"

namespace quillmere::model_catalog {

namespace {

// The order must match the enumerators of ComputeChoice, because values are converted by position:
// "prefer-gpu" stands at index 2, which is kPreferGpu.
constexpr std::array<std::string_view, 5> kChoiceTexts = {"auto", "prefer-cpu", "prefer-gpu", "cpu", "gpu"};

// An empty text counts as blank too, as the search then finds nothing.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// Takes no lock and does not look at the existing file; both are up to the caller, which must hold
// the writer lock and have read the file successfully.
Status write_inventory(const layout::DataDir& data_dir, const UserModelInventory& inventory) {
  std::error_code ec;
  ec = fsio::create_private_dirs(catalog_cache_dir(data_dir));
  if (ec) return fail(fmt::format("Create catalog dir: {}", ec.message()));
  if (auto st = layout::save_record(layout::RecordFile{.path = user_models_path(data_dir)}, inventory); !st)
    return fail(fmt::format("Write user models: {}", st.error()));
  return {};
}

std::string refusal(const layout::DataDir& data_dir, const std::string& why) {
  return fmt::format(
      "User models file {} cannot be read ({}); it is kept as it is and not overwritten. Repair or remove it.",
      user_models_path(data_dir).string(), why);
}

}  // namespace

std::string_view as_str(ComputeChoice choice) { return kChoiceTexts[static_cast<std::size_t>(choice)]; }

std::optional<ComputeChoice> compute_choice_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kChoiceTexts.size(); ++i)
    if (kChoiceTexts[i] == text) return static_cast<ComputeChoice>(i);
  return std::nullopt;
}

fs::path user_models_path(const layout::DataDir& data_dir) { return catalog_cache_dir(data_dir) / "user_models.json"; }

Result<UserModelInventory> read_user_models(const layout::DataDir& data_dir) {
  const fs::path path = user_models_path(data_dir);
  std::error_code ec;
  // Only a file known to be missing counts as empty. When the check itself fails, for instance for
  // lack of permission, the code goes on to the read so that the error surfaces and writers do not
  // take the file for absent.
  if (!fs::exists(path, ec) && (!ec || ec == std::errc::no_such_file_or_directory)) return UserModelInventory{};
  auto text = layout::read_record_text(layout::RecordFile{.path = path});
  if (!text) return std::unexpected(text.error());
  if (!*text) return UserModelInventory{};
  if (!utils::is_valid_utf8(**text)) return fail("stream did not contain valid UTF-8");
  if (is_blank(**text)) return UserModelInventory{};
  return codec::decode_text<UserModelInventory>(**text);
}

// Drops the reason for a failure, so an inventory from here may be empty although the file holds
// data.
UserModelInventory load_user_models(const layout::DataDir& data_dir) {
  auto inventory = read_user_models(data_dir);
  return inventory ? std::move(*inventory) : UserModelInventory{};
}

Status save_user_models(const layout::DataDir& data_dir, const UserModelInventory& inventory) {
  layout::RecordUpdateLock lock(layout::RecordFile{.path = user_models_path(data_dir)});
  // Only the failure matters here; the content read is discarded and `inventory` replaces the file
  // whole. To edit what is stored, use update_user_models.
  if (auto current = read_user_models(data_dir); !current) return fail(refusal(data_dir, current.error()));
  return write_inventory(data_dir, inventory);
}

Status update_user_models(const layout::DataDir& data_dir, const std::function<bool(UserModelInventory&)>& change) {
  // The lock must come before the read. Otherwise two cycles could start from the same content and
  // the later save would drop the earlier change.
  layout::RecordUpdateLock lock(layout::RecordFile{.path = user_models_path(data_dir)});
  auto stored = read_user_models(data_dir);
  UserModelInventory inventory = stored ? std::move(*stored) : UserModelInventory{};
  // The change runs even when the file was unreadable, then on an empty inventory. If it answers
  // false there is nothing to save and the result is success; the refusal below comes only when a
  // write would follow.
  if (!change(inventory)) return {};
  if (!stored) return fail(refusal(data_dir, stored.error()));
  return write_inventory(data_dir, inventory);
}

std::optional<ModelParamsOverride> find_model_override(const layout::DataDir& data_dir, std::string_view provider_id,
                                                       std::string_view model_id) {
  // The loop keeps the temporary inventory alive until it ends, so the entry found can be moved
  // out of it.
  for (ModelParamsOverride& o : load_user_models(data_dir).overrides)
    if (o.provider_id == provider_id && o.model_id == model_id) return std::move(o);
  return std::nullopt;
}

Status upsert_model_override(const layout::DataDir& data_dir, ModelParamsOverride entry) {
  return update_user_models(data_dir, [&](UserModelInventory& inv) {
    for (ModelParamsOverride& o : inv.overrides) {
      if (o.provider_id == entry.provider_id && o.model_id == entry.model_id) {
        // Limits are not merged: if the stored entry has a context window and the new one sets
        // only the output limit, the context window is gone.
        o = std::move(entry);
        return true;
      }
    }
    inv.overrides.push_back(std::move(entry));
    return true;
  });
}

Result<bool> remove_model_override(const layout::DataDir& data_dir, std::string_view provider_id, std::string_view model_id) {
  bool removed = false;
  auto st = update_user_models(data_dir, [&](UserModelInventory& inv) {
    // The flag serves as the answer to update_user_models as well, so removing an absent pair
    // leaves the file unwritten.
    removed = std::erase_if(inv.overrides, [&](const ModelParamsOverride& o) {
                return o.provider_id == provider_id && o.model_id == model_id;
              }) > 0;
    return removed;
  });
  // The status is checked first, since `removed` is already true when the write then fails.
  if (!st) return std::unexpected(st.error());
  return removed;
}

}  // namespace quillmere::model_catalog

namespace quillmere::codec {

namespace {

// Shared by both decoding paths, so they accept the same texts and report the same error; `out` is
// left alone on failure.
Status choice_from_text(const std::string& text, model_catalog::ComputeChoice& out) {
  if (auto c = model_catalog::compute_choice_from_text(text)) {
    out = *c;
    return {};
  }
  return fail(unknown_variant(text, model_catalog::kChoiceTexts));
}

}  // namespace

Status Codec<model_catalog::ComputeChoice>::read(TextReader& r, model_catalog::ComputeChoice& out) {
  std::string s;
  if (auto st = r.read_string(s, "variant identifier"); !st) return st;
  if (auto st = choice_from_text(s, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<model_catalog::ComputeChoice>::from_value(const Value& v, model_catalog::ComputeChoice& out,
                                                        const ValueSource&) {
  // The type is checked before as_string, so a number or null gives a type error naming what was
  // found.
  if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
  return choice_from_text(v.as_string(), out);
}

}  // namespace quillmere::codec
