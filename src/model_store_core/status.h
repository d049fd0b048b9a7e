// The phase of a stored model (absent, provisioning from the program's resources, downloading,
// ready) and the one event that tells the page of every change: "model-store-status" with
// {id, progress, state}, progress null unless provisioning or downloading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::model_store {

struct StoreStatus {
  enum class Phase { Absent, Provisioning, Downloading, Ready };
  Phase phase = Phase::Absent;
  std::uint8_t percent = 0;  // Provisioning and Downloading only

  static StoreStatus absent() { return {Phase::Absent, 0}; }
  static StoreStatus provisioning(std::uint8_t p) { return {Phase::Provisioning, p}; }
  static StoreStatus downloading(std::uint8_t p) { return {Phase::Downloading, p}; }
  static StoreStatus ready() { return {Phase::Ready, 0}; }

  // "absent", "provisioning", "downloading", "ready".
  std::string_view state_text() const;
  // The percent for provisioning and downloading, none otherwise.
  std::optional<std::uint8_t> progress() const;
  bool operator==(const StoreStatus&) const = default;
};

struct ModelStoreStatusEvent {
  static constexpr std::string_view kName = "model-store-status";
  std::string id;
  StoreStatus status;
  nlohmann::json payload() const;
};

// Keeps the application handle the store's events go through; a second call keeps the first.
void note_app_handle(app::AppHandlePtr handle);
// The noted handle, null before note_app_handle.
app::AppHandlePtr noted_app_handle();

// Sends the status to the page; nothing before note_app_handle. Never fails.
void emit_status(std::string_view id, StoreStatus status);

}  // namespace quillmere::model_store
