// The twelve UI commands of the catalogue, as plain functions. Each finds the data directory
// itself ("QuillmereData directory not found." when there is none) and reads the stored files
// anew; `resource_dir` is the folder that holds resources/catalog/model_catalog.json. The two
// sync commands answer what the synchronisation answers; their caller emits catalog://updated
// after a success.
#pragma once

#include <filesystem>
#include <string>

#include "layout/data_folders.h"
#include "model_catalog/catalog_sync.h"
#include "model_catalog/command_records.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

CatalogSummary catalog_to_summary(ModelCatalog catalog);

Result<CatalogSummary> get_model_catalog(const std::filesystem::path& resource_dir);
// `call` carries the asking page's handle (for the run's progress) and its call's stop signal.
Result<CatalogSummary> sync_model_catalog(const std::filesystem::path& resource_dir, const SyncCall& call = {});
Status sync_provider_models(const std::filesystem::path& resource_dir, const std::string& provider_id,
                            const SyncCall& call = {});

// The inventory with installed local models joined in (nothing is written).
UserModelInventory merge_local_user_models(UserModelInventory inventory, const layout::DataDir& data_dir);

Result<UserModelInventory> get_user_models();
Result<UserModel> add_user_model(const AddUserModelInput& input);
Status remove_user_model(const RemoveUserModelInput& input);
Result<AddModelFromCatalogResult> add_model_from_catalog(const std::filesystem::path& resource_dir,
                                                         const AddModelFromCatalogInput& input);

Result<ModelParamsInfo> get_model_overrides(const std::filesystem::path& resource_dir, const std::string& provider_id,
                                            const std::string& model_id);
Status set_model_override(const SetModelOverrideInput& input);
Result<bool> reset_model_override(const ResetModelOverrideInput& input);
Result<ComputePreferenceInfo> get_compute_preference();
Status set_compute_choice(const SetComputeChoiceInput& input);

// The id of a new user model: "<provider>:<model>:" and the current time as 14 digits.
std::string new_user_model_id(std::string_view provider_id, std::string_view model_id);

}  // namespace quillmere::model_catalog
