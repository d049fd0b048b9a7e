// The pins of the suggested models' files given to the program as data: a build that ships its
// own model files, or a test with its own hub, writes them to <data>/user/settings/model_pins.json
// as {"<model id>": {"<file name>": {"sha256": "<64 hex digits or empty>", "size": <bytes>}}}.
// Nothing is compiled in (see registry/suggested.h), so without this file every suggested install
// fails in words.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::model_store {

// <data>/user/settings/model_pins.json
std::filesystem::path pins_file(const layout::DataDir& data_dir);

// Applies the file's pins for this process. No file is success with nothing applied. Errors: the
// read error, "model_store: {path} is not JSON: {e}", "model_store: {path} pins an unknown model
// file: {id}/{file}" and "model_store: {path} has a malformed pin for {id}/{file}"; on an error
// nothing of the file is applied.
Status apply_pins_file_in(const layout::DataDir& data_dir);

}  // namespace quillmere::model_store
