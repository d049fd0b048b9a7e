// The CPU or GPU choice, the benchmark verdict and the prompt-mass record inside the user model
// inventory. Each change is one locked cycle of the inventory (inventory.h). The three saves made
// on the side of other work never fail their caller: a failed save is logged as a warning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "model_catalog/inventory.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

ComputePreference load_compute_preference(const layout::DataDir& data_dir);
// "auto" removes the global choice instead of storing it.
Status set_global_compute_choice(const layout::DataDir& data_dir, ComputeChoice choice);
// Drops the model's entries, then (unless "auto") appends one stamped now.
Status set_model_compute_choice(const layout::DataDir& data_dir, std::string_view model_id, ComputeChoice choice);
void save_auto_bench_verdict(const layout::DataDir& data_dir, AutoBenchVerdict verdict);
// A new measured prompt size, stamped now; stored sections are kept.
void save_injection_mass(const layout::DataDir& data_dir, std::uint64_t tokens);
// The section estimates; a first record takes their sum as its size.
void save_injection_sections(const layout::DataDir& data_dir, std::map<std::string, std::uint64_t> sections);
std::optional<InjectionMassRecord> load_injection_mass(const layout::DataDir& data_dir);

}  // namespace quillmere::model_catalog
